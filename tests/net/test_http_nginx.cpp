// HTTP loads against a real nginx on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "net/netio.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "support/net_env.h"
#include "support/net_fixture.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

// A generator with a fixed seed: the same size gives the same bytes on each call, so a test can
// build the expected body again instead of reading the server's file. Unsigned arithmetic wraps
// without harm. The byte comes from bits 16 to 23, because the low bits of such a generator repeat
// after a short period.
std::string big_body(size_t size) {
  std::string s(size, '\0');
  unsigned v = 7;
  for (char& c : s) {
    v = v * 1103515245u + 12345u;
    c = char(v >> 16);
  }
  return s;
}

// One server and one directory serve the whole suite, so the log and the connection count carry
// over from test to test. A test that counts must take its starting values first.
class HttpNginx : public NetWindowTest {
 protected:
  HttpNginx() : NetWindowTest(WINDOW_KIND_DOCUMENT, true) {}
  static void SetUpTestSuite() {
    net_test_init();
    root_ = new std::string(test_temp_dir());
    // The lambda captures nothing and reaches root_ as a static member, so root_ must be set
    // before the first call. Binary mode writes the line ends as given.
    auto write = [](const std::string& name, const std::string& data) {
      std::ofstream(*root_ + name, std::ios::binary) << data;
    };
    // One line ends in CR LF and others in a bare LF, which lets the tests tell a raw load from a
    // converted one.
    write("page.html", "<HTML><HEAD><TITLE>T</TITLE></HEAD>\r\n<BODY>Hello\nworld</BODY></HTML>\n");
    write("odd.html", "<P>odd type</P>");
    write("second.html", "<P>second</P>");
    write("big.bin", big_body(4 * 1024 * 1024 + 123));
    server_ = new NginxServer;
    // The empty types block takes away nginx's mapping from suffix to type, so /odd.html is sent
    // with the default_type given here.
    std::string extra =
        "location = /moved { return 302 /page.html; }\n"
        "location = /odd.html { types { } default_type 'Text/HTML; Charset=\"ISO-8859-1\"'; }\n";
    ASSERT_TRUE(server_->start(*root_, extra));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  static NginxServer* server_;
  static std::string* root_;
};

NginxServer* HttpNginx::server_ = nullptr;
std::string* HttpNginx::root_ = nullptr;

TEST_F(HttpNginx, PageArrivesExactlyWithItsType) {
  Capture cap;
  Request* r = capture_request(server_->url("/page.html"), &cap);
  // REQ_RAW keeps the CR LF after </HEAD>; without the flag the same page arrives with a line feed
  // only.
  r->flags |= REQ_RAW;
  EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
  EXPECT_TRUE(cap.ended);
  EXPECT_EQ(cap.bytes, "<HTML><HEAD><TITLE>T</TITLE></HEAD>\r\n<BODY>Hello\nworld</BODY></HTML>\n");
  EXPECT_STREQ(atom_text(cap.type), "text/html");
  EXPECT_STREQ(atom_text(r->content_type), "text/html");
  free_capture_request(r);
}

TEST_F(HttpNginx, TextLineEndsBecomeLineFeeds) {
  Capture cap;
  Request* r = capture_request(server_->url("/page.html"), &cap);
  EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
  EXPECT_EQ(cap.bytes, "<HTML><HEAD><TITLE>T</TITLE></HEAD>\n<BODY>Hello\nworld</BODY></HTML>\n");
  free_capture_request(r);
}

TEST_F(HttpNginx, NotFoundShowsMessageAndMakesNoStream) {
  Capture cap;
  std::string url = server_->url("/missing.html");
  Request* r = capture_request(url, &cap);
  // A missing page still counts as a finished load: the failure reaches the user as a message in
  // the window, not as a result code.
  EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
  EXPECT_EQ(cap.streams, 0);
  EXPECT_NE(take_errors(window_).find("The server could not find '" + url + "'."), std::string::npos);
  free_capture_request(r);
}

TEST_F(HttpNginx, FoundMovesTheAddressWithoutReadingTheBody) {
  Capture cap;
  Request* r = capture_request(server_->url("/moved"), &cap);
  // A single load stops at the move and reports it. The new address is left in the target for the
  // caller to load, while first_address keeps the one that was asked for.
  EXPECT_EQ(run_http_load(window_, r), LOAD_MOVED);
  EXPECT_EQ(cap.streams, 0);
  EXPECT_EQ(r->target->address, server_->url("/page.html"));
  EXPECT_EQ(r->target->first_address, server_->url("/moved"));
  free_capture_request(r);
}

TEST_F(HttpNginx, MixedCaseTypeAndQuotedCharset) {
  Capture cap;
  Request* r = capture_request(server_->url("/odd.html"), &cap);
  EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
  // The type matches the lower-case atom though the server sent capitals, and the charset matches
  // without its quotes.
  EXPECT_EQ(r->content_type, intern_atom("text/html"));
  EXPECT_EQ(r->charset, intern_atom("ISO-8859-1"));
  EXPECT_EQ(cap.bytes, "<P>odd type</P>");
  free_capture_request(r);
}

TEST_F(HttpNginx, SecondLoadReusesTheKeptConnection) {
  size_t before = server_->log().size();
  int connections_before = server_->connection_count();
  Capture a, b;
  Request* r1 = capture_request(server_->url("/page.html"), &a);
  Request* r2 = capture_request(server_->url("/second.html"), &b);
  EXPECT_EQ(run_http_load(window_, r1), LOAD_DONE);
  ASSERT_TRUE(window_holds_http_connection(window_));
  EXPECT_EQ(run_http_load(window_, r2), LOAD_DONE);
  EXPECT_EQ(b.bytes, "<P>second</P>");
  auto log = server_->log(before + 2);
  ASSERT_EQ(log.size(), before + 2);
  // With 5 lines logged before, entries 5 and 6 belong to this test, and both must name the same
  // connection.
  EXPECT_EQ(log[before].connection, log[before + 1].connection);
  // Two loads add one connection, not two. This needs a window that holds no kept connection when
  // the test starts.
  EXPECT_EQ(server_->connection_count(before + 2), connections_before + 1);
  free_capture_request(r1);
  free_capture_request(r2);
}

TEST_F(HttpNginx, LargeFileWithProgress) {
  Capture cap;
  Request* r = capture_request(server_->url("/big.bin"), &cap);
  // The progress level must be there before the load reports into it, and the percentage is read
  // before the level is popped.
  progress_push(window_, 3, "Accessing URL: ");
  EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
  EXPECT_EQ(cap.bytes.size(), size_t(4 * 1024 * 1024 + 123));
  EXPECT_EQ(cap.bytes, big_body(4 * 1024 * 1024 + 123));
  EXPECT_EQ(progress_percent(window_), 100);
  progress_pop(window_);
  free_capture_request(r);
}

}  // namespace
