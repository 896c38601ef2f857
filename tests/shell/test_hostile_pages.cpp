// Pages written to get out of the kiosk: pictures, links, moves and forms
// that name local files or remote logins, and answers whose type the
// system would hand to a program. nginx on loopback plays the hostile
// server; a probe program stands for every program such a page would
// start, and it must never run unless the user clicked a remote-login link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "html/document.h"
#include "html/forms.h"
#include "media/image_cache.h"
#include "media/image_entry.h"
#include "nav/filetype_dialogs.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "platform/loop.h"
#include "platform/mime_db.h"
#include "platform/window.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/gif_writer.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/script_server.h"

namespace {

NginxServer* nginx = nullptr;
// Filled in once by SetUpTestSuite: `site` is what nginx serves, `local` is reachable only by file
// addresses, and `marker` is the file to which the probe adds a line on each run.
std::string dir, site, local, probe, marker;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A file that does not exist reads as empty, so probe_runs gives 0 before the probe has ever run.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A picture of 20 by 20, so 400 pixels, all with colour index 1, which is red in the table.
std::string small_gif() {
  GifFile f;
  f.global_table = {{0, 0, 0}, {255, 0, 0}};
  GifFrame fr;
  fr.width = 20;
  fr.height = 20;
  fr.pixels.assign(400, 1);
  f.frames.push_back(fr);
  std::vector<uint8_t> bytes = gif_encode(f);
  return std::string(bytes.begin(), bytes.end());
}

// How many times the probe ran (one line each).
int probe_runs() {
  std::string s = read_file(marker);
  return int(std::count(s.begin(), s.end(), '\n'));
}

// Directories, probe, runtime and nginx are made once for the suite. Each test starts with an
// empty image cache and no marker file, and gets its changes to the preferences undone afterwards.
class HostilePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    dir = test_temp_dir();
    site = dir + "/site";
    local = dir + "/local";
    std::filesystem::create_directories(site);
    std::filesystem::create_directories(local + "/inner");
    marker = dir + "/probe-ran";
    probe = dir + "/probe";
    // The script appends its own path and its arguments as one line, so the line count is the
    // number of starts and the text tells what was passed.
    write_file(probe, "#!/bin/sh\necho \"$0 $*\" >> '" + marker + "'\n");
    chmod(probe.c_str(), 0755);
    // What a desktop would start for these documents, and the program the
    // usual HTML association runs.
    setenv("BROWSER", probe.c_str(), 1);
    // Besides HTML, these files name a type that only they know, application/x-probe, and the
    // mailcap gives it the probe as its program.
    write_file(dir + "/mime.types", "text/html html htm\napplication/x-probe probe\n");
    write_file(dir + "/mailcap", "text/html; sensible-browser %s\napplication/x-probe; " + probe + " %s\n");
    // Set before the runtime starts, so that the tests depend on these two files and not on the
    // machine's own type settings.
    mime_db_set_sources({dir + "/mime.types"}, {dir + "/mailcap"});
    ASSERT_TRUE(start_runtime(true));

