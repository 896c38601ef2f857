// The shared line-protocol engine against scripted peers on loopback:
// whole replies however they arrive, bounded memory for long lines, and
// one set of results for a dropped, silent or cancelled conversation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "core/task.h"
#include "net/line_protocol.h"
#include "net/netio.h"
#include "net/socket_api.h"
#include "support/line_server.h"
#include "support/net_env.h"

namespace {

// Drives the line-protocol engine from a small client task and compares what it reports with what
// a scripted server on loopback did. converse_step pushes one child step at a time, first the open
// and then an exchange per Say; the child writes its outcome into the Conversation through
// pointers, and converse_step reads it when it runs again. The Conversation is a local of the
// test, so it has to outlive the task: run() waits until it is finished and no task is left. The
// fixture then checks that tasks, waits and progress are back to zero.
struct Say {
  std::string command;  // with its CR LF; empty: only read
  LineReplyStyle style = LINE_CODED;
};

// One conversation driven as a client would: open, then each exchange in
// turn, stopping at the first failure.
struct Conversation {
  std::string host;
  std::string login;
  std::vector<Say> says;
  bool keep = false;  // hand the connection to the window at the end
  int32_t open_result = -99;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  uint32_t peer = 0;
  uint16_t port = 0;
  NetBuffer* chain = nullptr;
  size_t next = 0;
  // Holds -99 while no exchange has reported. converse_step puts it back after recording a result,
  // so on an abort any other value is a result that still has to be recorded.
  int32_t step_result = -99;
  std::string last_line;
  std::vector<int32_t> results;
  std::vector<std::string> last_lines;
  std::vector<std::string> body;
  bool finished = false;
  bool aborted = false;
};

// Copies the text into body, because a string_view doesn't own the characters it shows.
bool collect(void* context, std::string_view line) {
  static_cast<Conversation*>(context)->body.emplace_back(line);
  return true;
}

int32_t end_conversation(BrowserWindow* window, Conversation* c) {
  // An empty results list counts as success once the open worked, so a conversation without any
  // Say can still keep its connection.
  bool ok = c->open_result >= 0 && (c->results.empty() || c->results.back() >= 0);
  // The socket ends up with one owner. It is handed to the window, or left alone if the window
  // already holds it, or closed here. Closing a socket that the window holds would leave a dead
  // handle there for the next open.
  if (c->keep && ok) line_keep_connection(window, CONNECTION_FTP, c->socket, c->peer, c->port, c->login);
  else if (!line_connection_holds(window, c->socket) && c->socket != INVALID_SOCKET_HANDLE)
    socket_api.closesocket(c->socket);
  net_buffer_free(c->chain);
  c->chain = nullptr;
  c->finished = true;
  return STEP_DONE;
}

// The value returned is the state of the next call. With two Says the calls are STEP_START, 1, 2
// and 2: state 1 looks at the open, state 2 at the exchange just finished, and the last call ends
// the conversation because next has reached 2.
int32_t converse_step(BrowserWindow* window, int32_t state, void** data) {
  auto* c = static_cast<Conversation*>(*data);
  if (state == STEP_ABORT) {
    c->aborted = true;
    // State 2 won't run after an abort, so the result that the cancelled exchange left is recorded
    // here. No last line goes with it, so last_lines can be one shorter than results.
    if (c->step_result != -99) c->results.push_back(c->step_result);
    c->keep = false;
    return end_conversation(window, c);
  }
  if (state == STEP_START) {
    auto* open = new LineOpen;
    open->host = c->host;
    open->kind = CONNECTION_FTP;
    open->login = c->login;
    // These pointers lead into the Conversation and not to locals, since the open finishes after
    // this call has returned.
    open->result = &c->open_result;
    open->socket = &c->socket;
    open->peer = &c->peer;
    open->peer_port = &c->port;
    task_push(line_open_step, open);
    return 1;
  }
  if (state == 1) {
    if (c->open_result < 0) return end_conversation(window, c);
    // The chain needs a connected socket, so it is made after the open has succeeded. When the
    // open fails, end_conversation gets a null chain.
    c->chain = net_buffer_new(c->socket);
  } else {
    c->results.push_back(c->step_result);
    c->last_lines.push_back(c->last_line);
    c->step_result = -99;
    if (c->results.back() < 0) return end_conversation(window, c);
  }
  if (c->next == c->says.size()) return end_conversation(window, c);
  // next moves on before the exchange runs, so when state 2 comes back it already names the
  // following Say.
  const Say& say = c->says[c->next++];
  auto* x = new LineExchange;
  x->chain = c->chain;
  x->command = say.command;
  x->style = say.style;
  x->result = &c->step_result;
  x->last_line = &c->last_line;
  if (say.style == LINE_DOTTED) {
    x->on_line = collect;
    x->context = c;
  }
  task_push(line_exchange_step, x);
  return 2;
}

class LineProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_test_init(); }
  void SetUp() override {
    saved_timeout_ = prefs.socket_connect_timeout;
    window_ = browser_window_new(WINDOW_KIND_CONTEXT);
  }
  void TearDown() override {
    prefs.socket_connect_timeout = saved_timeout_;
    // These hold for each test of the fixture, failed and cancelled conversations included: a
    // task, wait entry or progress level left behind would disturb the next test.
    EXPECT_FALSE(task_any());
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_EQ(window_->progress_depth, 0);
    browser_window_free(window_);
  }
  std::string host_of(const LineServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }
  // Runs the conversation to its end.
  bool run(Conversation& c, int ms = 20000) {
    task_start(converse_step, static_cast<void*>(&c), window_);
    // finished is set inside the last step, while the task still exists, so the wait also asks for
    // an empty task list before the caller's Conversation may go away.
    return net_run_until([&] { return c.finished && !task_any(); }, ms);
  }
  BrowserWindow* window_ = nullptr;
  int saved_timeout_ = 0;
};

