// The whole road from navigate to a Stream, against a real nginx on
// loopback: pages, odd content types, binary files, failures, the
// Unhandled File Type dialog, and the tarvo-fetch tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "shell/wiring.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "html/document.h"
#include "nav/filetype_dialogs.h"
#include "load/load_hooks.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "platform/file_dialog.h"
#include "platform/dialog.h"
#include "resources/dialogs_filetype.h"
#include "core/browser_window.h"
#include "support/capture_stream.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/script_server.h"
#include "support/platform_env.h"

namespace {

// Kept at 69 bytes on purpose of the checks below: it holds one CR LF and two bare LF, so text
// conversion shortens it to 68 while raw and HEAD results still count 69.
const char PAGE[] = "<HTML><HEAD><TITLE>T</TITLE></HEAD>\r\n<BODY>Hello\nworld</BODY></HTML>\n";

// Repeatable noise: unsigned arithmetic wraps at 32 bits, so each call with the same n gives the
// same bytes. The top byte of x is taken because the low bits of such a generator repeat after
// short periods. Zero, CR and LF bytes turn up too, which would expose text conversion of a binary
// body.
std::string big_body(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = char(x >> 24);
  }
  return s;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Models what a text body looks like after loading. A CR becomes LF at once and an LF right behind
// it is dropped, so "a\r\nb\rc" gives "a\nb\nc". The look back is into the input, not the output,
// so "\r\n\n" still yields two line ends.
std::string as_text(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && i > 0 && s[i - 1] == '\r') continue;  // CR LF is one line end
    out.push_back(s[i] == '\r' ? '\n' : s[i]);
  }
  return out;
}

// The dialog hook receives nothing but the dialog, so the target path reaches it through this
// global. Set it before the hook can fire.
std::string chosen_path;
void answer_save(FileDialog* dialog) {
  file_dialog_set_name(dialog, chosen_path);
  file_dialog_press_save(dialog);
}

class LoadHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    root_ = new std::string(test_temp_dir());
    auto write = [](const std::string& name, const std::string& data) {
      // The temporary stream closes at the end of the statement, so the data is on disk before
      // nginx starts. The name is appended with no separator, so the directory string must bring
      // its own trailing one.
      std::ofstream(*root_ + name, std::ios::binary) << data;
    };
    write("page.html", PAGE);
    write("odd.html", "<P>odd type</P>");
    write("big.bin", big_body(3 * 1024 * 1024 + 17));
    write("thing.qqq", "unknown type body");
    server_ = new NginxServer;
    std::string extra =
        "location = /moved { return 302 /page.html; }\n"
        "location = /odd.html { types { } default_type 'Text/HTML; Charset=\"ISO-8859-1\"'; }\n"
        "location = /thing.qqq { types { } default_type 'application/x-tarvo-unknown'; }\n";
    ASSERT_TRUE(server_->start(*root_, extra)) << "nginx did not start";
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  void SetUp() override {
    mime_table_init();
    // Assigned afresh for each test, because the HEAD test replaces one of the hooks with its own.
    load_hooks = wired_load_hooks();
    window = browser_window_new(WINDOW_KIND_DOCUMENT);
    // The result is dropped, so that later take_errors calls report what the test itself caused.
    take_errors(window);
  }
  void TearDown() override {
    // Cancelling comes first, then the loop runs until the tasks are gone, and the window is freed
    // after that. Freeing it earlier would leave running tasks with a dead window.
    task_cancel_window(window);
    net_run_until_no_tasks(2000);
    EXPECT_EQ(window->progress, nullptr);
    close_errors_dialog(window);
    browser_window_free(window);
    platform_set_file_dialog_hook(nullptr);
  }
  // Everything the window is asked to present goes into `shown`.
  void capture_presentation() {
    // The converter keeps a pointer to the fixture's `shown`, so it must not run after the fixture
    // is gone. Call this before go(). Tests that need a real Document leave it out.
    request_add_converter(load_state(window)->get_template,
                          {intern_atom(FORMAT_ANY), intern_atom(FORMAT_PRESENT), capture_converter, &shown, 2.0f});
  }
  void go(const std::string& path) {
    // A failed ASSERT here leaves go() but not the calling test, whose later checks still run.
    ASSERT_EQ(navigate(window, server_->url(path).c_str()), 0);
    ASSERT_TRUE(net_run_until_no_tasks(10000));
  }
  static NginxServer* server_;
  static std::string* root_;
  BrowserWindow* window = nullptr;
  CaptureResult shown;
};

NginxServer* LoadHttp::server_ = nullptr;
std::string* LoadHttp::root_ = nullptr;

