// The browser used as a person would: real document windows on pages that
// nginx serves on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/task.h"
#include "html/document.h"
#include "nav/load_manager.h"
#include "platform/loop.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "core/browser_window.h"
#include "shell/document_window.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/script_server.h"
#include "support/vsftpd.h"

namespace {

// Shared by the tests of the suite, so its log keeps growing and a test compares it with a size
// taken earlier.
NginxServer* nginx = nullptr;

// Starts the runtime and one nginx for the whole suite, while windows belong to a single test. The
// tests drive the event loop themselves: they send messages or commands and then pump until a
// condition holds.
class Browsing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    nginx = new NginxServer;
    ASSERT_TRUE(nginx->start(TARVO_SOURCE_DIR "/tests/shell/site"));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  // The loop ends because closing a window takes it off window_list. Closing the last one also
  // asks the program to quit, so the request is cleared here, or it would still stand in the next
  // test.
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    platform_pump();
    platform_reset_quit();
  }
  BrowserWindow* open(const std::string& path) { return open_url(nginx->url(path)); }
  // Opens a window and returns it once its tasks have ended, so the caller finds the load
  // finished, whether or not it brought a page. The new window is read from window_list, which is
  // sure to be the right one as long as a test opens just one.
  BrowserWindow* open_url(const std::string& url) {
    int r = open_document_window(url.c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
    EXPECT_GE(r, 0);
    BrowserWindow* w = window_list;
    // EXPECT rather than ASSERT, because ASSERT can only leave a function that returns void.
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }
  // Clicks the middle of the first element whose link is `href`.
  bool click_link(BrowserWindow* w, const std::string& href) {
    Document* d = w->current_document;
    // Elements are chained by index, not by pointer, and NO_ELEMENT ends the chain.
    for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next) {
      const Element& e = d->elements[size_t(i)];
      std::string target = d->pool.copy_out(e.href, e.href_length);
      // Only the end of the address is compared, so "page2.htm" finds a link with the full server
      // address but not the one ending in "page2.htm#part". The length check has to come first:
      // the sizes are unsigned, and the subtraction would wrap for a shorter target.
      if (!(e.flags & EF_LINK) || target.size() < href.size() || target.compare(target.size() - href.size(), href.size(), href) != 0) continue;
      // Boxes are in page coordinates while mouse messages count from the corner of the view, so
      // the scroll position is taken off.
      int x = (e.box.left + e.box.right) / 2 - w->scroll_x, y = (e.box.top + e.box.bottom) / 2 - w->scroll_y;
      // The point travels in one number, x in the low 16 bits and y above them: (30, 20) becomes
      // 20 * 65536 + 30 = 1310750. The element must be scrolled into view, since a negative x
      // would fill the upper half as well.
      intptr_t pt = intptr_t(uint32_t(x) | (uint32_t(y) << 16));
      send_message(w->view_hwnd, MSG_LBUTTON_DOWN, pt, MOD_LBUTTON);
      send_message(w->view_hwnd, MSG_LBUTTON_UP, pt, 0);
      return true;
    }
    return false;
  }
};

TEST_F(Browsing, OpensThePageAndFollowsALink) {
  BrowserWindow* w = open("/index.htm");
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Test site");
  EXPECT_GT(w->current_document->line_count, 5);
  ASSERT_TRUE(click_link(w, "page2.htm"));
  // No running task is also true of the old page at rest, so the title is what tells that the new
  // page has arrived.
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && w->current_document &&
                                      w->current_document->title == "Second page"; }));
  EXPECT_EQ(w->scroll_y, 0);
}

