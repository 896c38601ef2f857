// The news client against a real INN server (group lists, group pages and
// their earlier and later links, articles, the kept connection) and
// against scripted news servers (exact commands, refusals, hostile
// replies); and its rules for addresses, senders and article lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/mime_viewer.h"
#include "load/protocol.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "net/connection.h"
#include "net/netio.h"
#include "net/nntp.h"
#include "resources/string_ids.h"
#include "support/inn.h"
#include "support/line_server.h"
#include "support/net_env.h"

namespace {

// Checks the news client in three layers. The NewsRules tests call the plain functions for
// addresses, article ranges, senders and list lines. NewsLoads runs whole page loads against
// scripted replies, where server.received() gives the exact commands, and NewsFromInn repeats the
// main pages against a real server. serve() and start() point prefs.nntp_server at the server in
// use; load() then runs load_request on window_, and the page arrives as text in a Capture. A
// connection kept in window_ carries over from one load to the next, so some tests depend on the
// order of their loads.
bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(NewsRules, AddressesGiveTheCommandOrARefusal) {
  struct Case {
    const char* address;
    bool safe;
    const char* command;
  };
  const Case cases[] = {
      {"news:*", true, "LIST NEWSGROUPS\r\n"},
      {"news:comp.lang", true, "GROUP comp.lang\r\n"},
      {"news:comp.lang/5-9", true, "GROUP comp.lang\r\n"},
      {"news:id1@host", true, "ARTICLE <id1@host>\r\n"},
      {"news:%3Cid1@host%3E", true, "ARTICLE <id1@host>\r\n"},
      {"news://server/comp.lang", true, "GROUP comp.lang\r\n"},
      {"news:", false, ""},
      {"news:comp%0D%0AQUIT", false, ""},
      {"news:a%00b", false, ""},
      {"news:id%0A@host", false, ""},
      {"news:two%20words", false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.address);
    NewsAsk ask;
    ASSERT_EQ(news_ask_from_address(k.address, ask), k.safe);
    // A refused address has no command worth comparing.
    if (k.safe) {
      EXPECT_EQ(ask.command, k.command);
    }
  }
}

TEST(NewsRules, GroupRangesFollowTheReplyAndTheAsk) {
  struct Case {
    const char* reply;
    int64_t ask_first, ask_last;
    bool shown;
    int64_t first, last;
    int message;
  };
  // The reply gives count, first, last and name; an ask of 0 to 0 means no range. The last twenty
  // of 1 to 100 start at 100 - 19 = 81. An asked range is clipped to the group, so 90-500 becomes
  // 90-100, and 200-300 has nothing left and is an error. 2147483648 is one more than a 32-bit
  // signed number holds, so the numbers need 64 bits: 2147483648 - 19 = 2147483629. A reply
  // without numbers counts as an empty group.
  const Case cases[] = {
      {"211 100 1 100 g", 0, 0, true, 81, 100, 0},
      {"211 30 1 30 g", 0, 0, true, 1, 30, 0},
      {"211 100 1 100 g", 61, 80, true, 61, 80, 0},
      {"211 100 1 100 g", 90, 500, true, 90, 100, 0},
      {"211 100 1 100 g", 200, 300, false, 0, 0, TXT_BAD_ARTICLE_RANGE},
      {"211 0 1 0 g", 0, 0, false, 0, 0, TXT_EMPTY_GROUP},
      {"211 2147483648 1 2147483648 g", 0, 0, true, 2147483629, 2147483648, 0},
      {"211 garbage", 0, 0, false, 0, 0, TXT_EMPTY_GROUP},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    NewsAsk ask;
    ask.name = "g";
    ask.first = k.ask_first;
    ask.last = k.ask_last;
    NewsRange range;
    int message = 0;
    ASSERT_EQ(news_range(k.reply, ask, range, message), k.shown);
    if (k.shown) {
      EXPECT_EQ(range.first, k.first);
      EXPECT_EQ(range.last, k.last);
    } else {
      EXPECT_EQ(message, k.message);
    }
  }
}

TEST(NewsRules, SendersAndListLines) {
  // The name comes from the parentheses or from the text before the bracket. With neither, the
  // whole field is kept, brackets included, so that a sender is still shown.
  EXPECT_EQ(news_sender("jane@example.org (Jane Doe)"), "Jane Doe");
  EXPECT_EQ(news_sender("Jane Doe <jane@example.org>"), "Jane Doe");
  EXPECT_EQ(news_sender("<jane@example.org>"), "<jane@example.org>");
  EXPECT_EQ(newsgroup_line("comp.a Alpha <things>"), "<DT><A HREF=\"news:comp.a\">comp.a</A>\n<DD>Alpha &lt;things&gt;\n");
  // A description of "?" gives no <DD> line, and a tab separates the name as well as a space does.
  EXPECT_EQ(newsgroup_line("comp.b\t?"), "<DT><A HREF=\"news:comp.b\">comp.b</A>\n");
  // Commas and spaces both separate names. The quote is escaped in the link as well as in the
  // visible text, since a bare one would end the HREF value early.
  EXPECT_EQ(news_links("a.b, c.d \"x"), "<A HREF=\"news:a.b\">a.b</A><BR>\n<A HREF=\"news:c.d\">c.d</A><BR>\n"
                                        "<A HREF=\"news:&quot;x\">&quot;x</A><BR>\n");
}

// Plays two articles after a single greeting, so a client that connected anew for the second one
// wouldn't get the reply it needs. The body has a lone dot and a line starting with a dot, both
// sent with the extra dot of the wire form, and the second article has no From or References line.
std::string article_script() {
  return "send 200 news ready\n"
         "expect\n"
         "send 220 1 <a1@x> article\n"
         "send Subject: Hello <there>\n"
         "send From: Jane <jane@x>\n"
         "send Newsgroups: test.one,test.two\n"
         "send References: <r1@x> <r2@x>\n"
         "send X-Other: not shown\n"
         "send \n"
         "send See <r1@x> and <script>.\n"
         "send ..\n"
         "send ..dotted\n"
         "send .\n"
         "expect\n"
         "send 220 2 <a2@x> article\n"
         "send Subject: Second\n"
         "send \n"
         "send body\n"
         "send .\n";
}

class NewsLoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
  }
  void SetUp() override {
    saved_timeout_ = prefs.socket_connect_timeout;
    saved_server_ = prefs.nntp_server;
    window_ = browser_window_new(WINDOW_KIND_DOCUMENT);
    // Starts with no messages pending for this window, so a later take_errors gives just those of
    // the test.
    take_errors(window_);
  }
  void TearDown() override {
    prefs.socket_connect_timeout = saved_timeout_;
    prefs.nntp_server = saved_server_;
    // A successful load may leave its connection in the window. It is closed before the wait table
    // is checked and the window is freed.
    if (window_->connection) close_connection(window_->connection);
    EXPECT_FALSE(task_any());
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_EQ(window_->progress_depth, 0);
    browser_window_free(window_);
  }
  bool serve(LineServer& server, const std::string& text) {
    LineScript script;
    // When the script doesn't parse or the server doesn't start, prefs.nntp_server stays as it was
    // and the caller's ASSERT ends the test.
    if (!parse_line_script(text, script) || !server.start(script)) return false;
    prefs.nntp_server = "127.0.0.1:" + std::to_string(server.port());
    return true;
  }
  int32_t load(const std::string& address, Capture& cap, int ms = 20000) {
    Request* r = capture_request(address, &cap);
    r->flags |= REQ_RAW;
    int32_t result = run_load_step(window_, r, load_request, ms);
    // The request ends here, so a test keeps just the result and what the Capture has gathered.
    free_capture_request(r);
    return result;
  }
  BrowserWindow* window_ = nullptr;
  int saved_timeout_ = 0;
  std::string saved_server_;
};