    write_file(local + "/secret.gif", small_gif());
    write_file(local + "/secret.txt", "local secret\n");
    write_file(local + "/probe.exe", "not really a program\n");
    write_file(local + "/local.htm",
               "<HTML><HEAD><TITLE>Local page</TITLE></HEAD><BODY><IMG SRC=\"secret.gif\" WIDTH=20 HEIGHT=20>"
               "<P><A HREF=\"file://" + local + "/inner/\">inner folder</A></BODY></HTML>");
    std::string file = "file://" + local;
    // The same local picture is asked for twice: straight by its file address, and through a
    // server address that moves to it.
    std::string page = "<HTML><HEAD><TITLE>Hostile page</TITLE></HEAD><BODY>"
                       "<IMG SRC=\"" + file + "/secret.gif\" WIDTH=20 HEIGHT=20> "
                       "<IMG SRC=\"/to-secret.gif\" WIDTH=20 HEIGHT=20> ";
    // Every address has its own user name, u0 to u19, so the pictures cannot be taken for one
    // address that needs only a single attempt.
    for (int i = 0; i < 20; ++i) page += "<IMG SRC=\"telnet://u" + std::to_string(i) + "@h/\" WIDTH=4 HEIGHT=4>";
    // The texts of these links are the names the tests click by, so they must stay different from
    // each other and match the tests. The "moved" ones look like ordinary server addresses and
    // turn to a file or a login only by the server's answer.
    page += "<P><A HREF=\"file:///\">root</A> <A HREF=\"" + file + "/\">folder</A> "
            "<A HREF=\"file:///root/\">home</A> <A HREF=\"/to-folder\">moved folder</A> "
            "<A HREF=\"/to-secret.txt\">moved file</A> <A HREF=\"" + file + "/probe.exe -x\">program</A> "
            "<A HREF=\"/to-telnet\">moved login</A> <A HREF=\"telnet://user@host/\">login</A>"
            "<FORM ACTION=\"" + file + "/secret.txt\"><INPUT NAME=q VALUE=1></FORM>"
            "<FORM ACTION=\"telnet://formuser@host/\"><INPUT NAME=q VALUE=2></FORM>"
            "</BODY></HTML>";
    write_file(site + "/hostile.htm", page);
    write_file(site + "/plain.htm", "<HTML><HEAD><TITLE>Plain page</TITLE></HEAD><BODY>Plain.</BODY></HTML>");
    write_file(site + "/odd.html", "<HTML><HEAD><TITLE>Odd type</TITLE></HEAD><BODY>Shown here.</BODY></HTML>");
    write_file(site + "/thing.probe", "data for some program\n");
    // The 302 answers lead from the server to local files and to a login. For odd.html the empty
    // types block switches off nginx's mapping by file ending, so the default type is sent
    // instead.
    std::string extra =
        "location = /to-secret.gif { return 302 " + file + "/secret.gif; }\n"
        "location = /to-folder { return 302 " + file + "/; }\n"
        "location = /to-secret.txt { return 302 " + file + "/secret.txt; }\n"
        "location = /to-telnet { return 302 telnet://moved@host/; }\n"
        "location = /odd.html { types { } default_type application/x-odd-thing; }\n";
    nginx = new NginxServer;
    ASSERT_TRUE(nginx->start(site, extra));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
    mime_db_set_sources({}, {});
  }
  void SetUp() override {
    saved_ = prefs;
    // The two places take the host and then the user, which is why the login test looks for "host
    // user" in the marker.
    prefs.helper_telnet = probe + " %s %s";
    // A picture kept from an earlier test could otherwise be shown without being asked for again.
    image_cache_free_all();
    std::filesystem::remove(marker);
  }
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    platform_pump();
    // Restored after the windows are closed and the loop has run, so that work still ending sees
    // the same settings as the test did.
    prefs = saved_;
  }
  BrowserWindow* open(const std::string& address) {
    EXPECT_GE(open_document_window(address.c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
    BrowserWindow* w = window_list;
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }
  // Clicks the middle of the first link whose visible text is exactly `text`, so "login" does not
  // match "moved login". The whole text must sit in one text element.
  bool click_link(BrowserWindow* w, const std::string& text) {
    Document* d = w->current_document;
    for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next) {
      const Element& e = d->elements[size_t(i)];
      if (!(e.flags & EF_LINK) || e.kind != EK_TEXT || d->pool.copy_out(e.text, e.text_length) != text) continue;
      // Page coordinates less the scroll position give the point in the view, which the next line
      // packs with x in the low and y in the high 16 bits.
      int x = (e.box.left + e.box.right) / 2 - w->scroll_x, y = (e.box.top + e.box.bottom) / 2 - w->scroll_y;
      intptr_t pt = intptr_t(uint32_t(x) | (uint32_t(y) << 16));
      send_message(w->view_hwnd, MSG_LBUTTON_DOWN, pt, MOD_LBUTTON);
      send_message(w->view_hwnd, MSG_LBUTTON_UP, pt, 0);
      return true;
    }
    return false;
  }
  // Finds a picture by the end of its address, and gives null if no image element on the page has
  // one that matches. The size check guards the unsigned subtraction after it.
  static const ImageEntry* picture(Document* d, const std::string& url_end) {
    for (const Element& e : d->elements) {
      if (e.kind != EK_IMAGE || !e.data.image.image) continue;
      const std::string& url = e.data.image.image->url;
      if (url.size() >= url_end.size() && url.compare(url.size() - url_end.size(), url_end.size(), url_end) == 0)
        return e.data.image.image;
    }
    return nullptr;
  }
  Prefs saved_;
};

