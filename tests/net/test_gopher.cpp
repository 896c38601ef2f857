// The gopher client: its pages and requests by rule, against a real
// gophernicus, and against scripted peers for phone books, broken menus
// and silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/atom.h"
#include "load/mime_types.h"
#include "load/mime_viewer.h"
#include "load/protocol.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "net/gopher.h"
#include "net/netio.h"
#include "support/gophernicus.h"
#include "support/line_server.h"
#include "support/net_env.h"

namespace {

// Checks the gopher client at two levels. The rule tests call its pure functions directly: a menu
// line to HTML, an address to the line to send, an item type to a MIME type, and phone book
// replies to entries. The load tests run whole requests through the load manager, against a real
// gophernicus for ordinary use and against scripted peers for replies that a real server would
// hardly give. Captured pages are searched for expected pieces, and the scripted peers also report
// what they were sent.
bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(GopherRules, MenuLinesBecomeItemsLinksOrText) {
  struct Case {
    const char* line;
    const char* html;
  };
  // A line is a type character and title, then selector, host and port, split by tabs; further
  // fields are ignored. Port 0 leaves the port out of the link. A port that is no number, or is
  // above 65535 such as 70000, turns the whole line into plain text, type character included.
  const Case cases[] = {
      {"0About\t/about.txt\tgopher.example\t70",
       "<LI>        <A HREF=\"//gopher.example:70/0/about.txt\" TITLE=\"About\">About</A>\n"},
      {"1Top\t\tgopher.example\t0", "<LI>        <A HREF=\"//gopher.example/1\" TITLE=\"Top\">Top</A>\n"},
      {"0Two words\t/a b\th\t70", "<LI>        <A HREF=\"//h:70/0/a%20b\" TITLE=\"Two words\">Two words</A>\n"},
      {"8Login\tguest\th\t23", "<LI>        <A HREF=\"telnet://guest@h:23/\" TITLE=\"Login\">Login</A>\n"},
      {"8Login\t\th\t23", "<LI>        <A HREF=\"telnet://h:23/\" TITLE=\"Login\">Login</A>\n"},
      {"TBig iron\tops\th\t23", "<LI>        <A HREF=\"tn3270://ops@h:23/\" TITLE=\"Big iron\">Big iron</A>\n"},
      {"8Sneaky\tu@evil/x\th\t23", "<LI>        <A HREF=\"telnet://u%40evil/x@h:23/\" TITLE=\"Sneaky\">Sneaky</A>\n"},
      {"wWeb\thttp://example.org/\t\t", "<LI><A HREF=\"http://example.org/\" TITLE=\"Web\">Web</A>\n"},
      {"iJust words\t\tnull.host\t1", "<LI>Just words\n"},
      {"3No such item\t\terror.host\t1", "<LI>No such item\n"},
      {"no tabs <b>at all</b>", "<LI>no tabs &lt;b&gt;at all&lt;/b&gt;\n"},
      {"0<b>bold</b>\t\"><script>\th\t70",
       "<LI>        <A HREF=\"//h:70/0%22%3e%3cscript%3e\" TITLE=\"&lt;b&gt;bold&lt;/b&gt;\">&lt;b&gt;bold&lt;/b&gt;</A>\n"},
      {"0Bad port\tx\th\tseventy", "<LI>0Bad port\tx\th\tseventy\n"},
      {"0Big port\tx\th\t70000", "<LI>0Big port\tx\th\t70000\n"},
      {"0Quote host\tx\th\"><b>\t70", "<LI>        <A HREF=\"//h&quot;&gt;&lt;b&gt;:70/0x\" TITLE=\"Quote host\">Quote host</A>\n"},
      {"0\tx\th\t70", "<LI>        <A HREF=\"//h:70/0x\" TITLE=\"\"></A>\n"},
      {"1", "1\n"},
      {"", "\n"},
      {"0Extra\tx\th\t70\t+", "<LI>        <A HREF=\"//h:70/0x\" TITLE=\"Extra\">Extra</A>\n"},
  };
  // Server text lands in attributes, links and page text, each with its own escaping: a quote in a
  // selector becomes %22, in a host &quot;. For the login types the selector is the user name, and
  // its '@' becomes %40 so that it can't shift where the host begins.
  for (const Case& k : cases) EXPECT_EQ(gopher_menu_line(k.line), k.html) << k.line;
}

TEST(GopherRules, AddressesGiveTheLineToSendOrARefusal) {
  struct Case {
    const char* address;
    bool safe;
    char type;
    const char* command;  // empty: an index page
  };
  // A missing type means '1', a menu. Words after '?' have '+' turned into spaces and follow a tab
  // for type 7 or "query " for type 2; an empty query counts as none. An escaped CR, LF or NUL is
  // refused in selector and query alike, since decoded it could end the line early or start a
  // second command.
  const Case cases[] = {
      {"gopher://h/", true, '1', "\r\n"},
      {"gopher://h", true, '1', "\r\n"},
      {"gopher://h/1/sub", true, '1', "/sub\r\n"},
      {"gopher://h/0/a%20b.txt", true, '0', "/a b.txt\r\n"},
      {"gopher://h/7/search", true, '7', ""},
      {"gopher://h/7/search?", true, '7', ""},
      {"gopher://h/7/search?two+words", true, '7', "/search\ttwo words\r\n"},
      {"gopher://h/2/phone", true, '2', ""},
      {"gopher://h/2/phone?jane+doe", true, '2', "query jane doe\r\n"},
      {"gopher://h/0/a%0D%0Ab", false, '0', ""},
      {"gopher://h/0/a%00b", false, '0', ""},
      {"gopher://h/7/s?x%0Aquit", false, '7', ""},
      {"gopher://h/2/p?x%0D", false, '2', ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.address);
    GopherAsk ask;
    ASSERT_EQ(gopher_ask_from_address(k.address, ask), k.safe);
    // A refused address has nothing to send, so the type and command in those rows are not
    // compared.
    if (!k.safe) continue;
    EXPECT_EQ(ask.type, k.type);
    EXPECT_EQ(ask.command, k.command);
  }
}

TEST(GopherRules, ItemTypesGiveMimeTypes) {
  mime_table_init();
  struct Case {
    char type;
    const char* selector;
    const char* mime;
  };
  // Type '9' says nothing about the content, so the selector's suffix decides: "/p.gif" gives
  // image/gif. An unknown type such as 'X' falls back to plain text.
  const Case cases[] = {{'0', "/x", "text/plain"},     {'4', "/x", "application/mac-binhex40"},
                        {'6', "/x", "application/uuencoded"}, {'I', "/x", "image/gif"},
                        {'g', "/x", "image/gif"},      {'h', "/x", "text/html"},
                        {'s', "/x", "audio/basic"},    {'9', "/p.gif", "image/gif"},
                        {'X', "/x", "text/plain"}};
  // Interning the same text yields the same atom, so atoms can be compared directly.
  for (const Case& k : cases) EXPECT_EQ(gopher_item_type(k.type, k.selector).type, intern_atom(k.mime)) << k.type;
}

TEST(GopherRules, PhoneBookRepliesBecomeEntries) {
  // The page object carries state from line to line: which entry is open and whether the reply has
  // ended. Lines must therefore be fed in order, to one object per reply.
  CsoPage page;
  std::string html;
  for (const char* line : {"102:There were 2 matches to your request.", "-200:1:name: Jane <Doe>",
                           "-200:1:phone: 555", "-200:2:name: John", "-200:2:phone: 556", "200:Ok.",
                           "-200:3:name: after the end"})
    html += cso_results_line(page, line);
  // The first field of a new entry number becomes a heading and later fields of that number become
  // lines below it, so 1, 1, 2, 2 gives two headings. The count line prints nothing, and after
  // "200:Ok." further entries are dropped.
  EXPECT_EQ(html, "</PRE><H2>name: Jane &lt;Doe&gt;</H2><PRE>phone: 555\n</PRE><H2>name: John</H2><PRE>phone: 556\n");
  // A fresh object is needed because the first has already ended. An error reply shows its text as
  // a heading and ends the page at once.
  CsoPage failed;
  EXPECT_EQ(cso_results_line(failed, "501:No matches to your query."), "</PRE><H2>No matches to your query.</H2><PRE>");
  EXPECT_TRUE(failed.ended);
}

class GopherLoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
  }
  void SetUp() override {
    // The preferences are global, so the timeout is kept here and put back in TearDown for the
    // tests that follow.
    saved_timeout_ = prefs.socket_connect_timeout;
    window_ = browser_window_new(WINDOW_KIND_DOCUMENT);
    take_errors(window_);
  }
  void TearDown() override {
    prefs.socket_connect_timeout = saved_timeout_;
    // However a load ended, refused, timed out or complete, it must leave no task, no waiting
    // socket and no open progress behind.
    EXPECT_FALSE(task_any());
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_EQ(window_->progress_depth, 0);
    browser_window_free(window_);
  }
  // Runs one load to its result and frees the request. The capture belongs to the caller and stays
  // readable afterwards.
  int32_t load(const std::string& address, Capture& cap, int ms = 20000) {
    Request* r = capture_request(address, &cap);
    r->flags |= REQ_RAW;
    int32_t result = run_load_step(window_, r, load_request, ms);
    free_capture_request(r);
    return result;
  }
  std::string url(const LineServer& s, const std::string& path) {
    return "gopher://127.0.0.1:" + std::to_string(s.port()) + path;
  }
  BrowserWindow* window_ = nullptr;
  int saved_timeout_ = 0;
};