TEST_F(NewsLoads, AllGroupsWithTheirDescriptions) {
  LineServer server;
  ASSERT_TRUE(serve(server, "send 200 ready\nexpect\nsend 215 groups\nsend comp.a Alpha <b>things</b>\n"
                            "send comp.b ?\nsend .\n"));
  Capture cap;
  ASSERT_EQ(load("news:*", cap), LOAD_DONE);
  EXPECT_TRUE(has(cap.bytes, "<TITLE>Available Newsgroups</TITLE>")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "<DT><A HREF=\"news:comp.a\">comp.a</A>\n<DD>Alpha &lt;b&gt;things&lt;/b&gt;")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "<DT><A HREF=\"news:comp.b\">comp.b</A>\n</DL>")) << cap.bytes;
  EXPECT_EQ(server.received(), (std::vector<std::string>{"LIST NEWSGROUPS"}));
}

TEST_F(NewsLoads, AGroupShowsItsLastTwentyArticles) {
  std::string ids, subjects, senders;
  // Builds the three replies for articles 81 to 100, each line with the article number first.
  // Number 90 has "(none)" as its subject, which the page has to show as "(No subject)".
  for (int n = 81; n <= 100; ++n) {
    std::string k = std::to_string(n);
    ids += "send " + k + " <m" + k + "@x>\n";
    subjects += "send " + k + (n == 90 ? " (none)" : " Subject <" + k + ">") + "\n";
    senders += "send " + k + " user" + k + "@x (User " + k + ")\n";
  }
  LineServer server;
  ASSERT_TRUE(serve(server, "send 200 ready\nexpect\nsend 211 100 1 100 test.group\nexpect\nsend 221 ids\n" + ids +
                                "send .\nexpect\nsend 221 subjects\n" + subjects + "send .\nexpect\nsend 221 from\n" +
                                senders + "send .\n"));
  Capture cap;
  ASSERT_EQ(load("news:test.group", cap), LOAD_DONE);
  EXPECT_TRUE(has(cap.bytes, "<TITLE>Newsgroup test.group (Articles 81 - 100)</TITLE>")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "There are 100 articles in test.group.  Articles 81 - 100 are shown.")) << cap.bytes;
  // The earlier link covers the twenty articles before 81, which are 61 to 80. There is no later
  // link, as 100 is the last article of the group.
  EXPECT_TRUE(has(cap.bytes, "<A HREF=\"news:test.group/61-80\">Earlier articles</A>")) << cap.bytes;
  EXPECT_FALSE(has(cap.bytes, "Later articles"));
  EXPECT_TRUE(has(cap.bytes, "<LI><A HREF=\"news:m81@x\">#81 &quot;Subject &lt;81&gt;&quot; - User 81</A>")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "#90 &quot;(No subject)&quot; - User 90")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "#100 ")) << cap.bytes;
  // The range for the three XHDR commands comes from the GROUP reply, so GROUP has to be sent and
  // answered first.
  EXPECT_EQ(server.received(), (std::vector<std::string>{"GROUP test.group", "XHDR Message-ID 81-100",
                                                         "XHDR Subject 81-100", "XHDR From 81-100"}));
}