TEST_F(LoadHttp, NavigateDeliversThePageWithTypeAndCharset) {
  capture_presentation();
  go("/page.html");
  EXPECT_TRUE(shown.ended);
  EXPECT_EQ(shown.bytes, as_text(PAGE));
  EXPECT_STREQ(atom_text(load_state(window)->get_template->content_type), "text/html");
  EXPECT_STREQ(atom_text(load_state(window)->get_template->charset), "iso-8859-1");
  EXPECT_EQ(take_errors(window), "");
}

TEST_F(LoadHttp, OddContentTypeIsNormalised) {
  capture_presentation();
  go("/odd.html");
  // The server sends Text/HTML; Charset="ISO-8859-1". The type must come out in lower case and the
  // charset without its quotes, but with its capitals kept.
  EXPECT_EQ(shown.bytes, "<P>odd type</P>");
  EXPECT_STREQ(atom_text(load_state(window)->get_template->content_type), "text/html");
  EXPECT_STREQ(atom_text(load_state(window)->get_template->charset), "ISO-8859-1");
}

TEST_F(LoadHttp, BinaryArrivesExactlyAfterAMove) {
  capture_presentation();
  go("/big.bin");
  EXPECT_TRUE(shown.ended);
  EXPECT_EQ(shown.bytes.size(), read_file(*root_ + "big.bin").size());
  EXPECT_TRUE(shown.bytes == read_file(*root_ + "big.bin"));
  // Cleared so that the big file's bytes cannot mix with the next load. After the 302 the capture
  // must equal the target page alone, without any body of the redirect itself.
  shown = CaptureResult{};
  go("/moved");
  EXPECT_EQ(shown.bytes, as_text(PAGE));
}

TEST_F(LoadHttp, NotFoundKeepsTheWindowAsItWas) {
  capture_presentation();
  go("/page.html");
  go("/no-such-page.html");
  std::string errors = take_errors(window);
  EXPECT_NE(errors.find("could not find"), std::string::npos) << errors;
  // One specific message is wanted for a 404, not the general load failure text beside it.
  EXPECT_EQ(errors.find("The attempt to load"), std::string::npos) << errors;
}

TEST_F(LoadHttp, UnknownTypeAsksAndSaveAsWritesTheFile) {
  std::string dir = test_temp_dir();
  chosen_path = dir + "saved.qqq";
  platform_set_file_dialog_hook(answer_save);
  ASSERT_EQ(navigate(window, server_->url("/thing.qqq").c_str()), 0);
  // Waits for the dialog instead of for idle tasks, since the load can't finish before the button
  // is clicked below.
  ASSERT_TRUE(net_run_until([] { return unhandled_dialog_latest() != NO_WINDOW; }, 10000));
  Window dlg = unhandled_dialog_latest();
  std::string text = dialog_item_text(dlg, UNHANDLED_TEXT_ID);
  // The 17 is the length of "unknown type body", so the size must be known before anything is
  // saved.
  EXPECT_NE(text.find("application/x-tarvo-unknown -- 17 bytes"), std::string::npos) << text;
  EXPECT_TRUE(dialog_item_enabled(dlg, UNHANDLED_CONFIGURE_ID));
  dialog_click_item(dlg, UNHANDLED_SAVE_AS_ID);
  ASSERT_TRUE(net_run_until_no_tasks(10000));
  EXPECT_EQ(read_file(chosen_path), "unknown type body");
  EXPECT_EQ(take_errors(window), "");
}

TEST_F(LoadHttp, HeadOfAnAddressGoesToTheRequester) {
  // Static because the hook is a lambda without captures. Both are reset by hand, as statics
  // survive when the test is repeated in one process.
  static std::string reply;
  static int replies = 0;
  reply.clear();
  replies = 0;
  load_hooks.dde_head_reply = [](BrowserWindow*, const std::string& r) {
    reply = r;
    ++replies;
  };
  window->dde_transaction = 7;
  head_url(window, server_->url("/page.html").c_str());
  ASSERT_TRUE(net_run_until_no_tasks(10000));
  EXPECT_EQ(replies, 1);
  // 69 is the size on disk with the CR counted, not the 68 of the converted text. The headers go
  // to the hook and no document is made, as the last check shows.
  EXPECT_NE(reply.find("Content-Length: 69\r\n"), std::string::npos) << reply << " error " << window->dde_error;
  EXPECT_EQ(window->current_document, nullptr);
}