TEST_F(GopherLoads, ARealServerGivesMenusTextAndPictures) {
  GophernicusServer server;
  std::string port;
  ASSERT_TRUE(write_gopher_file(server, "hello.txt", "Hello from the server\n"));
  ASSERT_TRUE(write_gopher_file(server, "sub/inner.txt", "inner\n"));
  // The explicit length of 10 keeps the zero bytes; a plain literal would stop at the first one.
  ASSERT_TRUE(write_gopher_file(server, "pic.gif", std::string("GIF89a\x01\x00\x01\x00", 10)));
  ASSERT_TRUE(server.start());
  port = std::to_string(server.port());
  // The menu has to name the server's port, which is known only after the start, so it is written
  // while the server runs.
  ASSERT_TRUE(write_gopher_file(server, "gophermap",
                                "iWelcome <to> the kiosk\n"
                                "0Hello\t/hello.txt\t127.0.0.1\t" + port + "\n"
                                "1Inside\t/sub\t127.0.0.1\t" + port + "\n"
                                "IPicture\t/pic.gif\t127.0.0.1\t" + port + "\n"));
  {
    Capture cap;
    ASSERT_EQ(load(server.url("/"), cap), LOAD_DONE);
    EXPECT_EQ(cap.type, intern_atom("text/html"));
    EXPECT_TRUE(has(cap.bytes, "<MENU>")) << cap.bytes;
    EXPECT_TRUE(has(cap.bytes, "Welcome &lt;to&gt; the kiosk")) << cap.bytes;
    EXPECT_TRUE(has(cap.bytes, "<A HREF=\"//127.0.0.1:" + port + "/0/hello.txt\" TITLE=\"Hello\">Hello</A>"))
        << cap.bytes;
    EXPECT_TRUE(has(cap.bytes, "HREF=\"//127.0.0.1:" + port + "/1/sub\"")) << cap.bytes;
    EXPECT_TRUE(has(cap.bytes, "</MENU>")) << cap.bytes;
    EXPECT_TRUE(cap.ended);
  }
  {
    Capture cap;
    ASSERT_EQ(load(server.url("/1/sub"), cap), LOAD_DONE);
    // No menu file was written for this directory, so the server makes the listing itself.
    EXPECT_TRUE(has(cap.bytes, "/0/sub/inner.txt\"")) << cap.bytes;
  }
  {
    Capture cap;
    ASSERT_EQ(load(server.url("/0/hello.txt"), cap), LOAD_DONE);
    EXPECT_EQ(cap.type, intern_atom("text/plain"));
    EXPECT_TRUE(has(cap.bytes, "Hello from the server")) << cap.bytes;
  }
  {
    Capture cap;
    ASSERT_EQ(load(server.url("/I/pic.gif"), cap), LOAD_DONE);
    EXPECT_EQ(cap.type, intern_atom("image/gif"));
    EXPECT_EQ(cap.bytes, std::string("GIF89a\x01\x00\x01\x00", 10));
  }
}