TEST_F(NewsLoads, RefusalsReportTheirMessage) {
  struct Case {
    const char* script;
    const char* address;
    const char* message;
  };
  // The refusals come at different stages: at the greeting, after GROUP, and after the first XHDR.
  // The expected text of the last case stops after the colon because the port changes with each
  // run.
  const Case cases[] = {
      {"send 200 ready\nexpect\nsend 211 100 1 100 g\n", "news:g/200-300", "The selected range of articles was invalid."},
      {"send 200 ready\nexpect\nsend 211 0 1 0 g\n", "news:g", "There are no articles in the group 'g'."},
      {"send 200 ready\nexpect\nsend 411 no such group\n", "news:nope", "Your news server doesn't carry that group."},
      {"send 200 ready\nexpect\nsend 211 3 1 3 g\nexpect\nsend 500 what?\n", "news:g",
       "Your news server doesn't support the XHDR command."},
      {"send 502 go away\n", "news:*", "You are not allowed to access the news server at '127.0.0.1:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.address);
    LineServer server;
    ASSERT_TRUE(serve(server, k.script));
    Capture cap;
    EXPECT_EQ(load(k.address, cap), LOAD_FAILED);
    std::string errors = take_errors(window_);
    EXPECT_TRUE(has(errors, k.message)) << errors;
    // The next case has a server of its own, so it must not begin with a connection left from this
    // one.
    if (window_->connection) close_connection(window_->connection);
  }
}

TEST_F(NewsLoads, ArticlesAreReadOverTheKeptConnection) {
  LineServer server;
  ASSERT_TRUE(serve(server, article_script()));
  Capture first;
  ASSERT_EQ(load("news:a1@x", first), LOAD_DONE);
  const std::string& page = first.bytes;
  EXPECT_TRUE(has(page, "<TITLE>Hello &lt;there&gt;</TITLE>")) << page;
  EXPECT_TRUE(has(page, "Jane &lt;jane@x&gt;<BR>")) << page;
  EXPECT_FALSE(has(page, "not shown"));
  EXPECT_TRUE(has(page, "<A HREF=\"news:test.one\">test.one</A><BR>")) << page;
  EXPECT_TRUE(has(page, "<A HREF=\"news:r2@x\">r2@x</A><BR>")) << page;
  EXPECT_TRUE(has(page, "<H2>Hello &lt;there&gt;</H2>")) << page;
  // On the wire the dots were ".." and "..dotted"; the page has each with one dot less. The id in
  // angle brackets becomes a link, while <script> is escaped and stays plain text.
  EXPECT_TRUE(has(page, "See <A HREF=\"news:r1@x\">&lt;r1@x&gt;</A> and &lt;script&gt;.\n.\n.dotted\n</PRE>")) << page;
  Capture second;
  // This address has the brackets already, and the command received still has one pair.
  ASSERT_EQ(load("news:<a2@x>", second), LOAD_DONE);
  EXPECT_TRUE(has(second.bytes, "<TITLE>Second</TITLE>")) << second.bytes;
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.received(), (std::vector<std::string>{"ARTICLE <a1@x>", "ARTICLE <a2@x>"}));
}