TEST_F(LoadHttp, BrokenServersLeaveTheShownPageAlone) {
  // No capture converter is installed here, so current_document is really set and can be compared
  // by address later.
  go("/page.html");  // shown by the real HTML builder
  Document* shown_page = window->current_document;
  ASSERT_NE(shown_page, nullptr);
  EXPECT_EQ(shown_page->title, "T");
  // Failures before the body, and a body cut short: each says so and the
  // page stays. A head of binary junk is a body without head (HTTP/0.9).
  for (const char* name : {"server_error", "head_lines", "head_line", "close_mid_body", "junk", "http09"}) {
    ScriptServer peer;
    ASSERT_TRUE(peer.start_case(name)) << name;
    // Drops messages left by the previous case, so that the errors read below belong to this one.
    take_errors(window);
    ASSERT_EQ(navigate(window, peer.url("/x.html").c_str()), 0);
    ASSERT_TRUE(net_run_until_no_tasks(20000)) << name;
    EXPECT_EQ(window->progress, nullptr) << name;
    EXPECT_FALSE(window->loading) << name;
    ASSERT_NE(window->current_document, nullptr) << name;
    std::string errors = take_errors(window);
    bool shows_body = std::string(name) == "junk" || std::string(name) == "http09";
    if (shows_body) {
      EXPECT_EQ(window->current_document->url, peer.url("/x.html")) << name;
      // A body that is shown replaces the document, so the reference must follow it. Both such
      // cases now stand last in the list; a failing case added after them would compare against
      // this new page.
      shown_page = window->current_document;
    } else {
      EXPECT_EQ(window->current_document, shown_page) << name;
      EXPECT_FALSE(errors.empty()) << name;
    }
    EXPECT_EQ(window->current_document->complete, 1) << name;
    peer.stop();
  }
}

TEST_F(LoadHttp, StoppingASilentServerKeepsThePage) {
  go("/page.html");
  Document* shown_page = window->current_document;
  ScriptServer peer;
  ASSERT_TRUE(peer.start_case("silent"));
  navigate(window, peer.url("/never").c_str());
  // The predicate never becomes true, so the loop runs for its whole limit. That gives the
  // connection time to start and shows that the load is still pending.
  net_run_until([] { return false; }, 300);
  EXPECT_TRUE(window->loading);
  task_cancel_window(window);  // what Esc does
  ASSERT_TRUE(net_run_until_no_tasks(2000));
  EXPECT_FALSE(window->loading);
  EXPECT_EQ(window->current_document, shown_page);
  EXPECT_EQ(window->progress, nullptr);
  peer.stop();
}

// Runs the tool and returns what it wrote on standard output.
std::string run_tool(const std::string& args, int* status) {
  // Standard error is discarded so that messages can't mix with the bytes compared by the callers.
  std::string cmd = std::string(TARVO_BIN_DIR) + "/tarvo-fetch " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  // On this path *status is not written. Callers start it at -1, which is no success value.
  if (!p) return out;
  // The output is read to its end before pclose waits for the tool; waiting first could hang once
  // the pipe is full. pclose returns a wait status, not the exit code: exit code 1 arrives as 256,
  // so callers compare with 0 alone.
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST_F(LoadHttp, FetchToolPrintsTypeAndBytes) {
  int status = -1;
  std::string out = run_tool(server_->url("/odd.html"), &status);
  EXPECT_EQ(status, 0);
  // The body is 3 + 8 + 4 = 15 bytes, and an empty line parts it from the header lines.
  EXPECT_EQ(out, "Type: text/html\nCharset: ISO-8859-1\nBytes: 15\n\n<P>odd type</P>");
  // With --raw the CR LF survives, so the output equals PAGE itself and not as_text(PAGE).
  out = run_tool("--raw --quiet " + server_->url("/page.html"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, PAGE);
  std::string dir = test_temp_dir();
  run_tool("--download " + dir + "copy.bin " + server_->url("/big.bin"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(read_file(dir + "copy.bin") == read_file(*root_ + "big.bin"));
  run_tool(server_->url("/no-such-page.html"), &status);
  EXPECT_NE(status, 0);
}

TEST_F(LoadHttp, FetchToolStopsAnEndlessAnswerAtMaxBytes) {
  ScriptServer endless;
  ASSERT_TRUE(endless.start_case("endless_body"));
  int status = -1;
  std::string out = run_tool("--max-bytes 300000 " + endless.url("/forever"), &status);
  EXPECT_NE(status, 0);
  // rfind with position 0 tests for a prefix without searching the rest. Failure messages print
  // 200 characters instead of the whole body.
  EXPECT_EQ(out.rfind("Type: application/octet-stream\n", 0), 0u) << out.substr(0, 200);
  EXPECT_NE(out.find("\nBytes: 300000 (cut at --max-bytes)\n\n"), std::string::npos) << out.substr(0, 200);
  // The first empty line ends the header, so everything after it must be exactly the 300000 bytes
  // allowed.
  EXPECT_EQ(out.size(), out.find("\n\n") + 2 + 300000);
  // The same limit by default, a window's size.
  out = run_tool("--quiet " + endless.url("/forever"), &status);
  EXPECT_NE(status, 0);
  // --quiet leaves out the header, so the whole output is body: 64 << 20 = 67108864 bytes.
  EXPECT_EQ(out.size(), size_t(64) << 20);
}

}  // namespace