TEST_F(GopherLoads, ARealServerRunsASearch) {
  GophernicusServer server;
  ASSERT_TRUE(write_gopher_file(server, "hello.txt", "Hello\n"));
  ASSERT_TRUE(server.start());
  // As with the menu above, the script's hit line needs the running server's port.
  std::string port = std::to_string(server.port());
  // The server hands the words after the tab to its search script.
  ASSERT_TRUE(write_gopher_file(server, "cgi-bin/find",
                                "#!/bin/sh\n"
                                "printf 'iFound <%s>\\tfake\\t(NULL)\\t0\\r\\n' \"$SEARCHREQUEST\"\n"
                                "printf '0Hit for %s\\t/hello.txt\\t127.0.0.1\\t" + port + "\\r\\n' \"$SEARCHREQUEST\"\n"
                                "printf '.\\r\\n'\n",
                                true));
  Capture cap;
  // The '+' becomes a space before sending, and the script echoes the words back. The page then
  // shows that they survived the round trip and that the angle brackets around them were escaped.
  ASSERT_EQ(load(server.url("/7/cgi-bin/find?kiosk+maps"), cap), LOAD_DONE) << take_errors(window_);
  EXPECT_TRUE(has(cap.bytes, "Found &lt;kiosk maps&gt;")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "<A HREF=\"//127.0.0.1:" + port + "/0/hello.txt\" TITLE=\"Hit for kiosk maps\">")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "</MENU>")) << cap.bytes;
}