TEST_F(NewsLoads, HostileRepliesStayBounded) {
  struct Case {
    const char* what;
    std::string script;
    int32_t result;
  };
  // The first reply is complete but has a subject of a million characters, and the load still
  // works. The second never sends its closing dot, so the load fails after the timeout. The third
  // announces two articles and then sends a thousand header lines, which fails too.
  const Case cases[] = {
      {"megabyte header", "send 200 ready\nexpect\nsend 220 article\nlong 1000000 Subject: \nsend \nsend body\nsend .\n",
       LOAD_DONE},
      {"never ends", "send 200 ready\nexpect\nsend 220 article\nsend Subject: x\nsend \nsend body\n", LOAD_FAILED},
      {"too many header lines", "send 200 ready\nexpect\nsend 211 2 1 2 g\nexpect\nsend 221 ids\nrepeat 1000 1 <a@x>\n",
       LOAD_FAILED},
  };
  prefs.socket_connect_timeout = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LineServer server;
    ASSERT_TRUE(serve(server, k.script));
    Capture cap;
    // Just "too many header lines" begins with a "t", and it needs a group page; the other two
    // load an article.
    EXPECT_EQ(load(k.what[0] == 't' ? "news:g" : "news:a@x", cap, 60000), k.result);
    // The page stays small even for the million-character subject, so the header is cut before it
    // gets into the page.
    EXPECT_LT(cap.bytes.size(), 10000u);
    // After a failed load the window must not keep the news connection: the unread rest of the
    // reply would be taken for the answer to the next command.
    EXPECT_FALSE(window_->connection && window_->connection->kind == CONNECTION_NNTP && k.result != LOAD_DONE);
  }
}

TEST_F(NewsLoads, UnsafeAddressesAndAMissingServerAreRefusedBeforeConnecting) {
  LineServer server;
  ASSERT_TRUE(serve(server, "silent\n"));
  for (const char* address : {"news:g%0D%0AQUIT", "news:a%00b@x", "news:a%0A@x"}) {
    SCOPED_TRACE(address);
    Capture cap;
    // A bad address has its own result, different from the LOAD_FAILED that a missing server gives
    // below.
    EXPECT_EQ(load(address, cap), LOAD_BAD_REQUEST);
  }
  // Checked while prefs.nntp_server still names a working server, so zero connections come from
  // the refusal and not from a missing setting.
  EXPECT_EQ(server.connections(), 0);
  prefs.nntp_server.clear();
  Capture cap;
  EXPECT_EQ(load("news:*", cap), LOAD_FAILED);
  EXPECT_TRUE(has(take_errors(window_), "This program is not configured to read news."));
}

