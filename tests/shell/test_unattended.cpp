// A terminal nobody watches: pages it cannot reach show a page of their own
// and come back by themselves, broken pictures and junk settings only reach
// the operator log, plain text is shown, and the operator's limits hold.
// Real document windows, nginx and scripted servers on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/prefs.h"
#include "core/task.h"
#include "html/document.h"
#include "html/dump.h"
#include "nav/filetype_dialogs.h"
#include "nav/load_manager.h"
#include "nav/notice_page.h"
#include "html/forms.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/key_input.h"
#include "platform/loop.h"
#include "platform/profile.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "resources/string_ids.h"
#include "shell/document_window.h"
#include "shell/idle_reset.h"
#include "shell/startup.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/script_server.h"

namespace {

// Shared by the whole suite: started once before the first test and deleted after the last. Its
// request log therefore keeps growing from test to test.
NginxServer* nginx = nullptr;

// The page's text as the reader sees it, runs joined.
std::string shown_text(const Document* d) {
  // Collects what stands between the quotes of each text line in the dump. The marker is seven
  // characters long, hence at + 7. The closing quote is searched backwards from the line's end, so
  // quotes within the text survive. Runs are joined with nothing between them, and line breaks do
  // not show in the result.
  std::string dump = dump_document(d), out;
  for (size_t at = dump.find(" text \""); at != std::string::npos; at = dump.find(" text \"", at + 1)) {
    size_t start = at + 7, end = dump.find('\n', start);
    out += dump.substr(start, dump.rfind('"', end) - start);
  }
  return out;
}

// Reads the file anew on each call, so it can be polled from a pump_until condition.
std::string log_text() {
  std::string text;
  file_read_all(log_file_path(), text);
  return text;
}

// The blanks around the path match it as a whole word of the request line, so /home.htm does not
// count /home.htm?x. Earlier tests' requests are counted too; compare with a count taken before
// where that matters.
int requests_for(const std::string& path) {
  int n = 0;
  for (const NginxServer::LogLine& l : nginx->log())
    if (l.request.find(" " + path + " ") != std::string::npos) ++n;
  return n;
}

class Unattended : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    nginx = new NginxServer;
    ASSERT_TRUE(nginx->start(TARVO_SOURCE_DIR "/tests/shell/unattended"));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  // Settings of the test before must not carry over: the file is emptied first and the cache
  // dropped after, so the next read sees the empty file. Removing the log lets a test search it
  // for its own lines alone.
  void SetUp() override {
    file_write_all(ini_path, "");
    profile_forget_cache();
    file_delete(log_file_path());
  }
  // Windows are closed first, then the events this caused are pumped, and the quit state is
  // cleared last, so that the next test can run its own event loop.
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    platform_pump();
    platform_reset_quit();
  }
  void set(const char* key, const std::string& value) {
    profile_write_text(ini_path, "Tarvo", key, value.c_str());
  }
  // Relies on the newest window standing at the head of window_list. The checks are EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value. The window comes back
  // once it has no task left, so the first page has loaded or failed by then.
  BrowserWindow* open(const std::string& url) {
    EXPECT_GE(open_document_window(url.c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
    BrowserWindow* w = window_list;
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }
  static std::string title(BrowserWindow* w) { return w->current_document ? w->current_document->title : "(none)"; }
};

TEST_F(Unattended, AMissingPictureOpensNoDialogAndIsLogged) {
  BrowserWindow* w = open(nginx->url("/missing.htm"));
  EXPECT_EQ(title(w), "Missing picture");
  // Polls the log for up to ten seconds before the checks below, so that they look at the state
  // after the failure was handled.
  ASSERT_TRUE(pump_until([] { return log_text().find("nope.gif") != std::string::npos; }, 10000));
  EXPECT_FALSE(window_alive(w->errors_dialog));
  // An error might also be held back for a dialog to come; nothing may be waiting there either.
  EXPECT_TRUE(pending_error_text().empty());
  // Nothing on the screen but the frame.
  EXPECT_EQ(window_shown_top_level_count(), 1);
  EXPECT_NE(log_text().find("picture: "), std::string::npos) << log_text();
}

TEST_F(Unattended, PlainTextIsShownAsPreformattedText) {
  BrowserWindow* w = open(nginx->url("/notes.txt"));
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->last_content_type, "text/plain");
  // Nothing in it is markup, and it keeps its lines in the fixed-width font.
  std::string dump = dump_document(w->current_document);
  // The tags and the ampersand must appear as plain characters. The two lines run together here
  // because shown_text drops breaks, so the break is checked in the dump below.
  EXPECT_EQ(shown_text(w->current_document), "line one<b>not bold</b> & more") << dump;
  EXPECT_NE(dump.find("BREAK"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("font B"), std::string::npos) << dump;
  EXPECT_NE(dump.find("font M text"), std::string::npos) << dump;
  EXPECT_FALSE(window_alive(w->errors_dialog));
}

TEST_F(Unattended, AllowedUrlsRefuseALinkOutsideThemAndAllowOneInside) {
  // The list holds two entries parted by blanks: a folder, which allows what lies under it, and
  // the home page itself.
  std::string home = nginx->url("/home.htm");
  set("Allowed_URLs", nginx->url("/inside/") + "  " + home);
  BrowserWindow* w = open(home);
  ASSERT_EQ(title(w), "Kiosk home");
  navigate(w, nginx->url("/outside/b.htm").c_str(), NavigateOptions{.referer = home.c_str()});
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  EXPECT_TRUE(showing_notice_page(w, Notice::Refused));
  EXPECT_EQ(title(w), "Not available on this terminal");
  // The notice names the address that was refused.
  EXPECT_NE(dump_document(w->current_document).find("/outside/b.htm"), std::string::npos);
  // Zero requests show that the refusal comes before the network is used, not after an answer has
  // arrived.
  EXPECT_EQ(requests_for("/outside/b.htm"), 0);
  // Tricks that a server would resolve to the same place stay outside.
  for (const char* sneaky : {"/inside/../outside/b.htm", "/inside/%2e%2e/outside/b.htm", "/INSIDE/a.htm"}) {
    // The first two begin with the allowed folder as text but climb out of it, the second with its
    // dots escaped; the third differs from it in case. The notice must be up as soon as navigate
    // returns, so nothing is pumped here.
    navigate(w, nginx->url(sneaky).c_str(), NavigateOptions{.referer = home.c_str()});
    EXPECT_TRUE(showing_notice_page(w, Notice::Refused)) << sneaky;
  }
  EXPECT_EQ(requests_for("/outside/b.htm"), 0);
  navigate(w, nginx->url("/inside/a.htm").c_str(), NavigateOptions{.referer = home.c_str()});
  // Waits for the title as well as the tasks, since the refusal notice is still on show when this
  // navigation begins.
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && title(w) == "Inside page"; }));
  EXPECT_NE(log_text().find("refused: "), std::string::npos);
}

