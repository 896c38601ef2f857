// The FTP client against scripted peers, for what a real server will not
// do: hostile PASV replies, refusals, replies in pieces or a megabyte
// long, silence, broken listings; and the addresses it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/url.h"
#include "load/file/listing.h"
#include "load/protocol.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "net/ftp.h"
#include "net/line_protocol.h"
#include "net/netio.h"
#include "support/line_server.h"
#include "support/net_env.h"

namespace {

// Moves on by one character after each match, so overlapping matches count as well: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FtpScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
  }
  void SetUp() override {
    // prefs is shared by the whole process, so a test that shortens the timeout must not leave it
    // changed.
    saved_timeout_ = prefs.socket_connect_timeout;
    window_ = browser_window_new(WINDOW_KIND_DOCUMENT);
    take_errors(window_);
  }
  void TearDown() override {
    prefs.socket_connect_timeout = saved_timeout_;
    // Checked after every test, however its load ended: no task, no waiting socket and no open
    // progress level may remain.
    EXPECT_FALSE(task_any());
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_EQ(window_->progress_depth, 0);
    browser_window_free(window_);
  }
  // The login is inserted as given, so special characters in it must already be escaped.
  std::string url(const LineServer& s, const std::string& path, const std::string& login = "") {
    return "ftp://" + (login.empty() ? "" : login + "@") + "127.0.0.1:" + std::to_string(s.port()) + path;
  }
  // Loads `address` into a capture; the load result.
  int32_t load(const std::string& address, Capture& cap, int ms = 20000) {
    Request* r = capture_request(address, &cap);
    // Asks for the bytes without text conversion, so the capture can be compared with what the
    // server sent.
    r->flags |= REQ_RAW;
    int32_t result = run_load_step(window_, r, load_request, ms);
    // Copied out because the request is freed before the test can look at it.
    expected_length_ = r->expected_length;
    free_capture_request(r);
    return result;
  }
  BrowserWindow* window_ = nullptr;
  int saved_timeout_ = 0;
  int32_t expected_length_ = 0;
};

TEST_F(FtpScript, TheDataConnectionGoesToTheControlPeerWhateverPasvNames) {
  LineServer server;
  ASSERT_TRUE(server.start_case("ftp_pasv_elsewhere"));
  server.set_data("GIF89");
  Capture cap;
  EXPECT_EQ(load(url(server, "/x.gif"), cap), LOAD_DONE);
  EXPECT_EQ(cap.bytes, "GIF89");
  // No SIZE command is among those sent, so the length has to come from one of the server's
  // replies.
  EXPECT_EQ(expected_length_, 5);
  // Counted at the scripted server. Had the client followed the host named in the reply, this
  // would be 0.
  EXPECT_EQ(server.data_connections(), 1);
  EXPECT_EQ(server.received(),
            (std::vector<std::string>{"USER anonymous", "PASS Guestid@", "PASV", "TYPE I", "RETR /x.gif"}));
}

TEST_F(FtpScript, UserAndPasswordAreSentUnescaped) {
  LineServer server;
  ASSERT_TRUE(server.start_case("ftp_pasv_elsewhere"));
  server.set_data("GIF89");
  Capture cap;
  // The login must be split at ":" and "@" before it is unescaped. Done the other way round,
  // "u@x:p:w" would offer more than one place to split.
  EXPECT_EQ(load(url(server, "/x.gif", "u%40x:p%3Aw"), cap), LOAD_DONE);
  std::vector<std::string> got = server.received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "USER u@x");
  EXPECT_EQ(got[1], "PASS p:w");
}

TEST_F(FtpScript, RepliesInPiecesOrAMegabyteLongAreReadWhole) {
  for (const char* script : {"ftp_split", "ftp_long_lines"}) {
    SCOPED_TRACE(script);
    LineServer server;
    ASSERT_TRUE(server.start_case(script));
    server.set_data("picture");
    Capture cap;
    EXPECT_EQ(load(url(server, "/x.gif"), cap), LOAD_DONE);
    EXPECT_EQ(cap.bytes, "picture");
    // There is no PASS here, unlike in the first test: the client goes straight from the reply to
    // USER on to PASV.
    EXPECT_EQ(server.received(), (std::vector<std::string>{"USER anonymous", "PASV", "TYPE I", "RETR /x.gif"}));
  }
}