TEST_F(Browsing, AnFtpDirectoryIsAPageWhoseLinksOpen) {
  // The test needs vsftpd on the machine; without it the test is skipped with the reason instead
  // of failing.
  if (!VsftpdServer::missing_reason().empty()) GTEST_SKIP() << VsftpdServer::missing_reason();
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.start());
  write_served_file(ftp, "pub/page.htm", "<TITLE>From FTP</TITLE><P>served over FTP</P>");
  write_served_file(ftp, "pub/notes.htm", "<TITLE>Notes</TITLE>");
  BrowserWindow* w = open_url(ftp.url("/pub/"));
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "pub directory");
  EXPECT_EQ(w->current_document->url, ftp.url("/pub"));
  ASSERT_TRUE(click_link(w, "pub/page.htm"));
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && w->current_document &&
                                      w->current_document->title == "From FTP"; }));
  // Goes back by address rather than by a link, as the page just opened holds none.
  navigate(w, ftp.url("/pub").c_str());
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && w->current_document &&
                                      w->current_document->title == "pub directory"; }));
  // "Up to /" leads to the top.
  ASSERT_TRUE(click_link(w, ftp.url("")));
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && w->current_document &&
                                      w->current_document->title == "Top Level Directory"; }));
  // One login served the whole walk.
  EXPECT_EQ(ftp.login_count(1), 1);
}

TEST_F(Browsing, AFragmentScrollsToItsAnchor) {
  BrowserWindow* w = open("/index.htm");
  ASSERT_TRUE(click_link(w, "page2.htm#part"));
  // The scroll position is part of the condition, so the test does not depend on the jump
  // happening in the same moment as the title change.
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && w->current_document &&
                                      w->current_document->title == "Second page" && w->scroll_y > 0; }));
  int32_t anchor = find_named_element(w->current_document, "part");
  ASSERT_GE(anchor, 0);
  const Element& e = w->current_document->elements[size_t(anchor)];
  // The anchor's line is at the top of the view (or the page is at its end).
  EXPECT_TRUE(e.box.top >= w->scroll_y && e.box.top < w->scroll_y + 60);
}

TEST_F(Browsing, ReloadFetchesAgain) {
  BrowserWindow* w = open("/index.htm");
  // Taken before the command, so that only a request made by the reload can raise the size.
  size_t before = nginx->log().size();
  frame_command(w->frame, CMD_RELOAD);
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  // The server writes its log in its own process, so the line may turn up after the page is
  // already complete here.
  ASSERT_TRUE(pump_until([&] { return nginx->log().size() > before; }, 5000));
  EXPECT_EQ(w->current_document->title, "Test site");
}

TEST_F(Browsing, EscapeCancelsASlowLoadAndKeepsThePage) {
  BrowserWindow* w = open("/index.htm");
  ScriptCase silent;
  silent.mode = "silent";
  ScriptServer slow;
  ASSERT_TRUE(slow.start(silent));
  navigate(w, slow.url("/never").c_str());
  // Waits until the request has reached the server, so that Escape meets a load that is really
  // under way. The script then keeps the load from ending by itself.
  pump_until([&] { return slow.requests().size() == 1; }, 10000);
  EXPECT_GT(task_count_window(w), 0);
  send_message(w->frame, MSG_KEY_DOWN, KEY_ESCAPE, 0);
  // There is no pumping between the key and this check: the cancelling has to be complete when
  // send_message returns.
  EXPECT_EQ(task_count_window(w), 0);
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Test site");
  EXPECT_EQ(busy_level(w), 0);
}

TEST_F(Browsing, ResizingLaysThePageOutAgain) {
  BrowserWindow* w = open("/index.htm");
  // Gives the right edge of the widest text element. Other kinds of element are left out, as they
  // need not follow the window's width.
  auto widest = [w] {
    int right = 0;
    Document* d = w->current_document;
    for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next)
      if (d->elements[size_t(i)].kind == EK_TEXT) right = std::max(right, int(d->elements[size_t(i)].box.right));
    return right;
  };
  window_move(w->frame, 0, 0, 400, 600);
  // The messages of the move are handled and the view is updated before the wait below. If
  // reformat_pending were not set yet, that wait would end at once and the old layout would be
  // measured.
  platform_pump();
  window_update(w->view_hwnd);
  pump_until([w] { return !w->reformat_pending; }, 5000);
  EXPECT_LE(widest(), 400);
  int lines_narrow = w->current_document->line_count;
  window_move(w->frame, 0, 0, 1000, 600);
  platform_pump();
  window_update(w->view_hwnd);
  pump_until([w] { return !w->reformat_pending; }, 5000);
  // At 1000 pixels more words fit in a line than at 400, so the same page needs fewer lines.
  EXPECT_LT(w->current_document->line_count, lines_narrow);
}