TEST_F(Unattended, JunkAllowedUrlsAllowNothingButTheHomePage) {
  std::string home = nginx->url("/home.htm");
  // Must be set before the window opens: with a list that is junk, the home page is the one
  // address still let through.
  prefs.home_page = home;  // as start-up sets it
  std::string many;
  // The entry that would allow /inside/ comes after ten thousand others, and the page is still
  // expected to be refused.
  for (int i = 0; i < 10000; ++i) many += "http://host" + std::to_string(i) + ".invalid/ ";
  for (const std::string& value : {std::string("no-scheme-here"), many + nginx->url("/inside/")}) {
    set("Allowed_URLs", value);
    BrowserWindow* w = open(home);
    EXPECT_EQ(title(w), "Kiosk home");
    navigate(w, nginx->url("/inside/a.htm").c_str());
    EXPECT_TRUE(showing_notice_page(w, Notice::Refused));
    close_document_window(w);
  }
  EXPECT_NE(log_text().find("Allowed_URLs"), std::string::npos);
}

TEST_F(Unattended, APageWhoseServerComesUpLaterShowsByItself) {
  set("Retry_Seconds", "2");
  // Nothing listens on this port yet, so the first attempt fails at once. The server started later
  // must take the same port for the retry to reach it.
  int port = free_loopback_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/later.htm";
  BrowserWindow* w = open(url);
  ASSERT_TRUE(pump_until([w] { return showing_notice_page(w, Notice::Unreachable); }));
  EXPECT_FALSE(window_alive(w->errors_dialog));
  EXPECT_NE(dump_document(w->current_document).find(url), std::string::npos);
  // Five seconds against a retry interval of two leave time for a retry to fail as well before the
  // server is there.
  auto started = std::chrono::steady_clock::now();
  // The server comes up five seconds after the browser tried it.
  pump_until([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(5); }, 10000);
  ScriptServer late;
  ScriptCase ok;
  ASSERT_TRUE(load_script_case("ok", ok));
  ASSERT_TRUE(late.start(ok, port));
  // Both conditions are needed: the notice must be gone and the page that replaced it fully
  // loaded.
  ASSERT_TRUE(pump_until([w] { return !showing_notice_page(w, Notice::Unreachable) && task_count_window(w) == 0; },
                         30000));
  EXPECT_NE(dump_document(w->current_document).find("fine"), std::string::npos);
  EXPECT_FALSE(window_alive(w->errors_dialog));
  EXPECT_NE(log_text().find("retry: " + url), std::string::npos) << log_text();
}

