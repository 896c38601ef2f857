#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/task.h"
#include "ext/dde.h"
#include "ext/dde_args.h"
#include "html/document.h"
#include "platform/dde_bus.h"
#include "platform/loop.h"
#include "shell/startup.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

TEST(DdeArgs, ListsSplitAsClientsWriteThem) {
  struct Case {
    const char* item;
    bool ok;
    std::vector<std::string> args;
  } cases[] = {
      {R"("http://a/",,0,0)", true, {"http://a/", "", "0", "0"}},
      {R"("a,b \"c\"", 12)", true, {"a,b \"c\"", "12"}},
      {R"(  "x"  ,  7  )", true, {"x", "7"}},
      {R"("back\slash")", true, {"back\\slash"}},
      {R"("open)", false, {}},
      {R"("a"b,1)", false, {}},
      {"", true, {}},
      {",", true, {"", ""}},
  };
  for (const Case& c : cases) {
    auto got = dde_split_args(c.item);
    ASSERT_EQ(bool(got), c.ok) << c.item;
    if (!got) continue;
    std::vector<std::string> texts;
    for (auto& a : *got) texts.push_back(a.text);
    EXPECT_EQ(texts, c.args) << c.item;
  }
}

TEST(DdeArgs, KindsAndMissingArguments) {
  struct Case {
    const char* item;
    const char* pattern;
    bool ok;
    int64_t first_number;
  } cases[] = {
      {R"("u",0x10)", "sn", true, 16},
      {R"("u",010)", "sn", true, 8},
      {R"("u",)", "sn", true, 0},
      {R"("u",-1)", "sn", true, -1},
      {R"("u",0xFFFFFFFF)", "sn", true, -1},
      {R"("u","5")", "sn", false, 0},   // a quoted number
      {R"(u,5)", "sn", false, 0},       // an unquoted string
      {R"("u",5abc)", "sn", false, 0},  // not a number
      {R"("u")", "snss", true, 0},      // missing trailing arguments
      {"", "N", false, 0},              // a required one missing
      {R"("u",99999999999999999999)", "sn", true, -1},
  };
  for (const Case& c : cases) {
    auto got = dde_read_args(c.item, c.pattern);
    ASSERT_EQ(bool(got), c.ok) << c.item;
    if (got && !got->numbers.empty()) {
      EXPECT_EQ(got->numbers[0], c.first_number) << c.item;
    }
  }
}

TEST(DdeArgs, QuotingRoundTrips) {
  std::string text = "say \"hi\", then go";
  auto back = dde_split_args(dde_quote(text));
  ASSERT_TRUE(back && back->size() == 1);
  EXPECT_EQ((*back)[0].text, text);
  EXPECT_EQ(dde_quote(""), "\"\"");
}

// Runs a client program while the browser's loop and its loads keep
// running; returns its exit status and standard output.
struct Ran {
  int status = -1;
  std::string out;
};
Ran run_client(std::vector<std::string> argv) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fd[1], 1);
    close(pipe_fd[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fd[1]);
  fcntl(pipe_fd[0], F_SETFL, O_NONBLOCK);
  Ran ran;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) ran.out.append(buf, size_t(n));
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) ran.out.append(buf, size_t(n));
      ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    platform_pump();
    task_run_one_step();
    usleep(2000);
  }
  close(pipe_fd[0]);
  return ran;
}

std::vector<std::string> gdbus_request(const std::string& topic, const std::string& item) {
  return {"gdbus",    "call", "--session", "--dest", dde_bus_name(DDE_SERVICE), "--object-path", "/org/tarvo/dde",
          "--method", "org.tarvo.dde.Service.Request", topic, item};
}

std::vector<std::string> tarvo_dde(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(TARVO_BIN_DIR) + "/tarvo-dde");
  return args;
}

class DdeService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
  }
  static void TearDownTestSuite() { stop_runtime(); }
  int document_windows() {
    int n = 0;
    for (BrowserWindow* w = window_list; w; w = w->next) n += w->kind == WINDOW_KIND_DOCUMENT;
    return n;
  }
  void wait_loads() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (task_any() && std::chrono::steady_clock::now() < deadline) {
      platform_pump();
      task_run_one_step();
    }
  }
};