// Against a real news server: articles get into its local groups through
// its own POST command, then the pages are read as a user would.
class NewsFromInn : public NewsLoads {
 protected:
  bool start() {
    if (!inn_.start({{"local.test", "Tests of the <b>local</b> kind"}, {"local.many", "Many articles"},
                     {"local.quiet", "?"}}))
      return false;
    prefs.nntp_server = inn_.address();
    return true;
  }
  // Each test gets its own server. As a member it is destroyed after TearDown has run, so the
  // window's connection is closed while the server is still there.
  InnServer inn_;
};

TEST_F(NewsFromInn, AllGroupsWithTheirDescriptions) {
  ASSERT_TRUE(start());
  Capture cap;
  ASSERT_EQ(load("news:*", cap), LOAD_DONE) << take_errors(window_);
  EXPECT_TRUE(has(cap.bytes, "<TITLE>Available Newsgroups</TITLE>")) << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "<DT><A HREF=\"news:local.test\">local.test</A>\n<DD>Tests of the &lt;b&gt;local&lt;/b&gt; kind"))
      << cap.bytes;
  EXPECT_TRUE(has(cap.bytes, "<DT><A HREF=\"news:local.many\">local.many</A>\n<DD>Many articles")) << cap.bytes;
  // The group was made with "?" as its description, so its entry goes straight to the end of the
  // list.
  EXPECT_TRUE(has(cap.bytes, "<DT><A HREF=\"news:local.quiet\">local.quiet</A>\n</DL>")) << cap.bytes;
  EXPECT_FALSE(has(cap.bytes, "<DD>?"));
}

TEST_F(NewsFromInn, AGroupShowsItsLatestArticlesWithEarlierAndLaterLinks) {
  ASSERT_TRUE(start());
  std::vector<std::string> articles;
  // 45 articles are more than two pages of twenty, which shows how the rest is divided between the
  // links.
  for (int n = 1; n <= 45; ++n) {
    std::string k = std::to_string(n);
    articles.push_back("From: user" + k + "@tarvo.test (User " + k + ")\nNewsgroups: local.many\nSubject: " +
                       "Note <" + k + ">\nMessage-ID: <m" + k + "@tarvo.test>\n\nBody " + k + "\n");
  }
  ASSERT_TRUE(inn_.post(articles));
  Capture latest;
  ASSERT_EQ(load("news:local.many", latest), LOAD_DONE) << take_errors(window_);
  const std::string& page = latest.bytes;
  EXPECT_TRUE(has(page, "<TITLE>Newsgroup local.many (Articles 26 - 45)</TITLE>")) << page;
  EXPECT_TRUE(has(page, "There are 45 articles in local.many.  Articles 26 - 45 are shown.")) << page;
  // The latest page starts at 45 - 19 = 26. The link takes in all 25 articles before it, not just
  // 6 to 25, so no short page of five is left over.
  EXPECT_TRUE(has(page, "<A HREF=\"news:local.many/1-25\">Earlier articles</A>")) << page;
  EXPECT_FALSE(has(page, "Later articles"));
  EXPECT_TRUE(has(page, "<LI><A HREF=\"news:m26@tarvo.test\">#26 &quot;Note &lt;26&gt;&quot; - User 26</A>")) << page;
  EXPECT_TRUE(has(page, "#45 &quot;Note &lt;45&gt;&quot; - User 45")) << page;
  EXPECT_FALSE(has(page, "#25 "));
  // The earlier link, followed in the same window.
  Capture earlier;
  // An asked range is shown whole, here 25 articles, although a group opened without a range shows
  // twenty.
  ASSERT_EQ(load("news:local.many/1-25", earlier), LOAD_DONE) << take_errors(window_);
  EXPECT_TRUE(has(earlier.bytes, "(Articles 1 - 25)")) << earlier.bytes;
  // The later link leads back to exactly the range of the first page, and an earlier link is
  // missing because the range starts at the first article.
  EXPECT_TRUE(has(earlier.bytes, "<A HREF=\"news:local.many/26-45\">Later articles</A>")) << earlier.bytes;
  EXPECT_FALSE(has(earlier.bytes, "Earlier articles"));
  EXPECT_TRUE(has(earlier.bytes, "#1 &quot;Note &lt;1&gt;&quot; - User 1</A>")) << earlier.bytes;
  Capture outside;
  // The group ends at 45, so nothing of this range is left after clipping.
  EXPECT_EQ(load("news:local.many/100-120", outside), LOAD_FAILED);
  EXPECT_TRUE(has(take_errors(window_), "The selected range of articles was invalid."));
  Capture missing;
  EXPECT_EQ(load("news:local.nowhere", missing), LOAD_FAILED);
  EXPECT_TRUE(has(take_errors(window_), "Your news server doesn't carry that group."));
}