TEST_F(Unattended, RetriesAgainstAServerThatHangsUpKeepNothingBehind) {
  ScriptServer rude;
  ScriptCase c;
  ASSERT_TRUE(load_script_case("accept_close", c));
  ASSERT_TRUE(rude.start(c));
  BrowserWindow* w = open(rude.url("/page.htm"));
  ASSERT_TRUE(showing_notice_page(w, Notice::Unreachable));
  for (int i = 0; i < 30; ++i) {
    // Retries at once instead of waiting for the timer, which keeps thirty rounds short.
    retry_notice_now(w);
    ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    ASSERT_TRUE(showing_notice_page(w, Notice::Unreachable)) << i;
  }
  // One connection for the first load and thirty for the retries make 31; more are allowed.
  EXPECT_GE(rude.connections(), 31);
  // One notice in the window's cache and one history entry, however long it goes on.
  EXPECT_LE(load_state(w)->document_cache.size(), 2u);
  EXPECT_EQ(load_state(w)->session_history.size(), 1u);
  EXPECT_FALSE(window_alive(w->errors_dialog));
  EXPECT_TRUE(pending_error_text().empty());
}

TEST_F(Unattended, ErrorsThatAreNotAboutTheNetworkAreReportedAsBefore) {
  BrowserWindow* w = open(nginx->url("/home.htm"));
  // The server does answer here, with an error of its own, so the terminal is not cut off: the
  // error goes to the dialog and no notice page with its retries appears.
  navigate(w, nginx->url("/no-such-page.htm").c_str());
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  EXPECT_FALSE(showing_notice_page(w, Notice::Unreachable));
  EXPECT_TRUE(window_alive(w->errors_dialog));
  EXPECT_NE(errors_dialog_text(w).find("no-such-page.htm"), std::string::npos);
  EXPECT_NE(log_text().find("error: "), std::string::npos);
}

// The window of the page's first text field, or none.
Window first_field(BrowserWindow* w) {
  Document* d = w->current_document;
  if (!d) return NO_WINDOW;
  // Elements are chained by index through `next`, and that chain is followed rather than the order
  // in the array. A text field without a control is passed over.
  for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next)
    if (d->elements[size_t(i)].kind == EK_INPUT_TEXT && d->elements[size_t(i)].control)
      return d->elements[size_t(i)].control->window;
  return NO_WINDOW;
}

TEST_F(Unattended, AnIdleTerminalReturnsToAFreshHomePage) {
  std::string home = nginx->url("/home.htm");
  prefs.home_page = home;
  BrowserWindow* w = open(home);
  ASSERT_EQ(title(w), "Kiosk home");
  // Someone reads down the page, types into the form, gets an error and walks away.
  platform_press_key(KEY_NEXT, 0, w->frame);
  ASSERT_TRUE(pump_until([w] { return w->scroll_y > 0; }, 5000));
  Window field = first_field(w);
  ASSERT_NE(field, NO_WINDOW);
  platform_click_control(field);
  platform_type_text("my secret", field);
  // Taken right after the last input is sent, before waiting for it to arrive, as the start of the
  // idle time measured below.
  auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([field] { return field_text(field) == "my secret"; }, 5000));
  report_error(w, TXT_NO_URL);
  ASSERT_TRUE(window_alive(w->errors_dialog));
  // The home page is already on show, so its title alone cannot reveal a reset; a further request
  // for it can.
  int before = requests_for("/home.htm");
  set("Idle_Reset_Seconds", "3");
  ASSERT_TRUE(pump_until([&] {
    // The test drives the idle check itself on every poll. The reset is complete when the page was
    // fetched again, loading has ended and the title is back.
    idle_reset_check();
    return requests_for("/home.htm") > before && task_count_window(w) == 0 && title(w) == "Kiosk home";
  }, 30000));
  // The limit is three seconds; 200 ms are allowed for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(2800));
  EXPECT_EQ(w->scroll_y, 0);
  EXPECT_FALSE(window_alive(w->errors_dialog));
  EXPECT_EQ(window_shown_top_level_count(), 1);
  // Looked up again because the reset built a new document, and the old field's window must not be
  // used any more.
  ASSERT_NE(first_field(w), NO_WINDOW);
  EXPECT_EQ(field_text(first_field(w)), "");
  EXPECT_EQ(load_state(w)->session_history.size(), 1u);
  EXPECT_NE(log_text().find("reset: "), std::string::npos);
  // What a person typed must not end up in the operator's log.
  EXPECT_EQ(log_text().find("my secret"), std::string::npos);
  // Left alone it stays as it is: no reset without someone having been there.
  int after = requests_for("/home.htm");
  // The condition is always false, so this pumps for the full 4.5 seconds, longer than the
  // three-second limit, with the check running throughout.
  pump_until([] { idle_reset_check(); return false; }, 4500);
  EXPECT_EQ(requests_for("/home.htm"), after);
}

