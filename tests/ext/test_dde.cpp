/*
 * Exercises the browser's request service over the session bus, from the argument parser up to
 * whole programs talking to each other. For the fixtures the browser runs inside this process, so
 * a test that waits must keep calling platform_pump and task_run_one_step; a blocking wait would
 * leave the client without its answer. run_client, Child and the pump helpers do that with
 * deadlines. Each fixture suite starts one runtime, and its tests share the windows and
 * registrations left by earlier ones, so their order matters. The last test instead starts the
 * browser as a program of its own.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/task.h"
#include "ext/dde.h"
#include "ext/dde_args.h"
#include "ext/dde_state.h"
#include "html/document.h"
#include "load/mime_viewer.h"
#include "load/protocol.h"
#include "load/temp_files.h"
#include "nav/load_manager.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "resources/strings.h"
#include "core/runtime.h"
#include "platform/dde_bus.h"
#include "platform/loop.h"
#include "shell/startup.h"
#include "support/nginx.h"
#include "support/script_server.h"
#include "support/platform_env.h"

namespace {

// Commas inside quotes are text and an escaped quote loses its backslash, while a backslash before
// another character stays. An empty item has no arguments, but a lone comma has two empty ones.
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

// In the patterns s takes a quoted text and n a bare number that may be missing and then reads as
// 0; N must be present. Numbers follow the C prefixes, so 010 is 8, and 0xFFFFFFFF comes back as
// -1, as it would in 32 bits.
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

// The inner quotes and the comma would break the text apart if dde_quote did not protect them, so
// getting exactly one argument back is the real check.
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
  // Stays -1 when the program could not be started, ended by a signal or ran past the deadline.
  int status = -1;
  std::string out;
};
// Starts argv with its standard output on a pipe whose end (non-blocking)
// lands in *out; the child's id, or -1.
pid_t spawn_with_output(std::vector<std::string> argv, int* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffers copied from the
    // test process, and 127 is the shell's number for a command not found.
    _exit(127);
  }
  // The parent's copy of the write end must go, failed fork or not, or the pipe would never reach
  // its end.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  // Lets the read loops return when nothing is there, so that they do not hold up the browser.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  *out = fds[0];
  return pid;
}

// Each round empties the pipe, looks for the child's end and then lets the browser work. Reading
// as it goes keeps a talkative client from blocking on a full pipe, and the pumping is what gets
// its request answered.
Ran run_client(std::vector<std::string> argv) {
  int pipe_fd[2] = {-1, -1};
  pid_t pid = spawn_with_output(std::move(argv), &pipe_fd[0]);
  if (pid < 0) return {};
  Ran ran;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) ran.out.append(buf, size_t(n));
    int st;
    // The child may have written between the last read and its end, so the pipe is emptied once
    // more.
    if (waitpid(pid, &st, WNOHANG) == pid) {
      while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) ran.out.append(buf, size_t(n));
      ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // A killed child still has to be collected; status stays -1.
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

// gdbus reads its arguments as typed values: an item that is itself a
// valid one (a quoted string) goes inside single quotes.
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
  // Called once per test suite, so DdeNotifications, which inherits it, gets a second runtime
  // after this suite's has been stopped.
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
  // Gives up quietly after 60 seconds, so the checks after it must show whether the load really
  // ended.
  void wait_loads() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (task_any() && std::chrono::steady_clock::now() < deadline) {
      platform_pump();
      task_run_one_step();
    }
  }
};

// Calls dde_request directly, with no bus between. Some rows count on no window being open yet, so
// this test has to come before those that open one.
TEST_F(DdeService, RequestsInProcessReplyAsWritten) {
  struct Case {
    const char* topic;
    const char* item;
    // False means no reply at all, which is not the same as a reply holding 0.
    bool replied;
    // Text replies carry their closing NUL as part of the data, which is why the rows append one
    // by hand.
    std::string reply;
  } cases[] = {
      {"WWW_ParseAnchor", R"("http://h/a/b.html","../c.html")", true, std::string("\"http://h/c.html\"") + '\0'},
      {"WWW_QueryVersion", "2,0", true, std::string("1,0,\"") + user_agent + "\"" + '\0'},
      {"WWW_QueryVersion", "0,5", true, std::string("0,9,\"") + user_agent + "\"" + '\0'},
      {"WWW_OpenURL", R"("nosuch://x/",,0,0,,,,)", true, dde_int_reply(DDE_REPLY_NO_SCHEME)},
      {"WWW_Activate", "424242,0", true, dde_int_reply(0)},
      // No window yet: none is active (no reply), an id names none (0).
      {"WWW_OpenURL", R"("http://127.0.0.1:1/",,-1,0,,,,)", false, ""},
      {"WWW_OpenURL", R"("http://127.0.0.1:1/",,-7,0,,,,)", true, dde_int_reply(0)},
      {"WWW_OpenURL", R"("http://127.0.0.1:1/",,424242,0,,,,"Results")", true, dde_int_reply(0)},
      {"WWW_OpenURL", R"("",,0,0,,,,)", true, dde_int_reply(DDE_REPLY_NO_SCHEME)},
      {"WWW_OpenURL", R"(0,,0,0,,,,)", false, ""},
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
  // Ten thousand commas make 10001 arguments, far more than the two the other rows give; the call
  // must still reply.
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "1,";
  EXPECT_TRUE(dde_request("WWW_Activate", many, reply));
  // A NUL ends the item, here inside an open string.
  EXPECT_FALSE(dde_request("WWW_ParseAnchor", std::string("\"http://a/\0b\",\"c\"", 17), reply));
  // 100000 characters still fit in one program argument on Linux (128 KiB), so the item gets as
  // far as the client.
  Ran r = run_client(gdbus_request("WWW_ParseAnchor", "\"" + std::string(100000, 'q')));
  EXPECT_NE(r.status, 0);
  Ran junk = run_client(tarvo_dde({"request", "garbage\x01\x02", "\"\"\"\""}));
  // Exactly 1, the client's own refusal: 127 would mean it never started and -1 that it crashed.
  EXPECT_EQ(junk.status, 1);
}

TEST_F(DdeService, OpenUrlFromTwoClientsShowsThePage) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(std::string(TARVO_SOURCE_DIR) + "/tests/ext/site"));
  std::string url = nginx.url("/index.html");
  // Earlier tests may have left windows, so the checks count from here.
  int before = document_windows();

  // gdbus opens a new window (id 0), no result service: −2.
  Ran opened = run_client(gdbus_request("WWW_OpenURL", dde_quote(url) + ",,0,0,,,,"));
  ASSERT_EQ(opened.status, 0) << opened.out;
  // gdbus prints the reply byte by byte: -2 as a 32-bit number, low byte first, is fe ff ff ff.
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
  // The title holds quotes, so this also shows that the service escapes them.
  EXPECT_EQ(info.out, dde_quote(url) + "," + dde_quote("Kiosk \"front\" page") + "\n");

  // tarvo-dde reloads it into the same window: the reply is its transaction.
  Ran again = run_client(tarvo_dde({"request", "WWW_OpenURL", dde_quote(url) + ",," + id + ",1,,,,"}));
  ASSERT_EQ(again.status, 0);
  EXPECT_GT(std::stol(again.out), 0);
  wait_loads();
  // No new window: the load went into the one named by id.
  EXPECT_EQ(document_windows(), before + 1);

  Ran activated = run_client(tarvo_dde({"request", "WWW_Activate", id + ",0"}));
  EXPECT_EQ(activated.out, id + "\n");
  Ran known = run_client(tarvo_dde({"connect", "WWW_OpenURL"}));
  EXPECT_EQ(known.out, "1\n");
}


// A program that keeps running beside the browser: a listener standing in
// for a client the browser notifies.
class Child {
 public:
  bool start(std::vector<std::string> argv) {
    pid_ = spawn_with_output(std::move(argv), &fd_);
    return pid_ > 0;
  }
  // Runs the browser's loop until `text` shows in the output.
  bool wait_for(const std::string& text, int seconds = 120) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Searches all output since the start, so a text that came earlier counts at once; the caller
    // must wait for something that tells messages apart, such as a transaction number.
    while (out().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      platform_pump();
      task_run_one_step();
      usleep(2000);
    }
    return true;
  }
  // Takes in whatever the pipe holds now and returns everything collected so far, so calling it
  // again can give a longer text.
  const std::string& out() {
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) out_.append(buf, size_t(n));
    return out_;
  }
  ~Child() {
    // Without this check a child that never started would pass -1 to kill, which signals every
    // process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

bool pump_until(const std::function<bool()>& done, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform_pump();
    task_run_one_step();
    usleep(2000);
  }
  return true;
}

// For checks that something does not happen: there is no event to wait for, so the browser just
// gets time to do it.
void pump_for(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    platform_pump();
    task_run_one_step();
    usleep(2000);
  }
}

// The Python listener, on the bus name of `service`, answering requests
// of the topics given ("TOPIC=N").
bool start_listener(Child& child, const std::string& service, std::vector<std::string> replies = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(TARVO_SOURCE_DIR) + "/tests/ext/dde_listener.py",
                                   dde_bus_name(service)};
  argv.insert(argv.end(), replies.begin(), replies.end());
  // Waiting for "listening" keeps the browser from writing to a name that nobody owns yet.
  return child.start(argv) && child.wait_for("listening");
}

std::string request(const std::string& topic, const std::string& item, bool* replied = nullptr) {
  std::string reply;
  bool ok = dde_request(topic, item, reply);
  // Tells a missing reply from an empty one, as both can give an empty string.
  if (replied) *replied = ok;
  return reply;
}

int32_t reply_number(const std::string& reply) {
  // 0 stands for no usable reply, so a caller's ASSERT_GT fails where it was expecting a
  // transaction.
  if (reply.size() != 4) return 0;
  uint32_t u = 0;
  // Low byte first: FE FF FF FF is built from the last byte down to 0xFFFFFFFE, which is -2.
  for (int i = 3; i >= 0; --i) u = (u << 8) | uint8_t(reply[size_t(i)]);
  return int32_t(u);
}

// A folder of the test's own, removed with whatever is left in it.
struct Folder {
  std::string path;
  Folder() {
    char dir[] = "/tmp/dde_test.XXXXXX";
    // mkdtemp writes the final name over the X's. On failure path stays empty; otherwise it ends
    // in a slash, so callers can add file names directly.
    if (mkdtemp(dir)) path = std::string(dir) + "/";
  }
  ~Folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

class DdeNotifications : public DdeService {
 protected:
  void SetUp() override { ASSERT_TRUE(nginx.start(std::string(TARVO_SOURCE_DIR) + "/tests/ext/site")); }
  // A document window on the front page, opened as a client would.
  BrowserWindow* open_front_page() {
    // Id 0 asks for a new window. With no result service named, the reply is a fixed number and
    // not a transaction.
    EXPECT_EQ(request("WWW_OpenURL", dde_quote(nginx.url("/index.html")) + ",,0,0,,,,"),
              dde_int_reply(DDE_REPLY_NO_RESULT));
    wait_loads();
    for (BrowserWindow* w = window_list; w; w = w->next)
      if (w->kind == WINDOW_KIND_DOCUMENT) return w;
    return nullptr;
  }
  NginxServer nginx;
};

// The rows are one sequence, not separate cases: a second registration is refused only because the
// one before it stands, and a removal works only once. Moving a row changes what the rows after it
// see.
TEST_F(DdeService, RegistrationsReplyAsWritten) {
  struct Case {
    const char* topic;
    const char* item;
    bool replied;
    // A protocol registration answers with its number in the upper half: 1 << 16 for the first and
    // 2 << 16 for the second one granted, the refused one between them taking none.
    std::string reply;
  } cases[] = {
      {"WWW_RegisterURLEcho", R"("Echo")", true, dde_int_reply(1)},
      {"WWW_RegisterURLEcho", R"("Echo")", false, ""},  // already registered
      {"WWW_UnRegisterURLEcho", R"("Echo")", true, dde_int_reply(1)},
      {"WWW_UnRegisterURLEcho", R"("Echo")", false, ""},
      {"WWW_RegisterURLEcho", "", false, ""},
      {"WWW_RegisterAppClose", R"("Watcher")", true, dde_int_reply(1)},
      {"WWW_RegisterAppClose", R"("Watcher")", false, ""},
      {"WWW_RegisterWindowClose", R"("Watcher",424242)", false, ""},  // no such window
      {"WWW_RegisterWindowClose", R"("Watcher",-7)", false, ""},
      {"WWW_RegisterProtocol", R"("Handler","kioskapp")", true, dde_int_reply(1 << 16)},
      {"WWW_RegisterProtocol", R"("Other","KIOSKAPP")", false, ""},  // the scheme is taken
      {"WWW_RegisterProtocol", R"("Handler","kioskapp2")", true, dde_int_reply(2 << 16)},
      {"WWW_UnRegisterProtocol", R"("Handler","kioskapp2")", true, ""},
      {"WWW_RegisterViewer", R"("Viewer","application/x-kiosk-test",0)", true, dde_int_reply(1)},
      {"WWW_RegisterViewer", R"("Viewer2","application/x-kiosk-test",0)", false, ""},
      {"WWW_UnRegisterViewer", R"("Viewer","application/x-kiosk-test")", true, ""},
      {"WWW_QueryVersion", R"(1,0,"Echo")", true, std::string("1,0,\"") + user_agent + "\"" + '\0'},
      {"WWW_CancelTransaction", "999", true, dde_int_reply(0)},
      {"WWW_CancelTransaction", "", false, ""},
      {"WWW_BeginProgress", R"(999,"working")", true, dde_int_reply(1)},
      {"WWW_EndProgress", "999", true, dde_int_reply(1)},
      {"WWW_RegisterDone", "999", true, ""},
      {"WWW_OpenURLResult", "999,1", true, ""},
      {"WWW_GetHTTPHead", R"("ftp://127.0.0.1/","Res")", true, dde_int_reply(DDE_REPLY_NO_SCHEME)},
      {"WWW_ShowFile", R"("/tmp/x.zzz","application/x-nobody-has-this",0,"","")", true, dde_int_reply(-1)},
      {"WWW_ShowFile", R"("relative/x.html","",0,"","")", false, ""},
  };
  for (const Case& c : cases) {
    bool replied = false;
    std::string reply = request(c.topic, c.item, &replied);
    EXPECT_EQ(replied, c.replied) << c.topic << " " << c.item;
    if (c.replied) {
      EXPECT_EQ(reply, c.reply) << c.topic << " " << c.item;
    }
  }
  // The protocol registration added a scheme and its going took it away.
  EXPECT_EQ(find_protocol_by_scheme("kioskapp2"), nullptr);
  // Still there, since only kioskapp2 was taken away.
  EXPECT_NE(find_protocol_by_scheme("kioskapp"), nullptr);

  // A thousand programs register and go again.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(request("WWW_RegisterURLEcho", dde_quote("Many" + std::to_string(i))), dde_int_reply(1));
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(request("WWW_UnRegisterURLEcho", dde_quote("Many" + std::to_string(i))), dde_int_reply(1));
}

TEST_F(DdeNotifications, UrlEchoAfterEachNavigationLongOnesThroughAFile) {
  Child echo;
  ASSERT_TRUE(start_listener(echo, "Echo"));
  Ran registered = run_client(gdbus_request("WWW_RegisterURLEcho", "'\"Echo\"'"));
  ASSERT_EQ(registered.status, 0);
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  std::string url = nginx.url("/index.html");
  std::string id = std::to_string(w->window_serial);
  EXPECT_TRUE(echo.wait_for("poke WWW_URLEcho " + dde_quote(url) + ",\"text/html\"," + id + ",\"\"")) << echo.out();

  // A client that reads files gets a long address through one of ours.
  request("WWW_QueryVersion", "1,0,\"Echo\"");
  std::string long_url = url + "?" + std::string(300, 'q');
  navigate(w, long_url.c_str());
  wait_loads();
  ASSERT_TRUE(echo.wait_for("file " + dde_quote(long_url))) << echo.out();
  // The caret marks a file name in place of the arguments. "poke WWW_URLEcho ^" has 18 characters,
  // so the name runs from at + 18 to the end of the line.
  size_t at = echo.out().find("poke WWW_URLEcho ^");
  ASSERT_NE(at, std::string::npos);
  std::string path = echo.out().substr(at + 18, echo.out().find('\n', at) - at - 18);
  EXPECT_EQ(path.rfind(temp_directory() + "A", 0), 0u) << path;
  // Whoever reads it last, it does not stay.
  EXPECT_TRUE(pump_until([&] { return !file_exists(path); }));
}

TEST_F(DdeNotifications, OpenUrlResultsReachTheResultService) {
  Child results;
  ASSERT_TRUE(start_listener(results, "Results"));
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  std::string id = std::to_string(w->window_serial);
  // Into an existing window: the reply and the result carry the transaction.
  Ran opened = run_client(tarvo_dde({"request", "WWW_OpenURL", dde_quote(nginx.url("/index.html")) + ",," + id +
                                                                   ",1,,,,\"Results\""}));
  ASSERT_EQ(opened.status, 0);
  std::string transaction = opened.out.substr(0, opened.out.find('\n'));
  wait_loads();
  EXPECT_TRUE(results.wait_for("poke WWW_OpenURLResult " + transaction + "," + id)) << results.out();

  // The page it already shows: shown again from memory, still a result.
  int32_t again = reply_number(request("WWW_OpenURL", dde_quote(nginx.url("/index.html")) + ",," + id + ",0,,,,\"Results\""));
  // 0 or less would mean no transaction was given, and waiting for its result would only time out.
  ASSERT_GT(again, 0);
  EXPECT_TRUE(results.wait_for("poke WWW_OpenURLResult " + std::to_string(again) + "," + id)) << results.out();

  // A window still busy with another load: that load ends under its own
  // name, the new transaction waits for its page.
  ScriptServer slow;
  ASSERT_TRUE(slow.start_case("endless_page"));
  navigate(w, slow.url("/").c_str());
  pump_for(1);
  int32_t busy = reply_number(request("WWW_OpenURL", dde_quote(nginx.url("/index.html")) + ",," + id + ",1,,,,\"Results\""));
  ASSERT_GT(busy, 0);
  // The new transaction must survive the end of the load it replaces.
  EXPECT_NE(dde_registration_of_transaction(busy), nullptr);
  wait_loads();
  EXPECT_TRUE(results.wait_for("poke WWW_OpenURLResult " + std::to_string(busy) + "," + id)) << results.out();

  // A new window on an address nobody answers: a failure, never an id,
  // and the window goes again.
  int before = document_windows();
  std::string reply = request("WWW_OpenURL", "\"http://127.0.0.1:1/\",,0,0,,,,\"Results\"");
  ASSERT_EQ(reply.size(), 4u);
  // The transaction is in the low 16 bits: the bytes 05 00 make 5 | 0 << 8 = 5. The upper half is
  // left out of the number the client is told.
  std::string failed = std::to_string(int32_t(uint8_t(reply[0]) | uint8_t(reply[1]) << 8));
  // The comma and minus sign match any failure number, but no window id.
  ASSERT_TRUE(results.wait_for("poke WWW_OpenURLResult " + failed + ",-")) << results.out();
  wait_loads();
  // Closing the window may take a few more rounds of the loop, so it runs on before the count.
  pump_for(1);
  EXPECT_EQ(document_windows(), before);
}

TEST_F(DdeNotifications, ProtocolHandlerGetsItsSchemeAndAnswers) {
  Child handler, results;
  // The listener answers WWW_OpenURL with 77, which becomes the handler's own number for the
  // request.
  ASSERT_TRUE(start_listener(handler, "Handler", {"WWW_OpenURL=77"}));
  ASSERT_TRUE(start_listener(results, "Results"));
  Ran registered = run_client(gdbus_request("WWW_RegisterProtocol", "'\"Handler\",\"kioskapp\"'"));
  ASSERT_EQ(registered.status, 0) << registered.out;
  EXPECT_NE(registered.out.find("0x00, 0x00, 0x01, 0x00"), std::string::npos) << registered.out;

  // A link of that scheme in a window goes to the program.
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  navigate(w, "kioskapp://item/1");
  EXPECT_TRUE(handler.wait_for("request WWW_OpenURL \"kioskapp://item/1\",\"\"," + std::to_string(w->window_serial) +
                               ",0,\"\",\"\",\"VANTOR\",\"VANTOR\""))
      << handler.out();
  wait_loads();

  // A client's request is handed on; the handler's result comes back to it.
  std::string reply = request("WWW_OpenURL", "\"kioskapp://item/2\",,0,0,,,,\"Results\"");
  ASSERT_EQ(reply.size(), 4u);
  int32_t transaction = int32_t(uint8_t(reply[0]) | uint8_t(reply[1]) << 8);
  ASSERT_GT(transaction, 0);
  ASSERT_TRUE(handler.wait_for("\"kioskapp://item/2\""));
  pump_for(1);  // the handler's answer (77) arrives
  // 77 is the handler's number, not the client's. The browser has to match it to the request it
  // passed on and report under the client's transaction, with the same result 1.
  Ran answered = run_client(tarvo_dde({"poke", "WWW_OpenURLResult", "77,1"}));
  EXPECT_EQ(answered.status, 0);
  EXPECT_TRUE(results.wait_for("poke WWW_OpenURLResult " + std::to_string(transaction) + ",1")) << results.out();

  request("WWW_UnRegisterProtocol", "\"Handler\",\"kioskapp\"");
  // With the handler gone the scheme is unknown again.
  EXPECT_EQ(request("WWW_OpenURL", "\"kioskapp://item/3\",,0,0,,,,"), dde_int_reply(DDE_REPLY_NO_SCHEME));
}

TEST_F(DdeNotifications, RegisteredViewerIsAskedThenGetsTheWrittenFile) {
  Folder folder;
  const std::string& dir = folder.path;
  std::string wanted = dir + "for-the-viewer.pdf";
  struct Case {
    // What the listener answers, by topic; s: goes before a text reply, while a bare number stands
    // alone.
    std::vector<std::string> replies;
    std::string file;  // where the document is written; empty: one of ours
    bool written;
  } cases[] = {
      {{}, "", true},
      {{"WWW_QueryViewer=s:" + dde_quote(wanted)}, wanted, true},
      // A file in the program's own folder is never taken from a peer.
      {{"WWW_QueryViewer=s:" + dde_quote(platform_config_dir() + "planted.pdf")}, "", true},
      // It showed the document itself: nothing is written.
      {{"WWW_ViewDocCache=1"}, "", false},
  };
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  std::string id = std::to_string(w->window_serial);
  std::string url = nginx.url("/leaflet.pdf");
  for (const Case& c : cases) {
    // Lives for one case only: leaving the loop body kills it, so the next case can take the bus
    // name.
    Child viewer;
    ASSERT_TRUE(start_listener(viewer, "Viewer", c.replies));
    ASSERT_EQ(request("WWW_RegisterViewer", "\"Viewer\",\"application/pdf\",0"), dde_int_reply(1));
    // Reloading makes each case fetch the document anew, though the window has been sent there
    // before.
    navigate(w, url.c_str(), NavigateOptions{.reload = true});
    wait_loads();
    EXPECT_TRUE(viewer.wait_for("request WWW_ViewDocCache " + dde_quote(url) + "," + id)) << viewer.out();
    if (!c.written) {
      // The viewer has been asked; a second more shows that no file follows.
      pump_for(1);
      EXPECT_EQ(viewer.out().find("WWW_ViewDocFile"), std::string::npos) << viewer.out();
    } else {
      EXPECT_TRUE(viewer.wait_for("request WWW_QueryViewer " + dde_quote(url) + ",\"application/pdf\""));
      ASSERT_TRUE(viewer.wait_for("poke WWW_ViewDocFile ")) << viewer.out();
      std::string line = viewer.out().substr(viewer.out().find("poke WWW_ViewDocFile "));
      line = line.substr(0, line.find('\n'));
      // "poke WWW_ViewDocFile " is 5 + 15 + 1 = 21 characters; the rest is the argument list:
      // file, address, type and window.
      auto args = dde_split_args(line.substr(21));
      ASSERT_TRUE(args && args->size() == 4) << line;
      if (!c.file.empty()) {
        EXPECT_EQ((*args)[0].text, c.file);
      } else {
        EXPECT_EQ((*args)[0].text.rfind(temp_directory(), 0), 0u) << line;
      }
      std::string written;
      ASSERT_TRUE(file_read_all((*args)[0].text, written));
      EXPECT_EQ(written.rfind("%PDF-1.4", 0), 0u);
      EXPECT_EQ((*args)[1].text, url);
      EXPECT_EQ((*args)[2].text, "application/pdf");
      EXPECT_EQ((*args)[3].text, id);
    }
    EXPECT_FALSE(file_exists(platform_config_dir() + "planted.pdf"));
    // The type takes one viewer at a time, so the next case could not register while this one
    // stood.
    request("WWW_UnRegisterViewer", "\"Viewer\",\"application/pdf\"");
  }
  file_delete(wanted);
}

TEST_F(DdeNotifications, CancelReplyToProgressStopsASlowLoad) {
  ScriptServer slow;
  ASSERT_TRUE(slow.start_case("endless_page"));
  Child progress;
  // 1 in answer to a progress question tells the browser to stop.
  ASSERT_TRUE(start_listener(progress, "Progress", {"WWW_MakingProgress=1"}));
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  std::string id = std::to_string(w->window_serial);
  int32_t t = reply_number(request("WWW_OpenURL", dde_quote(slow.url("/")) + ",," + id + ",0,,,\"Progress\",\"Progress\""));
  ASSERT_GT(t, 0);
  // These waits look for the transaction number anywhere in the output, so they prove that each
  // message came, not in which order.
  ASSERT_TRUE(progress.wait_for("poke WWW_BeginProgress " + std::to_string(t) + ",")) << progress.out();
  ASSERT_TRUE(progress.wait_for("poke WWW_SetProgressRange " + std::to_string(t) + ",100")) << progress.out();
  ASSERT_TRUE(progress.wait_for("request WWW_MakingProgress " + std::to_string(t) + ",")) << progress.out();
  ASSERT_TRUE(progress.wait_for("poke WWW_EndProgress " + std::to_string(t))) << progress.out();
  // Stopped on the client's word: the result says so.
  EXPECT_TRUE(progress.wait_for("poke WWW_OpenURLResult " + std::to_string(t) + ",-16")) << progress.out();
  wait_loads();
  EXPECT_FALSE(task_any());

  // The same through WWW_CancelTransaction.
  Child results;
  ASSERT_TRUE(start_listener(results, "Results"));
  int32_t u = reply_number(request("WWW_OpenURL", dde_quote(slow.url("/")) + ",," + id + ",0,,,,\"Results\""));
  ASSERT_GT(u, 0);
  // Gives the load time to start, so that a running one is cancelled.
  pump_for(1);
  // 1 means a load was found and stopped; an unknown transaction gets 0.
  EXPECT_EQ(run_client(tarvo_dde({"request", "WWW_CancelTransaction", std::to_string(u)})).out, "1\n");
  EXPECT_TRUE(results.wait_for("poke WWW_OpenURLResult " + std::to_string(u) + ",-16")) << results.out();
  wait_loads();
  EXPECT_FALSE(task_any());
}

TEST_F(DdeNotifications, VanishedClientNeverHoldsTheLoop) {
  {
    Child gone;
    ASSERT_TRUE(start_listener(gone, "Gone"));
    ASSERT_EQ(request("WWW_RegisterURLEcho", "\"Gone\""), dde_int_reply(1));
  }  // killed: its registration stays
  // A client that hangs: it owns its name but never answers.
  Child hung;
  ASSERT_TRUE(hung.start({"/usr/bin/python3", "-c",
                          "import dbus,time,sys; b=dbus.SessionBus(); b.request_name(sys.argv[1]); "
                          "print('listening', flush=True); time.sleep(600)",
                          dde_bus_name("Hung")}));
  ASSERT_TRUE(hung.wait_for("listening"));
  ASSERT_EQ(request("WWW_RegisterURLEcho", "\"Hung\""), dde_int_reply(1));
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  // Each load has both the dead and the hanging client to tell, and must end without waiting for
  // them.
  for (int i = 0; i < 3; ++i) {
    navigate(w, nginx.url("/index.html").c_str(), NavigateOptions{.reload = true});
    wait_loads();
  }
  EXPECT_GE(dde_bus_pending(), 1);  // the hung client's notes wait for their time-out
  EXPECT_EQ(run_client(tarvo_dde({"request", "WWW_ListWindows", ""})).status, 0);
}

TEST_F(DdeNotifications, HeadsAndDownloadsForClientsWithoutAWindow) {
  Child results;
  ASSERT_TRUE(start_listener(results, "Results"));
  int before = document_windows();
  std::string url = nginx.url("/index.html");
  int32_t head = reply_number(request("WWW_GetHTTPHead", dde_quote(url) + ",\"Results\""));
  ASSERT_GT(head, 0);
  EXPECT_TRUE(results.wait_for("poke WWW_GetHTTPHeadResult " + std::to_string(head) + ",0")) << results.out();
  EXPECT_TRUE(results.wait_for("data HTTP/1.1 200 OK|Server: nginx")) << results.out();

  // A download into the file the client names, with no window for it.
  Folder folder;
  const std::string& dir = folder.path;
  ASSERT_FALSE(dir.empty());
  std::string path = dir + "saved.html";
  // A file name in the second place and window 0 make this a download without a window; the result
  // then carries 0 in place of an id.
  int32_t saved = reply_number(request("WWW_OpenURL", dde_quote(url) + "," + dde_quote(path) + ",0,0,,,,\"Results\""));
  ASSERT_GT(saved, 0);
  EXPECT_TRUE(results.wait_for("poke WWW_OpenURLResult " + std::to_string(saved) + ",0")) << results.out();
  std::string written;
  EXPECT_TRUE(file_read_all(path, written));
  EXPECT_NE(written.find("Kiosk"), std::string::npos);
  EXPECT_EQ(document_windows(), before);
  // A window of the context kind may outlast the result message, so the test waits until none is
  // left.
  EXPECT_TRUE(pump_until([] {
    for (BrowserWindow* w = window_list; w; w = w->next)
      if (w->kind == WINDOW_KIND_CONTEXT) return false;
    return true;
  }));

  // Not where the save dialog would refuse: the program's own folder, a
  // hidden name, a relative path.
  for (std::string refused : {platform_config_dir() + "taken.html", dir + ".profile", std::string("relative.html")}) {
    // Starts true so that only a refusal from the service can make it false.
    bool replied = true;
    request("WWW_OpenURL", dde_quote(url) + "," + dde_quote(refused) + ",0,0,,,,\"Results\"", &replied);
    EXPECT_FALSE(replied) << refused;
    EXPECT_FALSE(file_exists(refused)) << refused;
  }
  file_delete(path);
}

TEST_F(DdeNotifications, ShownFileStandsForTheAddressGiven) {
  Child results;
  ASSERT_TRUE(start_listener(results, "Results"));
  BrowserWindow* front = open_front_page();
  ASSERT_TRUE(front);
  Folder folder;
  const std::string& dir = folder.path;
  // Named as plain text: only the type the client gives makes it a page.
  std::string path = dir + "shown.txt";
  ASSERT_TRUE(file_write_all(path, "<TITLE>Shown</TITLE><P>from another program"));
  // First into the window already open, then, with 0, into a new one.
  for (int32_t target : {front->window_serial, 0}) {
    int32_t t = reply_number(request("WWW_ShowFile", dde_quote(path) + ",\"text/html\"," + std::to_string(target) +
                                                         ",\"http://kiosk.example/shown\",\"Results\""));
    ASSERT_GT(t, 0);
    wait_loads();
    ASSERT_TRUE(results.wait_for("poke WWW_ShowFileResult " + std::to_string(t) + ",")) << results.out();
    // The new window's id is not known here; it is taken to be the active one.
    BrowserWindow* w = target ? front : active_window;
    ASSERT_TRUE(w && w->current_document);
    EXPECT_NE(results.out().find("poke WWW_ShowFileResult " + std::to_string(t) + "," +
                                 std::to_string(w->window_serial)),
              std::string::npos);
    EXPECT_EQ(w->current_document->url, "http://kiosk.example/shown");
    // The title could only be read by parsing the .txt file as HTML.
    EXPECT_EQ(w->current_document->title, "Shown");
  }
  file_delete(path);
}

// The lines a listener the browser started itself wrote to its log.
std::string log_of(const std::string& path) {
  std::string text;
  // The result is not checked, as callers poll the log before the started program has written it.
  file_read_all(path, text);
  return text;
}

TEST_F(DdeNotifications, ViewerTheBrowserStartsConfirmsBeforeTheLoadGoesOn) {
  Folder folder;
  const std::string& dir = folder.path;
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  std::string url = nginx.url("/leaflet.pdf");
  struct Case {
    const char* service;
    // A program that confirms is given 60, the other 1, so the failing case does not have to sit
    // out the long wait.
    bool confirms;
  } cases[] = {{"Starter", true}, {"Silent", false}};
  for (const Case& c : cases) {
    // The browser starts the program, so there is no pipe to it and the log file takes its place.
    std::string log = dir + c.service + ".log";
    // Not running yet: the browser starts the configured program.
    std::string command = "/usr/bin/python3 " + std::string(TARVO_SOURCE_DIR) + "/tests/ext/dde_listener.py " +
                          dde_bus_name(c.service) + " WWW_RegisterNow=" + (c.confirms ? "60" : "1") +
                          " --out=" + log;
    ASSERT_TRUE(define_viewer("application/pdf", "Leaflets", "", nullptr, command.c_str(), nullptr, c.service));
    navigate(w, url.c_str(), NavigateOptions{.reload = true});
    ASSERT_TRUE(pump_until([&] { return log_of(log).find("request WWW_RegisterNow ") != std::string::npos; }))
        << log_of(log);
    std::string text = log_of(log);
    size_t at = text.find("request WWW_RegisterNow \"VANTOR\",");
    ASSERT_NE(at, std::string::npos) << text;
    // The searched text is 8 + 15 + 1 + 9 = 33 characters long; what follows up to the line end is
    // the transaction.
    std::string transaction = text.substr(at + 33, text.find('\n', at) - at - 33);
    if (c.confirms) {
      // The load waits for the program's word.
      pump_for(1);
      EXPECT_EQ(log_of(log).find("WWW_ViewDocFile"), std::string::npos);
      EXPECT_EQ(run_client(tarvo_dde({"poke", "WWW_RegisterDone", transaction})).status, 0);
      EXPECT_TRUE(pump_until([&] { return log_of(log).find("poke WWW_ViewDocFile ") != std::string::npos; }))
          << log_of(log);
    } else {
      // No word within its time: the load is given up.
      EXPECT_TRUE(pump_until([] { return !task_any(); }));
      EXPECT_EQ(log_of(log).find("WWW_ViewDocFile"), std::string::npos) << log_of(log);
    }
    // The log's first line holds the process id after four characters. No Child owns this process,
    // so it has to be ended here.
    std::string pid = log_of(log).substr(4, log_of(log).find('\n') - 4);
    kill(std::stoi(pid), SIGKILL);
    file_delete(log);
  }
}

// At file level because the answer functions below capture nothing.
std::string exit_question;

// Keep it last among the DdeNotifications tests: its second half makes the browser they share
// quit.
TEST_F(DdeNotifications, ExitAsksFirstWhileLoadsRun) {
  ScriptServer slow;
  ASSERT_TRUE(slow.start_case("endless_page"));
  BrowserWindow* w = open_front_page();
  ASSERT_TRUE(w);
  navigate(w, slow.url("/").c_str());
  platform_set_message_box_answer([](const std::string& text, const std::string&, uint32_t) -> int {
    exit_question = text;
    return ID_NO;
  });
  EXPECT_EQ(run_client(tarvo_dde({"poke", "WWW_Exit", ""})).status, 0);
  EXPECT_TRUE(pump_until([] { return !exit_question.empty(); }));
  // Put back so that a later message box does not get this test's answer.
  platform_set_message_box_answer(nullptr);
  EXPECT_EQ(exit_question, text_of(TXT_CONFIRM_EXIT));
  // The person said no: the browser stays.
  EXPECT_FALSE(startup.exiting);
  EXPECT_TRUE(browser_window_alive(w));

  // Asked again, the person says yes: the load is left and the browser goes.
  exit_question.clear();
  platform_set_message_box_answer([](const std::string& text, const std::string&, uint32_t) -> int {
    exit_question = text;
    return ID_YES;
  });
  EXPECT_EQ(run_client(tarvo_dde({"poke", "WWW_Exit", ""})).status, 0);
  EXPECT_TRUE(pump_until([] { return !exit_question.empty() && platform_quit_requested(); }));
  platform_set_message_box_answer(nullptr);
  EXPECT_EQ(exit_question, text_of(TXT_CONFIRM_EXIT));
  EXPECT_TRUE(startup.exiting);
  EXPECT_FALSE(browser_window_alive(w));
}

// Polls ten times a second, so 120 means up to 1200 tries. The process is collected on success; on
// false it still runs and the caller must end it.
bool wait_exit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(100000);
  }
  return false;
}

TEST(DdeProgram, ExitThroughTheBusTellsTheWatchers) {
  // Only the platform is set up, not the runtime, so this process does not act as the browser and
  // the started one can answer on the bus name.
  test_platform_init();
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(std::string(TARVO_SOURCE_DIR) + "/tests/ext/site"));
  Child watcher;
  ASSERT_TRUE(start_listener(watcher, "Watcher"));
  // The browser as its own program, on this test's bus name.
  pid_t browser = fork();
  if (browser == 0) {
    std::string bin = std::string(TARVO_BIN_DIR) + "/tarvo";
    execl(bin.c_str(), bin.c_str(), "-nosplash", nginx.url("/index.html").c_str(), nullptr);
    // Only reached when the browser cannot be started; _exit keeps the forked copy from running on
    // as a test.
    _exit(127);
  }
  ASSERT_GT(browser, 0);
  std::string id;
  for (int i = 0; i < 600 && id.empty(); ++i) {
    Ran listed = run_client(tarvo_dde({"request", "WWW_ListWindows", ""}));
    // The answer must begin with "1 ", and the rest of the line is the id, as in "1 7". Requests
    // may fail until the browser has its name, so a failure just means another try.
    if (listed.status == 0 && listed.out.rfind("1 ", 0) == 0) id = listed.out.substr(2, listed.out.find('\n') - 2);
    else usleep(100000);
  }
  ASSERT_FALSE(id.empty()) << "the browser never answered";
  EXPECT_EQ(run_client(tarvo_dde({"request", "WWW_RegisterWindowClose", "\"Watcher\"," + id})).out, id + "\n");
  EXPECT_EQ(run_client(tarvo_dde({"request", "WWW_RegisterAppClose", "\"Watcher\""})).out, "1\n");
  EXPECT_EQ(run_client(tarvo_dde({"poke", "WWW_Exit", ""})).status, 0);
  // The result is kept, not asserted at once, so that a browser still running is killed before the
  // test can end.
  bool gone = wait_exit(browser, 120);
  if (!gone) {
    kill(browser, SIGKILL);
    waitpid(browser, nullptr, 0);
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(watcher.wait_for("poke WWW_AppClose VANTOR")) << watcher.out();
  EXPECT_TRUE(watcher.wait_for("poke WWW_WindowClose " + id + ",1")) << watcher.out();
}

}  // namespace