TEST_F(GopherLoads, SearchesWithoutWordsGiveASearchPage) {
  // Both types need words, and without a '?' there is no line to send. The page then invites the
  // user to type them.
  for (const char* path : {"/7/find", "/2/phone"}) {
    SCOPED_TRACE(path);
    Capture cap;
    // No server: the page is made without asking anyone.
    ASSERT_EQ(load(std::string("gopher://127.0.0.1:1") + path, cap), LOAD_DONE);
    EXPECT_TRUE(has(cap.bytes, "<ISINDEX>")) << cap.bytes;
    EXPECT_TRUE(has(cap.bytes, std::string("<TITLE>gopher://127.0.0.1:1") + path + " index</TITLE>")) << cap.bytes;
  }
}

TEST_F(GopherLoads, ScriptedRepliesGiveBoundedPages) {
  std::string long_line = "long 1000000 0";
  struct Case {
    const char* what;
    std::string script;
    std::string path;
    std::vector<std::string> present;
    // The first line the peer should receive, without its line end.
    std::string sent;
  };
  // Several scripts close without the final "." and must still give a finished page. The others
  // check that a huge line doesn't spoil the item after it, that a phone book stops at its 200
  // line, and that a line starting with byte 0xFF ends the menu.
  const Case cases[] = {
      {"search", "expect\nsend 0Found it\\x09/f\\x09127.0.0.1\\x0970\nsend .\nclose\n", "/7/find?two+words",
       {"<MENU>", "HREF=\"//127.0.0.1:70/0/f\""}, "/find\ttwo words"},
      {"phone book",
       "expect\nsend 102:There were 1 matches\nsend -200:1:name: Jane\nsend -200:1:email: j@x\nsend 200:Ok.\npause 100\n"
       "send -200:2:name: never shown\nclose\n",
       "/2/phone?jane",
       {"<H1>CSO Search Results</H1>", "<H2>name: Jane</H2><PRE>email: j@x\n"}, "query jane"},
      {"no tabs", "expect\nsend just words\nsend 1\nclose\n", "/1/x", {"<LI>just words\n", "\n1\n"}, "/x"},
      {"megabyte line", "expect\n" + long_line + "\nsend 0After\\x09/a\\x09h\\x0970\nclose\n", "/", {"/0/a\""}, ""},
      {"many lines", "expect\nrepeat 100000 0Item\\x09/i\\x09h\\x0970\nsend .\nclose\n", "/", {"</MENU>"}, ""},
      {"0xFF ends", "expect\nsend 0One\\x09/1\\x09h\\x0970\nsend \\xff0Two\\x09/2\\x09h\\x0970\nclose\n", "/",
       {"/0/1\"", "</MENU>"}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LineScript script;
    ASSERT_TRUE(parse_line_script(k.script, script));
    LineServer server;
    ASSERT_TRUE(server.start(script));
    Capture cap;
    ASSERT_EQ(load(url(server, k.path), cap, 60000), LOAD_DONE);
    // The page is cut to 2000 characters in the message, since the repeated menu runs to
    // megabytes.
    for (const std::string& p : k.present) EXPECT_TRUE(has(cap.bytes, p)) << p << "\n" << cap.bytes.substr(0, 2000);
    EXPECT_FALSE(has(cap.bytes, "never shown"));
    // "Two" appears only after the 0xFF byte. The search is case-sensitive, so the lower-case
    // words of the search case don't disturb it.
    EXPECT_FALSE(has(cap.bytes, "Two"));
    // The limit is 8000000 bytes. One repeated item takes 55 bytes as HTML, so 100000 of them come
    // to about 5500000.
    EXPECT_LT(cap.bytes.size(), 100000u * 80u);
    // Stops the test before the first received line is read from an empty list.
    ASSERT_FALSE(server.received().empty());
    EXPECT_EQ(server.received()[0], k.sent);
  }
}

TEST_F(GopherLoads, ASilentServerTimesOut) {
  // Lowered so that the client gives up well within the limit of the load call.
  prefs.socket_connect_timeout = 1;
  LineServer server;
  ASSERT_TRUE(server.start_case("ftp_silent"));
  Capture cap;
  EXPECT_EQ(load(url(server, "/"), cap, 60000), LOAD_FAILED);
  // A load that failed must not tell its consumer that the data came to a proper end.
  EXPECT_FALSE(cap.ended);
}

TEST_F(GopherLoads, UnsafeAddressesAndBadPortsAreRefusedBeforeConnecting) {
  // A peer really listens here, so a connection made by mistake would be counted.
  LineServer server;
  ASSERT_TRUE(server.start_case("ftp_silent"));
  std::string p = std::to_string(server.port());
  // The last address adds 65536 to the real port. Cut to 16 bits it would be that port again, 5000
  // coming from 70536, and the load would reach the server instead of being refused.
  for (const std::string& address :
       {url(server, "/0/a%0D%0Ab"), url(server, "/0/a%00"), url(server, "/7/s?a%0Ab"), url(server, "/2/p?a%0Db"),
        std::string("gopher://127.0.0.1:seventy/"), std::string("gopher://127.0.0.1:70000/"),
        "gopher://127.0.0.1:" + std::to_string(65536 + server.port()) + "/"}) {
    SCOPED_TRACE(address);
    Capture cap;
    EXPECT_EQ(load(address, cap), LOAD_BAD_REQUEST);
  }
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