TEST_F(Unattended, AResetClosesModalDialogsFirstAndNeverWhileAClickedPageArrives) {
  std::string home = nginx->url("/home.htm");
  prefs.home_page = home;
  BrowserWindow* w = open(home);
  set("Idle_Reset_Seconds", "1");
  // A page the person just asked for is still coming: no reset yet.
  ScriptServer slow;
  ScriptCase silent;
  silent.mode = "silent";
  ASSERT_TRUE(slow.start(silent));
  // Marks the terminal as used; without input since the last reset there would be nothing to
  // reset, and the check would prove nothing.
  platform_note_input();
  navigate(w, slow.url("/slow").c_str());
  // Waits longer than the one-second limit, so that only the pending page can hold the reset back.
  pump_until([] { return false; }, 1500);
  idle_reset_check();
  EXPECT_GT(task_count_window(w), 0);
  task_cancel_window(w);
  // A message box waits for an answer: the reset answers it first and
  // goes on once its loop has returned.
  static bool reset_inside = false;
  // The timer callback captures nothing and can reach this flag only because it is static. A
  // static keeps its value when the test is repeated, hence the new assignment.
  reset_inside = false;
  platform_note_input();
  pump_until([] { return false; }, 1200);
  platform_set_message_box_answer(nullptr);
  // message_box does not return until it is answered, so the reset has to be tried from a timer
  // that fires within the box's own loop.
  timer_start(w->frame, 7, 10, [](Window, uint32_t) {
    reset_inside = idle_reset_now();
  });
  int answer = message_box(w->frame, "Still there?", "Question", MB_YESNO);
  // Stopped before the checks, so that the reset below is the one called here and not one from the
  // timer.
  timer_stop(w->frame, 7);
  // The attempt from inside closes the box but reports that no reset was done; the call after the
  // box has returned carries it out. The answer must not be Yes, since nobody gave it.
  EXPECT_FALSE(reset_inside);
  EXPECT_NE(answer, ID_YES);
  EXPECT_TRUE(idle_reset_now());
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && title(w) == "Kiosk home"; }));
}

TEST_F(Unattended, DownloadsAllowedFalseOffersNoWayToSave) {
  BrowserWindow* w = open(nginx->url("/home.htm"));
  set("Downloads_Allowed", "FALSE");
  navigate(w, nginx->url("/file.zip").c_str());
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  // With saving disallowed the dialog that offers it must not come up; the error names the type
  // instead, and the current page stays.
  EXPECT_EQ(unhandled_dialog_latest(), NO_WINDOW);
  EXPECT_NE(errors_dialog_text(w).find("application/zip are not shown"), std::string::npos) << errors_dialog_text(w);
  EXPECT_EQ(errors_dialog_text(w).find("attempt to load"), std::string::npos) << errors_dialog_text(w);
  EXPECT_EQ(title(w), "Kiosk home");
  // Allowed (the default), the same file asks what to do with it.
  close_errors_dialog(w);
  set("Downloads_Allowed", "TRUE");
  navigate(w, nginx->url("/file.zip").c_str());
  // Waits for the dialog rather than for the tasks, then cancels it and lets the load finish, so
  // that nothing is left open for the tear-down.
  ASSERT_TRUE(pump_until([] { return unhandled_dialog_latest() != NO_WINDOW; }));
  dialog_click_item(unhandled_dialog_latest(), ID_CANCEL);
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
}

TEST_F(Unattended, DialogsSayWhatTheyAreWithoutAWindowManager) {
  BrowserWindow* w = open(nginx->url("/home.htm"));
  report_error(w, TXT_NO_URL);
  ASSERT_TRUE(window_alive(w->errors_dialog));
  // Nothing decorates windows here, as in a kiosk session.
  EXPECT_FALSE(platform_window_manager_decorates());
  // With no window manager to add a title bar, the dialog has to draw its title itself, and that
  // drawn text is what is read here.
  EXPECT_EQ(dialog_drawn_title(w->errors_dialog), "Errors");
  EXPECT_NE(errors_dialog_text(w).find("No URL"), std::string::npos);
}

TEST_F(Unattended, HideCursorHidesThePointerEverywhere) {
  set("Hide_Cursor", "TRUE");
  // Changing the setting is not enough: idle_reset_check is what picks it up, so it is called
  // after each change.
  idle_reset_check();
  EXPECT_TRUE(platform_pointer_hidden());
  set("Hide_Cursor", "maybe");
  idle_reset_check();
  // A value that is neither true nor false brings the pointer back, even though it was hidden
  // before, and goes to the log with its key.
  EXPECT_FALSE(platform_pointer_hidden());
  EXPECT_NE(log_text().find("Hide_Cursor=maybe"), std::string::npos);
}

}  // namespace