TEST_F(DdeService, RequestsInProcessReplyAsWritten) {
  struct Case {
    const char* topic;
    const char* item;
    bool replied;
    std::string reply;
  } cases[] = {
      {"WWW_ParseAnchor", R"("http://h/a/b.html","../c.html")", true, std::string("\"http://h/c.html\"") + '\0'},
      {"WWW_QueryVersion", "2,0", true, std::string("1,0,\"") + user_agent + "\"" + '\0'},
      {"WWW_QueryVersion", "0,5", true, std::string("0,9,\"") + user_agent + "\"" + '\0'},
      {"WWW_OpenURL", R"("nosuch://x/",,0,0,,,,)", true, dde_int_reply(DDE_REPLY_NO_SCHEME)},
      {"WWW_Activate", "424242,0", true, dde_int_reply(0)},
      {"WWW_GetWindowInfo", "-7", false, ""},
      {"WWW_ParseAnchor", R"("unbalanced)", false, ""},
      {"WWW_NoSuchVerb", "", false, ""},
  };
  for (const Case& c : cases) {
    std::string reply;
    EXPECT_EQ(dde_request(c.topic, c.item, reply), c.replied) << c.topic << " " << c.item;
    if (c.replied) {
      EXPECT_EQ(reply, c.reply) << c.topic << " " << c.item;
    }
  }
}

TEST_F(DdeService, HostileItemsGetClearReplies) {
  std::string reply;
  std::string huge(1 << 20, 'x');
  EXPECT_FALSE(dde_request(huge, "", reply));
  EXPECT_FALSE(dde_request("WWW_ParseAnchor", "\"" + huge, reply));
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "1,";
  EXPECT_TRUE(dde_request("WWW_Activate", many, reply));
  // A NUL ends the item, here inside an open string.
  EXPECT_FALSE(dde_request("WWW_ParseAnchor", std::string("\"http://a/\0b\",\"c\"", 17), reply));
  Ran r = run_client(gdbus_request("WWW_ParseAnchor", "\"" + std::string(100000, 'q')));
  EXPECT_NE(r.status, 0);
  Ran junk = run_client(tarvo_dde({"request", "garbage\x01\x02", "\"\"\"\""}));
  EXPECT_EQ(junk.status, 1);
}

TEST_F(DdeService, OpenUrlFromTwoClientsShowsThePage) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(std::string(TARVO_SOURCE_DIR) + "/tests/ext/site"));
  std::string url = nginx.url("/index.html");
  int before = document_windows();

  // gdbus opens a new window (id 0), no result service: −2.
  Ran opened = run_client(gdbus_request("WWW_OpenURL", dde_quote(url) + ",,0,0,,,,"));
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_NE(opened.out.find("[byte 0xfe, 0xff, 0xff, 0xff]"), std::string::npos) << opened.out;
  wait_loads();
  ASSERT_EQ(document_windows(), before + 1);

  Ran listed = run_client(tarvo_dde({"request", "WWW_ListWindows", ""}));
  ASSERT_EQ(listed.status, 0);
  BrowserWindow* shown = nullptr;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && w->current_document && w->current_document->url == url) shown = w;
  ASSERT_TRUE(shown);
  EXPECT_NE(listed.out.find(std::to_string(shown->window_serial)), std::string::npos) << listed.out;

  std::string id = std::to_string(shown->window_serial);
  Ran info = run_client(tarvo_dde({"request", "WWW_GetWindowInfo", id}));
  EXPECT_EQ(info.out, dde_quote(url) + "," + dde_quote("Kiosk \"front\" page") + "\n");

  // tarvo-dde reloads it into the same window: the reply is its transaction.
  Ran again = run_client(tarvo_dde({"request", "WWW_OpenURL", dde_quote(url) + ",," + id + ",1,,,,"}));
  ASSERT_EQ(again.status, 0);
  EXPECT_GT(std::stol(again.out), 0);
  wait_loads();
  EXPECT_EQ(document_windows(), before + 1);

  Ran activated = run_client(tarvo_dde({"request", "WWW_Activate", id + ",0"}));
  EXPECT_EQ(activated.out, id + "\n");
  Ran known = run_client(tarvo_dde({"connect", "WWW_OpenURL"}));
  EXPECT_EQ(known.out, "1\n");
}

}  // namespace