TEST_F(NewsFromInn, AnArticleByItsIdOverTheKeptConnection) {
  ASSERT_TRUE(start());
  // The second article goes to two groups and names the first in References and in its body, so
  // one page covers both kinds of links. Its dot lines are given as written and have to come back
  // unchanged.
  ASSERT_TRUE(inn_.post({"From: Ann Example <ann@tarvo.test>\nNewsgroups: local.test\nSubject: First <one>\n"
                         "Message-ID: <one@tarvo.test>\n\nhello\n",
                         "From: Bob <bob@tarvo.test>\nNewsgroups: local.test,local.quiet\nSubject: Re: First <one>\n"
                         "Message-ID: <two@tarvo.test>\nReferences: <one@tarvo.test>\n\n"
                         "Ann wrote in <one@tarvo.test>:\n.\n.two dots\n<script>x</script>\n"}));
  Capture first;
  ASSERT_EQ(load("news:two@tarvo.test", first), LOAD_DONE) << take_errors(window_);
  const std::string& page = first.bytes;
  EXPECT_TRUE(has(page, "<TITLE>Re: First &lt;one&gt;</TITLE>")) << page;
  EXPECT_TRUE(has(page, "Bob &lt;bob@tarvo.test&gt;<BR>")) << page;
  EXPECT_TRUE(has(page, "<A HREF=\"news:local.test\">local.test</A><BR>")) << page;
  EXPECT_TRUE(has(page, "<A HREF=\"news:local.quiet\">local.quiet</A><BR>")) << page;
  EXPECT_TRUE(has(page, "<A HREF=\"news:one@tarvo.test\">one@tarvo.test</A><BR>")) << page;
  EXPECT_TRUE(has(page, "<H2>Re: First &lt;one&gt;</H2>")) << page;
  EXPECT_TRUE(has(page, "Ann wrote in <A HREF=\"news:one@tarvo.test\">&lt;one@tarvo.test&gt;</A>:\n.\n.two dots\n"
                        "&lt;script&gt;x&lt;/script&gt;\n</PRE>"))
      << page;
  // Xref is a header that news servers add themselves; the page leaves it out.
  EXPECT_FALSE(has(page, "Xref"));
  ASSERT_TRUE(window_->connection && window_->connection->kind == CONNECTION_NNTP);
  // Remembered so that the next load can be shown to use the very same socket and not a new
  // connection to the same server.
  SocketHandle kept = window_->connection->socket;
  // The reference, followed in the same window: no new connection, no greeting.
  Capture second;
  ASSERT_EQ(load("news:<one@tarvo.test>", second), LOAD_DONE) << take_errors(window_);
  EXPECT_TRUE(has(second.bytes, "<TITLE>First &lt;one&gt;</TITLE>")) << second.bytes;
  EXPECT_TRUE(has(second.bytes, "hello\n</PRE>")) << second.bytes;
  ASSERT_TRUE(window_->connection);
  EXPECT_EQ(window_->connection->socket, kept);
  Capture gone;
  // An id the server doesn't have makes the load fail, also over a connection that has just
  // worked.
  EXPECT_EQ(load("news:nobody@tarvo.test", gone), LOAD_FAILED);
}

}  // namespace