TEST_F(LineProtocol, WholeRepliesHoweverTheyArrive) {
  struct Case {
    const char* script;
    std::vector<Say> says;
    std::vector<int32_t> codes;
    std::vector<std::string> last_lines;
  };
  // The empty first command reads the greeting without sending anything. In line_long the expected
  // last line is "250 " plus LINE_BUFFER_SIZE - 4 characters, so it is exactly LINE_BUFFER_SIZE
  // long.
  const Case cases[] = {
      {"line_multiline", {{""}, {"NOOP\r\n"}}, {220, 200}, {"220 ready", "200 fine"}},
      {"line_split", {{""}, {"NOOP\r\n"}}, {220, 250}, {"220 done", "250 ok"}},
      {"line_long",
       {{""}, {"NOOP\r\n", LINE_SINGLE}},
       {220, 250},
       {"220 after the long line", "250 " + std::string(LINE_BUFFER_SIZE - 4, 'x')}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    LineServer server;
    ASSERT_TRUE(server.start_case(k.script));
    Conversation c;
    c.host = host_of(server);
    c.says = k.says;
    ASSERT_TRUE(run(c));
    EXPECT_EQ(c.open_result, LINE_OPENED);
    EXPECT_EQ(c.results, k.codes);
    EXPECT_EQ(c.last_lines, k.last_lines);
    EXPECT_EQ(server.received(), std::vector<std::string>{"NOOP"});
  }
}

TEST_F(LineProtocol, DottedTextComesLineByLineUnstuffed) {
  LineServer server;
  ASSERT_TRUE(server.start_case("line_dotted"));
  Conversation c;
  c.host = host_of(server);
  // The list takes two exchanges: LIST reads the line with code 215, then an empty command reads
  // the text. A dotted exchange reports 0 instead of a code, and the line with the closing dot
  // doesn't reach body.
  c.says = {{"LIST\r\n", LINE_SINGLE}, {"", LINE_DOTTED}, {"QUIT\r\n", LINE_SINGLE}};
  ASSERT_TRUE(run(c));
  EXPECT_EQ(c.results, (std::vector<int32_t>{215, 0, 205}));
  EXPECT_EQ(c.body, (std::vector<std::string>{"first", ".dotted", "", "last"}));
  EXPECT_EQ(server.received(), (std::vector<std::string>{"LIST", "QUIT"}));
}

TEST_F(LineProtocol, DottedLinesLoseEveryCrAndKeepTheirFirstPart) {
  LineServer server;
  ASSERT_TRUE(server.start_case("line_dotted_ends"));
  Conversation c;
  c.host = host_of(server);
  c.says = {{"LIST\r\n", LINE_SINGLE}, {"", LINE_DOTTED}};
  ASSERT_TRUE(run(c));
  EXPECT_EQ(c.results, (std::vector<int32_t>{215, 0}));
  // "ab" and LINE_BUFFER_SIZE - 2 characters make exactly LINE_BUFFER_SIZE: a longer line is
  // delivered once, cut to its first part, and not in several pieces.
  EXPECT_EQ(c.body, (std::vector<std::string>{"middle", "bare", "ab" + std::string(LINE_BUFFER_SIZE - 2, 'x'), ""}));
}

TEST_F(LineProtocol, FailuresEndTheExchangeWithTheirOwnResult) {
  // Lets the silent peer be given up soon; TearDown puts the old value back.
  prefs.socket_connect_timeout = 1;
  struct Case {
    const char* script;
    int32_t result;
  };
  const Case cases[] = {
      {"line_dropped", LINE_CLOSED},
      {"line_silent", LINE_TIMED_OUT},
      {"line_endless", LINE_TOO_LONG},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    LineServer server;
    ASSERT_TRUE(server.start_case(k.script));
    Conversation c;
    c.host = host_of(server);
    c.says = {{""}};
    ASSERT_TRUE(run(c, 60000));
    EXPECT_EQ(c.results, std::vector<int32_t>{k.result});
  }
}

TEST_F(LineProtocol, NothingListensSoTheOpenFails) {
  int port = 0;
  {
    LineServer gone;
    ASSERT_TRUE(gone.start_case("line_kept"));
    port = gone.port();
  }
  Conversation c;
  c.host = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(run(c));
  EXPECT_EQ(c.open_result, LINE_FAILED);
}

TEST_F(LineProtocol, EscapeAbortsAWaitingExchange) {
  LineServer server;
  ASSERT_TRUE(server.start_case("line_silent"));
  Conversation c;
  c.host = host_of(server);
  c.says = {{"NOOP\r\n"}};
  task_start(converse_step, static_cast<void*>(&c), window_);
  // Cancelling has to hit the exchange and not the open, so this waits until the open has reported
  // and one wait entry is in the table. The expectations after the cancel need no further loop
  // run, as the abort happens within the call.
  ASSERT_TRUE(net_run_until([&] { return wait_table_used() == 1 && c.open_result == LINE_OPENED; }, 10000));
  task_cancel_window(window_);
  EXPECT_TRUE(c.aborted);
  EXPECT_EQ(c.results, std::vector<int32_t>{LINE_ABORTED});
}

TEST_F(LineProtocol, AKeptConnectionServesOnlyTheSameLogin) {
  LineServer server;
  ASSERT_TRUE(server.start_case("line_kept"));
  Conversation first;
  first.host = host_of(server);
  first.login = "anonymous";
  first.keep = true;
  first.says = {{""}, {"NOOP\r\n"}};
  ASSERT_TRUE(run(first));
  ASSERT_EQ(window_->connection->kind, CONNECTION_FTP);

  Conversation again;
  again.host = first.host;
  again.login = "anonymous";
  again.keep = true;
  // This conversation has no Say: the greeting was read by the first one, and a reused connection
  // doesn't send another.
  ASSERT_TRUE(run(again));
  EXPECT_EQ(again.open_result, LINE_REUSED);
  EXPECT_EQ(again.socket, first.socket);

  Conversation other;
  other.host = first.host;
  other.login = "someone else";
  other.says = {{""}};
  ASSERT_TRUE(run(other));
  EXPECT_EQ(other.open_result, LINE_OPENED);
  EXPECT_EQ(other.results, std::vector<int32_t>{220});
  EXPECT_TRUE(net_run_until([&] { return server.connections() == 2; }, 5000));
  EXPECT_EQ(window_->connection->kind, CONNECTION_NONE);
}

TEST_F(LineProtocol, ADroppedKeptConnectionIsOpenedAgain) {
  LineServer server;
  ASSERT_TRUE(server.start_case("line_dropped"));
  Conversation first;
  first.host = host_of(server);
  // With no Say the greeting stays unread and the open alone counts as success, so the connection
  // is kept.
  first.keep = true;
  ASSERT_TRUE(run(first));
  ASSERT_EQ(window_->connection->kind, CONNECTION_FTP);
  // The server closes right after its greeting.
  ASSERT_TRUE(net_run_until([&] { return server.connections() == 1; }, 5000));
  Conversation again;
  again.host = first.host;
  again.says = {{""}};
  // Without this wait the open could run before the server's close has arrived and still take the
  // kept connection for usable.
  ASSERT_TRUE(net_run_until([&] { return connection_alive(window_->connection->socket) != 0; }, 5000));
  ASSERT_TRUE(run(again));
  EXPECT_EQ(again.open_result, LINE_OPENED);
  EXPECT_EQ(server.connections(), 2);
}

TEST(LineText, CodesAndUnsafeTexts) {
  EXPECT_EQ(line_reply_code("220 ready"), 220);
  EXPECT_EQ(line_reply_code("no number"), 0);
  // Fourteen digits stop at nine, so the code still fits an int32_t.
  EXPECT_EQ(line_reply_code("99999999999999"), 999999999);
  EXPECT_FALSE(line_unsafe_text("/pub/a b.txt"));
  // The length 3 is needed for the last text, as a string made from a plain literal would end at
  // its NUL.
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_TRUE(line_unsafe_text(bad));
  const std::pair<const char*, const char*> fine[] = {{"/a%20b", "/a b"}, {"u%40x", "u@x"}, {"%", "%"}, {"", ""}};
  for (auto [escaped, plain] : fine) {
    std::string text = escaped;
    EXPECT_TRUE(line_text_from_url(text)) << escaped;
    EXPECT_EQ(text, plain);
  }
  // "%W0" is a NUL too under the lenient hex rule of unescaping.
  for (const char* bad : {"/a%0D%0Ab", "a%0a", "a%00b", "a%W0b", "%00"}) {
    std::string text = bad;
    EXPECT_FALSE(line_text_from_url(text)) << bad;
  }
}

}  // namespace