TEST_F(FtpScript, RefusalsAndBrokenTransfersFail) {
  struct Case {
    const char* script;
    size_t commands;  // lines the client sent before it gave up
    const char* message;
  };
  // The counts show where the client stops. A 421 greeting ends the load before USER, a refused
  // PASV after USER and PASV, and a broken transfer after USER, PASV, TYPE and RETR.
  const Case cases[] = {
      {"ftp_greeting_421", 0, ""},
      {"ftp_no_passive", 2, "This FTP server does not support passive mode."},
      {"ftp_transfer_broken", 4, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    LineServer server;
    ASSERT_TRUE(server.start_case(k.script));
    server.set_data("partial");
    Capture cap;
    EXPECT_EQ(load(url(server, "/x.gif"), cap), LOAD_FAILED);
    // The server may still be reading the last command when the load has already failed. This
    // waits for the expected number, and the next line checks that there are no more.
    EXPECT_TRUE(net_run_until([&] { return server.received().size() >= k.commands; }, 5000));
    EXPECT_EQ(server.received().size(), k.commands);
    std::string errors = take_errors(window_);
    if (*k.message) {
      EXPECT_NE(errors.find(k.message), std::string::npos) << errors;
    }
    // A failed load never leaves its conversation for the next one.
    EXPECT_TRUE(!window_->connection || window_->connection->kind == CONNECTION_NONE);
  }
}

TEST_F(FtpScript, ASilentServerTimesOut) {
  prefs.socket_connect_timeout = 1;
  LineServer server;
  ASSERT_TRUE(server.start_case("ftp_silent"));
  Capture cap;
  // The helper's limit of 60000 is far above the timeout set here, so it is the client's own
  // timeout that has to end the load.
  EXPECT_EQ(load(url(server, "/x.gif"), cap, 60000), LOAD_FAILED);
}

TEST_F(FtpScript, EscapeEndsALoadWaitingForASilentServer) {
  LineServer server;
  ASSERT_TRUE(server.start_case("ftp_silent"));
  // Started with navigate and not with the load helper, which would return only after the load had
  // ended.
  navigate(window_, url(server, "/x.gif").c_str());
  // Both conditions together mean that the client is connected and waiting for the greeting, the
  // moment at which the load is to be cancelled.
  ASSERT_TRUE(net_run_until([&] { return server.connections() == 1 && wait_table_used() == 1; }, 10000));
  task_cancel_window(window_);
  // No step is run in between: the task, the wait entry and the progress must be gone when the
  // cancel returns.
  EXPECT_FALSE(task_any());
  EXPECT_EQ(wait_table_used(), 0);
  EXPECT_EQ(window_->progress_depth, 0);
  EXPECT_TRUE(!window_->connection || window_->connection->kind == CONNECTION_NONE);
}

TEST_F(FtpScript, AddressesThatWouldAddCommandsAreRefusedBeforeConnecting) {
  LineServer server;
  ASSERT_TRUE(server.start_case("ftp_pasv_elsewhere"));
  // Line breaks and NUL are tried in path, user and password, each of them escaped, so the check
  // must look at the decoded text. The last address has a port too large by 65536: cut to 16 bits,
  // 67657 would become 2121 and reach a real server.
  for (const std::string& address : {url(server, "/a%0D%0ADELE%20b"), url(server, "/a%0Ab"), url(server, "/a%00.gif"),
                                     url(server, "/x.gif", "ev%0Ail:pw"), url(server, "/x.gif", "user:p%0D%0Aw"),
                                     "ftp://127.0.0.1:" + std::to_string(65536 + server.port()) + "/x.gif"}) {
    SCOPED_TRACE(address);
    Capture cap;
    EXPECT_EQ(load(address, cap), LOAD_FAILED);
  }
  // Refusing after the connection is made would be too late; the server must not see even that.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(FtpScript, HostileListingsGiveABoundedPage) {
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "name" + std::to_string(i) + "\r\n";
  std::string long_name(100000, 'n');
  // Contains a NUL, so its length is taken with sizeof, less the closing zero.
  static const char odd[] = "ok\r\nbad\0name\r\nctl\x01x\nlast";
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    size_t entries;
  };
  // A byte of 0xFF ends the listing. A line with a NUL is dropped, and so is a last line without a
  // line end. Control characters appear as "?" but stay escaped in the link, so the link still
  // names the real file. The "%" in a name is escaped too: "%41" becomes "%2541" and is not read
  // as "A". Names over the limit are cut.
  const Case cases[] = {
      {"many names", many, {">name0<", ">name99999<"}, {}, 100000},
      {"0xFF ends it", "b\r\na\r\n\xFF" "c\r\nd\r\n", {">a<", ">b<"}, {">c<", ">d<"}, 2},
      {"NUL and control characters",
       std::string(odd, sizeof odd - 1),
       {">ok<", ">ctl?x<", "HREF=\"dir/ctl%01x\""},
       {"bad", "last"},
       2},
      {"HTML in names", "<b>&amp;%41\n", {">&lt;b&gt;&amp;amp;%41<", "HREF=\"dir/%3Cb%3E%26amp%3B%2541\""}, {}, 1},
      {"a very long name", long_name + "\n", {">" + std::string(FTP_LISTING_NAME_MAX, 'n') + "<"}, {}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LineServer server;
    ASSERT_TRUE(server.start_case("ftp_listing"));
    server.set_data(k.data);
    Capture cap;
    EXPECT_EQ(load(url(server, "/dir"), cap), LOAD_DONE);
    EXPECT_EQ(count_of(cap.bytes, "<LI>"), k.entries);
    for (const std::string& p : k.present) EXPECT_NE(cap.bytes.find(p), std::string::npos) << p;
    for (const std::string& a : k.absent) EXPECT_EQ(cap.bytes.find(a), std::string::npos) << a;
    EXPECT_EQ(cap.bytes.find('\0'), std::string::npos);
    std::vector<std::string> got = server.received();
    // The address does not tell a file from a folder. The client tries RETR first and turns to CWD
    // and NLST when that is refused, which makes six commands with the three before RETR.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[3], "RETR /dir");
    EXPECT_EQ(got[4], "CWD /dir");
    EXPECT_EQ(got[5], "NLST");
  }
}

TEST(FtpText, RepliesAndAddresses) {
  struct PasvCase {
    const char* reply;
    int32_t port;
  };
  // The port is the fifth number times 256 plus the sixth: 4,1 gives 4 * 256 + 1 = 1025. The
  // brackets are optional, but six numbers are required and none may exceed 255; otherwise the
  // result is -1.
  const PasvCase pasv[] = {
      {"227 Entering Passive Mode (10,0,0,5,4,1)", 1025},
      {"227 Entering Passive Mode (127,0,0,1,255,255).", 65535},
      {"227 =127,0,0,1,0,21", 21},
      {"227 Entering Passive Mode (10,0,0,5,4)", -1},
      {"227 Entering Passive Mode (10,0,0,5,256,1)", -1},
      {"227 ok", -1},
  };
  for (const PasvCase& k : pasv) EXPECT_EQ(ftp_pasv_port(k.reply), k.port) << k.reply;
  EXPECT_EQ(ftp_transfer_length("150 Opening BINARY mode data connection for x (4096 bytes)"), 4096);
  // The first bracket holds no byte count and must be passed over.
  EXPECT_EQ(ftp_transfer_length("150 Opening (odd) data connection for x (12 bytes)"), 12);
  EXPECT_EQ(ftp_transfer_length("150 here it comes"), 0);
  // The class is the first digit of a code from 100 to 599. 421 is the exception: the server is
  // closing the connection, so it counts as no usable reply, like a code out of range or a closed
  // line.
  const std::pair<int32_t, int32_t> classes[] = {{220, 2}, {150, 1}, {331, 3}, {550, 5}, {421, -1},
                                                 {0, -1},  {99, -1}, {600, -1}, {LINE_CLOSED, -1}};
  for (auto [code, cls] : classes) EXPECT_EQ(ftp_reply_class(code), cls) << code;
  EXPECT_EQ(ftp_listing_base("ftp://h/pub"), "pub");
  // The last part of the path, still escaped, because it goes into relative links such as
  // "dir/name". It is empty when the address names no folder.
  EXPECT_EQ(ftp_listing_base("ftp://h/a/my%20dir"), "my%20dir");
  EXPECT_EQ(ftp_listing_base("ftp://h/"), "");
  EXPECT_EQ(ftp_listing_base("ftp://h"), "");
  // Everything from the first ":" of the login to the last "@" before the path is removed, so a
  // password such as "se:cr@et" leaves no remains. An "@" after the first slash of the path
  // belongs to the path and stays.
  const std::pair<const char*, const char*> shown[] = {
      {"ftp://user:secret@h/x", "ftp://user@h/x"},
      {"ftp://user:se:cr@et@h:21/x", "ftp://user@h:21/x"},
      {"ftp://user@h/x", "ftp://user@h/x"},
      {"ftp://h:21/x@y:z", "ftp://h:21/x@y:z"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"news:a:b@c", "news:a:b@c"},
  };
  for (auto [address, hidden] : shown) EXPECT_EQ(url_hide_password(address), hidden) << address;
}

}  // namespace