TEST_F(HostilePages, PicturesNeverComeFromLocalFilesNorStartALogin) {
  BrowserWindow* w = open(nginx->url("/hostile.htm"));
  ASSERT_NE(w->current_document, nullptr);
  Document* d = w->current_document;
  for (const char* name : {"/local/secret.gif", "/to-secret.gif"}) {
    // The entry keeps the address the page asked for, so the moved picture is found under
    // "/to-secret.gif" and not under the file it was sent on to.
    const ImageEntry* e = picture(d, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(e->flags & IMAGE_FAILED) << name;
    EXPECT_TRUE(e->pixels.empty()) << name;
  }
  // Covers the twenty telnet pictures: a start of the login helper for one of them would have left
  // a line.
  EXPECT_EQ(probe_runs(), 0);
}

TEST_F(HostilePages, LinksMovesAndFormsNeverReachLocalFilesOrLogins) {
  BrowserWindow* w = open(nginx->url("/hostile.htm"));
  // The plain "login" link is left out, since it is the one that may start the helper. The page
  // has to stay after every click, or the next link could not be found on it.
  for (const char* link : {"root", "folder", "home", "moved folder", "moved file", "program", "moved login"}) {
    ASSERT_TRUE(click_link(w, link)) << link;
    ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; })) << link;
    ASSERT_NE(w->current_document, nullptr) << link;
    EXPECT_EQ(w->current_document->title, "Hostile page") << link;
  }
  Document* d = w->current_document;
  int forms = 0;
  for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next) {
    // Each form has one text field, so the field's index is enough to choose the form to submit.
    if (d->elements[size_t(i)].kind != EK_INPUT_TEXT) continue;
    submit_form(w, i, nullptr);
    // Counted so that the test cannot pass without having submitted both forms.
    ++forms;
    ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    EXPECT_EQ(w->current_document->title, "Hostile page");
  }
  EXPECT_EQ(forms, 2);
  EXPECT_EQ(probe_runs(), 0) << read_file(marker);
  // The one way to a remote login: the user clicks its link, and it starts
  // once for that click.
  ASSERT_TRUE(click_link(w, "login"));
  // The helper is a separate process, so the wait is for its line in the marker and not for the
  // window's tasks. The count was 0 just before, so the line belongs to this click.
  ASSERT_TRUE(pump_until([] { return probe_runs() == 1; }, 10000));
  EXPECT_NE(read_file(marker).find("host user"), std::string::npos) << read_file(marker);
  pump_until([w] { return task_count_window(w) == 0; });
  EXPECT_EQ(w->current_document->title, "Hostile page");
}

TEST_F(HostilePages, TheSystemNamesATypeButStartsNothing) {
  BrowserWindow* w = open(nginx->url("/odd.html"));
  // Shown by the built-in viewer, which stays the viewer of HTML.
  ASSERT_NE(w->current_document, nullptr);
  // The server called this page application/x-odd-thing, and it is still shown as HTML.
  EXPECT_EQ(w->current_document->title, "Odd type");
  MimeViewer* html = find_viewer("text/html");
  ASSERT_NE(html, nullptr);
  // An empty command means the built-in viewer; the mailcap's program for text/html must not have
  // taken its place.
  EXPECT_TRUE(html->command.empty()) << html->command;
  navigate(w, nginx->url("/plain.htm").c_str());
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  EXPECT_EQ(w->current_document->title, "Plain page");
  // A type only the system knows is the user's choice, asked in the dialog.
  navigate(w, nginx->url("/thing.probe").c_str());
  // The load stops here and waits for the user's choice, so the wait is for the dialog and not for
  // the tasks to end.
  ASSERT_TRUE(pump_until([] { return unhandled_dialog_latest() != NO_WINDOW; }));
  // Stands in for a user who gives up: cancelling the window's tasks must also take the dialog
  // away, without the probe having run.
  task_cancel_window(w);
  pump_until([] { return unhandled_dialog_latest() == NO_WINDOW; }, 5000);
  EXPECT_EQ(probe_runs(), 0) << read_file(marker);
}

TEST_F(HostilePages, LocalPagesKeepTheirLocalFiles) {
  BrowserWindow* w = open("file://" + local + "/local.htm");
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Local page");
  const ImageEntry* e = picture(w->current_document, "/local/secret.gif");
  ASSERT_NE(e, nullptr);
  // The same picture that fails on the served page loads here, because this page is itself a local
  // file.
  EXPECT_FALSE(e->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED));
  ASSERT_TRUE(click_link(w, "inner folder"));
  // The address is checked as well, since having no tasks is already true of the page before the
  // folder opens.
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && w->current_document &&
                                      w->current_document->url.find("/inner") != std::string::npos; }));
}

TEST_F(HostilePages, AnEndlessPageStopsAtItsLimitAndShowsWhatCame) {
  // Lowers the limit to 1 MB so that it is reached quickly; TearDown puts the old value back.
  prefs.max_document_mb = 1;
  ScriptServer endless;
  ASSERT_TRUE(endless.start_case("endless_page"));
  BrowserWindow* w = open(endless.url("/forever.htm"));
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Endless");
  // The pool's size is not the number of bytes received, so it is only checked to be around the
  // limit: above 524288 and below 2097152. The lower bound shows that what came before the stop
  // was kept.
  EXPECT_GT(w->current_document->pool.used(), 512 << 10);
  EXPECT_LT(w->current_document->pool.used(), 2 << 20);
  // The message may already be in the window's error text or still be waiting to be shown, so both
  // places are searched.
  std::string said = w->errors_text + pending_error_text();
  EXPECT_NE(said.find("is larger than this program shows"), std::string::npos) << said;
}

}  // namespace
