// HTTP loads against a scripted peer: exact request bytes, statuses that
// become messages, and broken or hostile answers.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "net/netio.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "shell/startup.h"
#include "support/net_env.h"
#include "support/net_fixture.h"
#include "support/script_server.h"

namespace {

// Plays one scripted answer per load and checks what the load makes of it. Tests that need to set
// up the request, or to look at it while it runs, start the script themselves instead of calling
// load().
class HttpScript : public NetWindowTest {
 protected:
  // Loads `path` from a server playing `name`.
  int32_t load(const std::string& name, const std::string& path, Capture& cap, Request** out = nullptr) {
    // A fatal ASSERT can't be used here, because it returns without a value and this method
    // returns the result.
    EXPECT_TRUE(server_.start_case(name)) << name;
    Request* r = capture_request(server_.url(path), &cap);
    int32_t result = run_http_load(window_, r);
    // With `out` the request passes to the caller, who must free it. Without it the request ends
    // here, and only the capture and the window's messages are left to check.
    if (out) *out = r;
    else free_capture_request(r);
    return result;
  }
  // gtest builds a new fixture object for each test, so requests and connections are counted per
  // test.
  ScriptServer server_;
};

TEST_F(HttpScript, RequestBytesAreExact) {
  Capture cap;
  ASSERT_TRUE(server_.start_case("ok"));
  Request* r = capture_request(server_.url("/p?q"), &cap, "text/html");
  EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
  ASSERT_EQ(server_.requests().size(), 1u);
  // The request is compared as one string, so the order of the header lines, their spacing and the
  // closing blank line all matter.
  EXPECT_EQ(server_.requests()[0], std::string("GET /p?q HTTP/1.0\r\n"
                                               "Accept: text/html\r\n"
                                               "User-Agent: The Tarvo/2.1000 Win32 Brevin/6\r\n"
                                               "Connection: Keep-Alive\r\n"
                                               "\r\n"));
  EXPECT_EQ(cap.bytes, "<P>fine</P>");
  free_capture_request(r);
}

TEST_F(HttpScript, PostSendsTypeLengthAndBody) {
  Capture cap;
  ASSERT_TRUE(server_.start_case("ok"));
  // The quality 0.5 goes out as "; q=0.500" with three decimals. The request in the test above
  // gives no quality, and its Accept line has none.
  Request* r = capture_request(server_.url("/form"), &cap, "text/html", 0.5f);
  r->method = METHOD_POST;
  r->post_data = "a=1&b=2";
  // Before the load this field names the type of the posted data; after a load it holds the type
  // of the answer.
  r->content_type = intern_atom("application/x-www-form-urlencoded");
  // The CR and LF are dropped and the rest is joined up, so the value stays on the single Referer
  // line and can't begin a header line of its own.
  r->referer = "http://ref/page\r\nX-Injected: 1";
  EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
  ASSERT_EQ(server_.requests().size(), 1u);
  // The length 7 counts "a=1&b=2" alone. The CR LF sent after the body is not part of it.
  EXPECT_EQ(server_.requests()[0], std::string("POST /form HTTP/1.0\r\n"
                                               "Accept: text/html; q=0.500\r\n"
                                               "User-Agent: The Tarvo/2.1000 Win32 Brevin/6\r\n"
                                               "Connection: Keep-Alive\r\n"
                                               "Referer: http://ref/pageX-Injected: 1\r\n"
                                               "Content-type: application/x-www-form-urlencoded\r\n"
                                               "Content-length: 7\r\n"
                                               "\r\n"
                                               "a=1&b=2\r\n"));
  free_capture_request(r);
}

TEST_F(HttpScript, AnswerWithoutHeadIsHtmlByDefault) {
  Capture cap;
  Request* r = nullptr;
  // The suffix is unknown on purpose: the type can't come from the address, so text/html must come
  // from the rule for answers without a head.
  EXPECT_EQ(load("http09", "/old.unknownsuffix", cap, &r), LOAD_DONE);
  EXPECT_EQ(cap.type, intern_atom("text/html"));
  EXPECT_EQ(cap.bytes, "<HTML><BODY>old server</BODY></HTML>");
  free_capture_request(r);
}

TEST_F(HttpScript, NoContentKeepsTheDocumentWithAMessage) {
  Capture cap;
  EXPECT_EQ(load("no_content", "/nowhere", cap), LOAD_DONE);
  EXPECT_EQ(cap.streams, 0);
  EXPECT_NE(take_errors(window_).find("does not go anywhere"), std::string::npos);
}

TEST_F(HttpScript, NoContentWithServerErrorsShownIsAnEmptyDocument) {
  // With this preference the same answer opens one stream that ends without a byte, and the
  // message is left out.
  prefs.show_server_errors = true;
  Capture cap;
  EXPECT_EQ(load("no_content", "/nowhere", cap), LOAD_DONE);
  EXPECT_EQ(cap.streams, 1);
  EXPECT_TRUE(cap.ended);
  EXPECT_EQ(cap.bytes, "");
  EXPECT_EQ(take_errors(window_), "");
}

TEST_F(HttpScript, StatusMessages) {
  struct Case {
    const char* name;
    int id;
  } cases[] = {
      {"bad_request", TXT_INVALID_REQUEST}, {"forbidden", TXT_FORBIDDEN},
      {"server_error", TXT_SERVER_PROBLEM}, {"unavailable", TXT_SERVER_PROBLEM},
      {"informational", TXT_UNEXPECTED_RESPONSE}, {"beyond", TXT_UNEXPECTED_RESPONSE},
      {"teapot", TXT_UNEXPECTED_RESPONSE},
  };
  // The cases share one window, so each must take its messages away; a leftover would break the
  // exact comparison of the next case.
  for (const Case& c : cases) {
    Capture cap;
    std::string url;
    Request* r = nullptr;
    EXPECT_EQ(load(c.name, "/x", cap, &r), LOAD_DONE) << c.name;
    EXPECT_EQ(cap.streams, 0) << c.name;
    // Comparing the whole text, line end included, also proves that no second message was added.
    // The request is kept by load() because the message names its first address.
    EXPECT_EQ(take_errors(window_), format_message(c.id, r->target->first_address.c_str(), nullptr) + "\r\n")
        << c.name;
    free_capture_request(r);
  }
}

TEST_F(HttpScript, UnknownAuthenticationShowsTheBody) {
  Capture cap;
  EXPECT_EQ(load("unauthorized", "/secret", cap), LOAD_DONE);
  EXPECT_EQ(cap.bytes, "<P>no entry</P>");
  // The user gets both the server's own page and the message that explains why no password was
  // asked for.
  EXPECT_NE(take_errors(window_).find(text_of(TXT_AUTH_UNSUPPORTED)), std::string::npos);
}

TEST_F(HttpScript, SilentServerGivesUpOnEscape) {
  ASSERT_TRUE(server_.start_case("silent"));
  Capture cap;
  Request* r = capture_request(server_.url("/wait"), &cap);
  int32_t result = 0;
  bool done = false;
  struct Run {
    Request* r;
    int32_t* result;
    bool* done;
    int32_t inner = 0;
  };
  auto* run = new Run{r, &result, &done};
  task_start(
      [](BrowserWindow*, int32_t state, void** data) -> int32_t {
        auto* d = static_cast<Run*>(*data);
        if (state == 0) {
          // The load runs on top of this step and leaves its result in d->inner. Returning 1 names
          // the state in which this step is called again once the load is over, and only then is
          // the result passed out to the test.
          task_push(http_load_step, new LoadFrame(d->r, &d->inner));
          return 1;
        }
        *d->result = d->inner;
        *d->done = true;
        return STEP_DONE;
      },
      run, window_);
  // The request has gone out and the load waits for an answer.
  ASSERT_TRUE(net_run_until([&] { return server_.requests().size() == 1; }, 5000));
  // The condition is never true, so this just lets the loop run for a while, to show that the load
  // is still waiting and has not ended by itself.
  net_run_until([] { return false; }, 100);
  EXPECT_FALSE(done);
  task_cancel_window(window_);  // what Esc does
  // No loop runs between the cancel and this check, so cancelling must unwind the load and call
  // the outer step a last time before it returns.
  EXPECT_TRUE(done);
  EXPECT_LT(result, 0);
  // An answer might still come on this connection, so it must not be kept for the next load.
  EXPECT_FALSE(window_holds_http_connection(window_));
  free_capture_request(r);
}

TEST_F(HttpScript, SilentServerGivesUpByTimeOut) {
  // The connect time-out also limits the wait for an answer, after the connection itself has been
  // made.
  prefs.socket_connect_timeout = 1;
  Capture cap;
  EXPECT_EQ(load("silent", "/wait", cap), LOAD_FAILED);
  EXPECT_EQ(cap.streams, 0);
}

TEST_F(HttpScript, CloseInTheMiddleOfTheBodyFails) {
  Capture cap;
  EXPECT_EQ(load("close_mid_body", "/cut.html", cap), LOAD_FAILED);
  EXPECT_EQ(cap.streams, 1);
  // The stream was open when the connection broke, so it must be told of the failure by an abort
  // and not by a normal end.
  EXPECT_TRUE(cap.aborted);
  EXPECT_EQ(cap.abort_code, 0);
  EXPECT_FALSE(window_holds_http_connection(window_));
}

TEST_F(HttpScript, HugeHeadsFailCleanly) {
  for (const char* name : {"head_lines", "head_line"}) {
    Capture cap;
    // The load gives up while still reading the head, so no stream has been opened and only the
    // message remains.
    EXPECT_EQ(load(name, "/huge", cap), LOAD_FAILED) << name;
    EXPECT_EQ(cap.streams, 0) << name;
    EXPECT_NE(take_errors(window_).find("unexpected response"), std::string::npos) << name;
  }
}

TEST_F(HttpScript, AHeadThatTricklesIsCutAtItsTimeLimit) {
  // One second to connect: the whole head gets twice that, though every
  // byte comes well within one read's time-out.
  prefs.socket_connect_timeout = 1;
  Capture cap;
  EXPECT_LT(load("trickled_head", "/slow", cap), 0);
  EXPECT_FALSE(cap.ended);
  ScriptCase whole;
  // The script is loaded a second time just for the full length of its reply. Having sent less
  // than half of it, the server must have been cut off by the client and not have run to its end.
  ASSERT_TRUE(load_script_case("trickled_head", whole));
  EXPECT_LT(server_.bytes_sent(), long(whole.reply.size()) / 2);
  take_errors(window_);
}

TEST_F(HttpScript, AHeadInSingleBytesStillArrives) {
  Capture cap;
  // The counterpart of the slow case: a head split over many reads is put together and accepted,
  // as long as it is complete in time.
  EXPECT_EQ(load("quick_trickle", "/bytes", cap), LOAD_DONE);
  EXPECT_EQ(cap.bytes, "<P>fine</P>");
}

TEST_F(HttpScript, AnEndlessBodyCountsPastTwoGigabytes) {
  ASSERT_TRUE(server_.start_case("endless_body"));
  Capture cap;
  // Only the number of bytes is kept, since storing over two gigabytes would exhaust the test's
  // memory.
  cap.count_only = true;
  Request* r = capture_request(server_.url("/endless"), &cap);
  r->flags |= REQ_RAW;
  // A marker for "no result yet", which both the wait and the check below rely on.
  int32_t result = -12345;
  task_start(http_load_step, new LoadFrame(r, &result), window_);
  // 2147483648 + 16777216 = 2164260864, well past 2147483647, the largest count a signed 32-bit
  // number holds.
  constexpr int64_t PAST = (int64_t(1) << 31) + (int64_t(1) << 24);
  EXPECT_TRUE(net_run_until([&] { return cap.total > PAST || result != -12345; }, 300000));
  EXPECT_EQ(result, -12345);  // still going: nothing wrapped round or gave up
  task_cancel_window(window_);
  net_run_until_no_tasks(5000);
  EXPECT_GT(cap.total, PAST);
  EXPECT_TRUE(cap.aborted);
  free_capture_request(r);
}

TEST_F(HttpScript, JunkInsteadOfAHeadIsABinaryBody) {
  Capture cap;
  Request* r = nullptr;
  EXPECT_EQ(load("junk", "/junk.unknownsuffix", cap, &r), LOAD_DONE);
  // Like the old server's answer this has no head and an unknown suffix, yet the type is binary:
  // the bytes themselves decide between the two. All 3000 are passed on, with none lost to the
  // search for a head.
  EXPECT_EQ(cap.type, intern_atom("application/octet-stream"));
  EXPECT_EQ(cap.bytes.size(), 3000u);
  free_capture_request(r);
}

TEST_F(HttpScript, KeptConnectionClosedByTheServerIsReplacedQuietly) {
  ASSERT_TRUE(server_.start_case("keepalive_then_close"));
  for (int i = 0; i < 2; ++i) {
    Capture cap;
    Request* r = capture_request(server_.url("/again"), &cap);
    EXPECT_EQ(run_http_load(window_, r), LOAD_DONE) << i;
    EXPECT_EQ(cap.bytes, "<P>fine</P>");
    free_capture_request(r);
    // Let the server's close arrive before the next load looks.
    net_run_until([] { return false; }, 50);
  }
  // The second load finds its kept connection closed and opens another. The user must see no
  // message, because nothing went wrong from his side.
  EXPECT_EQ(server_.connections(), 2);
  EXPECT_EQ(take_errors(window_), "");
}

TEST_F(HttpScript, KeptConnectionServesTheNextLoad) {
  ASSERT_TRUE(server_.start_case("keepalive"));
  for (int i = 0; i < 3; ++i) {
    Capture cap;
    Request* r = capture_request(server_.url("/again"), &cap);
    EXPECT_EQ(run_http_load(window_, r), LOAD_DONE) << i;
    EXPECT_EQ(cap.bytes, "<P>fine</P>");
    free_capture_request(r);
  }
  EXPECT_EQ(server_.connections(), 1);
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(HttpScript, AnEmptyBodyOnAKeptConnectionEndsAtOnce) {
  ASSERT_TRUE(server_.start_case("keepalive_empty"));
  for (int i = 0; i < 2; ++i) {
    Capture cap;
    Request* r = capture_request(server_.url("/empty"), &cap);
    // The server leaves the connection open, so no close marks the end of the body. The load must
    // know without reading further that nothing follows, or it would wait here.
    EXPECT_EQ(run_http_load(window_, r), LOAD_DONE) << i;
    EXPECT_TRUE(cap.ended) << i;
    EXPECT_EQ(cap.bytes, "");
    free_capture_request(r);
  }
  EXPECT_EQ(server_.connections(), 1);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(HttpScript, UnknownHostFailsWithItsMessage) {
  Capture cap;
  // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
  // network.
  Request* r = capture_request("http://no-such-host.invalid/page.html", &cap);
  EXPECT_EQ(run_http_load(window_, r), LOAD_FAILED);
  EXPECT_NE(take_errors(window_).find("could not find the address for 'no-such-host.invalid'"), std::string::npos);
  free_capture_request(r);
}

TEST_F(HttpScript, RefusedConnectionFails) {
  Capture cap;
  ASSERT_TRUE(server_.start_case("ok"));
  // The address is taken while the server runs, since it holds the port. After stop() nobody
  // listens there and the connection is refused.
  std::string url = server_.url("/x");
  server_.stop();
  Request* r = capture_request(url, &cap);
  EXPECT_LT(run_http_load(window_, r), 0);
  EXPECT_EQ(cap.streams, 0);
  free_capture_request(r);
}

}  // namespace