TEST_F(Browsing, TheLastWindowClosingEndsTheLoop) {
  BrowserWindow* w = open("/index.htm");
  // Cleared first, so that a quit request seen below can only come from closing this window.
  platform_reset_quit();
  send_message(w->frame, MSG_CLOSE);
  EXPECT_EQ(window_list, nullptr);
  pump_until([] { return platform_quit_requested(); }, 2000);
  EXPECT_TRUE(platform_quit_requested());
  platform_reset_quit();
}

// Runs the render tool through the shell and returns its exit code, or -1 if it did not exit
// normally. What it writes to stderr goes to a file beside the output, and up to 4096 bytes of
// that are handed back. Address and paths stand in single quotes, so they must not contain one.
int render(const std::string& url, const std::string& out, std::string* errors) {
  std::string err = out + ".err";
  std::string cmd = std::string("'") + TARVO_BIN_DIR + "/tarvo-render' --width 640 --height 480 '" + url + "' '" +
                    out + "' 2>'" + err + "'";
  int status = system(cmd.c_str());
  FILE* f = fopen(err.c_str(), "r");
  if (f && errors) {
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, f);
    errors->assign(buf, n);
  }
  if (f) fclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Browsing, RenderToolWritesThePageOrTellsWhyNot) {
  std::string dir = test_temp_dir();
  std::string errors;
  EXPECT_EQ(render(nginx->url("/index.htm"), dir + "page.png", &errors), 0) << errors;
  FILE* f = fopen((dir + "page.png").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(fread(sig, 1, 8, f), 8u);
  fclose(f);
  // The second to fourth bytes of a PNG file are the letters "PNG".
  EXPECT_EQ(sig[1], 'P');
  EXPECT_EQ(render(nginx->url("/missing.htm"), dir + "missing.png", &errors), 1);
  EXPECT_NE(errors.find("missing.htm"), std::string::npos) << errors;
}

TEST_F(Browsing, RenderToolLeavesNoTemporaryFiles) {
  // Pages a helper shows (as an operator may set it up): the tool writes
  // the file for it, and must take it away again when it is done.
  std::string dir = test_temp_dir();
  // Settings and temporary files get directories of their own, so a file found there afterwards
  // can only come from this run.
  std::string config = dir + "config", temp = dir + "temp";
  ASSERT_EQ(system(("mkdir -p '" + config + "/tarvo' '" + temp + "'").c_str()), 0);
  FILE* ini = fopen((config + "/tarvo/Tarvo.ini").c_str(), "w");
  ASSERT_NE(ini, nullptr);
  // Makes /bin/true the helper for HTML. It ends at once without reading the file it is given, so
  // nothing but the tool is left to remove it.
  fputs("[Viewers]\nTYPE0=text/html\ntext/html=/bin/true %s\n", ini);
  fclose(ini);
  std::string cmd = "XDG_CONFIG_HOME='" + config + "' TMPDIR='" + temp + "' '" + TARVO_BIN_DIR +
                    "/tarvo-render' '" + nginx->url("/page2.htm") + "' '" + dir + "out.png' >/dev/null 2>&1";
  // The exit code does not matter here; only what stays behind in the temporary directory is
  // judged.
  int status = system(cmd.c_str());
  (void)status;
  // Files with "runtime-" anywhere in their path are not counted. The shell creates left.txt even
  // when nothing is found, so opening it below must work. grep reports failure for an empty
  // result, which is why the status is not checked.
  std::string leftover = "find '" + temp + "' -type f | grep -v runtime- > '" + dir + "left.txt'";
  system(leftover.c_str());
  FILE* f = fopen((dir + "left.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[1024] = {};
  // One byte is left free and the buffer starts zeroed, so it can be printed as a string if the
  // check fails.
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(n, 0u) << buf;
}

}  // namespace
