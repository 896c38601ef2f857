// Security modules as shared libraries named in the preferences, loaded,
// consulted by real loads against nginx, and unloaded; the test modules
// are built from tests/ext/modules, the Basic module is the shipped one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/prefs.h"
#include "core/runtime.h"
#include "ext/security_modules.h"
#include "load/load_hooks.h"
#include "load/mime_viewer.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "net/proxy_hooks.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/shared_library.h"
#include "resources/dialogs_security.h"
#include "shell/wiring.h"
#include "support/net_env.h"
#include "support/net_fixture.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

// Loads through this path succeed below, while './' and '../' paths are refused, so
// TARVO_TEST_MODULE_DIR has to be an absolute directory.
std::string test_module(const std::string& file) { return std::string(TARVO_TEST_MODULE_DIR) + "/" + file; }

// What the running test does with each password dialog; while it is null, modal_hook cancels the
// dialog. Several tests store closures that refer to their own locals, which are gone once the
// test body ends, so SetUp clears it and TearDown removes the hook that calls it.
std::function<void(Window)> on_password;
int password_dialogs = 0;
// Counts the dialog before answering it, so a test sees dialogs that were cancelled as well as
// those filled in. A dialog still alive after on_password is cancelled here, so that a modal
// dialog does not hold up the test. Dialogs with another id are left alone and not counted.
void modal_hook(Window dialog, int id) {
  if (id != DLG_PASSWORD) return;
  ++password_dialogs;
  if (on_password) on_password(dialog);
  if (window_alive(dialog)) dialog_click_item(dialog, ID_CANCEL);
}

// The click on OK comes last, because it hands over whatever the two fields hold at that moment
// and may end the dialog.
void type_password(Window dialog, const char* user, const char* password) {
  dialog_set_item_text(dialog, PASSWORD_USER_ID, user);
  dialog_set_item_text(dialog, PASSWORD_SECRET_ID, password);
  dialog_click_item(dialog, ID_OK);
}

class SecurityModules : public NetWindowTest {
 protected:
  SecurityModules() : NetWindowTest(WINDOW_KIND_DOCUMENT, true) {}
  // Runs once for the whole suite. The order matters: root_ must exist before set_password, which
  // writes below it, and the pages and password file are in place before nginx starts with a
  // configuration that names them. Paths are made by plain concatenation, so root_ has to end with
  // a separator.
  static void SetUpTestSuite() {
    net_test_init();
    root_ = new std::string(test_temp_dir());
    std::filesystem::create_directories(*root_ + "secret");
    std::filesystem::create_directories(*root_ + "secret/deeper");
    std::filesystem::create_directories(*root_ + "staff");
    std::ofstream(*root_ + "secret/page.html", std::ios::binary) << "<P>inside</P>";
    std::ofstream(*root_ + "secret/other.html", std::ios::binary) << "<P>other</P>";
    std::ofstream(*root_ + "secret/picture.gif", std::ios::binary) << "GIF89a";
    std::ofstream(*root_ + "secret/deeper/page.html", std::ios::binary) << "<P>deeper</P>";
    std::ofstream(*root_ + "staff/page.html", std::ios::binary) << "<P>staff</P>";
    set_password("secret");
    std::ofstream(*root_ + "not_a_library.so") << "just text\n";
    server_ = new NginxServer;
    // /staff/ is another folder of the same realm. The two echoes answer
    // before any password is checked, with the Authorization they were sent.
    std::string protect = "auth_basic \"Staff Area\"; auth_basic_user_file " + *root_ + "htpasswd;";
    // An exact "location =" wins over a prefix in nginx, so /secret/sent escapes the password of
    // /secret/ although it lies below it. That lets a test read which Authorization header was
    // sent without a 401 changing the outcome. A header that was not sent expands to nothing, so
    // the body is then just "sent=".
    ASSERT_TRUE(server_->start(*root_, "location /secret/ { " + protect + " }\n"
                                           "location /staff/ { " + protect + " }\n"
                                           "location = /secret/sent { default_type text/plain; "
                                           "return 200 \"sent=$http_authorization\"; }\n"
                                           "location = /sent { default_type text/plain; "
                                           "return 200 \"sent=$http_authorization\"; }\n"
                                           "location = /echo { default_type text/plain; "
                                           "return 200 \"abilities=$http_x_abilities order=$http_x_order\"; }\n"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  // nginx reads the password file at each request.
  static void set_password(const std::string& password) {
    // The stream is a temporary, so the file is truncated, written and closed by the end of the
    // statement, and the very next request is checked against the new password.
    std::ofstream(*root_ + "htpasswd") << "user:{PLAIN}" << password << "\n";
  }
  void SetUp() override {
    NetWindowTest::SetUp();
    saved_ini_ = ini_path;
    // Each test gets a preferences file named after itself, so one test's module lines cannot load
    // in another. A file left by an earlier run is removed, and the profile cache is dropped
    // because it could still answer from the previous file.
    ini_path = *root_ + "Tarvo-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
    std::filesystem::remove(ini_path);
    profile_forget_cache();
    // Connects the loads to the real module list through these four functions; the tests then see
    // modules consulted by ordinary loads rather than called directly.
    security_hooks = {security_module_count, security_module_at, security_module_call, security_module_name};
    platform_set_modal_dialog_hook(modal_hook);
    on_password = nullptr;
    password_dialogs = 0;
    // Throws away messages that are already waiting, since many tests compare the collected errors
    // for equality.
    take_errors();
  }
  // Restores the password first, because the file is shared by the suite and a test may have
  // changed it. The modules are unloaded before the two checks: blocks a module holds while loaded
  // are no leak, but anything still counted after the unload is. The ini path is put back before
  // the cache is dropped, so later reads go to the restored file.
  void TearDown() override {
    set_password("secret");
    unload_security_modules();
    EXPECT_EQ(security_module_count(), 0u);
    EXPECT_EQ(security_host_bytes(), 0u) << "modules' blocks left behind";
    auth_schemes_clear();
    platform_set_modal_dialog_hook(nullptr);
    ini_path = saved_ini_;
    profile_forget_cache();
    NetWindowTest::TearDown();
  }
  // Writes the lines as the [SecurityProtocols] section and loads it.
  void load_modules(const std::vector<std::pair<std::string, std::string>>& lines) {
    // Opening truncates the file, so a second call replaces the earlier lines instead of adding to
    // them. Modules already loaded are not unloaded here; tests that call this repeatedly unload
    // in between.
    std::ofstream out(ini_path, std::ios::binary);
    out << "[SecurityProtocols]\n";
    // The lines keep the order of the vector, which matters to the tests with two modules: the one
    // loaded last is asked first.
    for (const auto& [name, value] : lines) out << name << "=" << value << "\n";
    // Closed explicitly so that the section is on disk before it is read back; the cache is
    // dropped next for the same reason.
    out.close();
    profile_forget_cache();
    load_security_modules();
  }
  std::string load(const std::string& path, int32_t* result) { return load_raw(server_->url(path), result); }
  // The match is on the full request line, query string included. The server and its log serve the
  // whole suite, so tests add a query of their own, such as "?stopped", to count only their own
  // requests.
  int requests_for(const std::string& path, int at_least = 0) {
    return server_->requests_for("GET " + path + " HTTP/1.0", at_least);
  }
  // The statuses nginx answered the path with, in order ("401 200").
  std::string statuses_of(const std::string& path, int at_least) {
    // The count is not used; the call passes on how many log entries the caller expects before the
    // log is read below.
    requests_for(path, at_least);
    std::string out;
    for (const NginxServer::LogLine& l : server_->log())
      if (l.request == "GET " + path + " HTTP/1.0") out += (out.empty() ? "" : " ") + std::to_string(l.status);
    return out;
  }
  std::string saved_ini_;
  // Shared by the tests of the suite, and with it the request log and the password file; what a
  // test changes there has to be undone or kept apart by path.
  static NginxServer* server_;
  static std::string* root_;
};

NginxServer* SecurityModules::server_ = nullptr;
std::string* SecurityModules::root_ = nullptr;

// Each value has the form "entry point,library". A case with an empty message must load; the
// others must leave the list empty and report the given text. Every line is tried alone first, so
// a message can be tied to its case, and then all of them together.
TEST_F(SecurityModules, LinesThatDoNotLoadSayWhyAndTheOthersLoad) {
  struct Case {
    std::string name, value, message;
  } cases[] = {
      {"Two", "version_two_load," + test_module("spm_version.so"), ""},
      {"Three", "version_three_load," + test_module("spm_version.so"),
       "Version mismatch in Security Protocol Module: Three"},
      {"Refuses", "refuse_load," + test_module("spm_version.so"), "Unable to load Security Protocol Module: Refuses"},
      {"NoEntry", "no_such_entry," + test_module("spm_version.so"),
       "Could not find Load Entry Point in Security Protocol Module: NoEntry"},
      {"NoPath", "version_two_load", "Could not find DLL for Security Protocol Module: NoPath"},
      {"Missing", "version_two_load,/nonexistent/spm_version.so",
       "Could not find DLL for Security Protocol Module: Missing"},
      {"NotInProgramFolder", "version_two_load,spm_version.so",
       "Could not find DLL for Security Protocol Module: NotInProgramFolder"},
      {"Text", "version_two_load," + *root_ + "not_a_library.so", "Unable to load Security Protocol Module: Text"},
      {"Dot", "version_two_load,./spm_version.so",
       "The library of Security Protocol Module 'Dot' must be named by an absolute path or be a file name in the "
       "program's folder: ./spm_version.so"},
      {"Up", "version_two_load,../test_modules/spm_version.so", "must be named by an absolute path"},
      {"CrashesOnLoad", "fault_on_load," + test_module("spm_fault.so"),
       "An ACCESS VIOLATION occurred while loading a Security Protocol Module 'CrashesOnLoad'."},
      {std::string(40, 'N'), "version_two_load," + test_module("spm_version.so"), ""},
  };
  for (const Case& c : cases) {
    load_modules({{c.name, c.value}});
    std::string errors = take_errors(window_);
    if (c.message.empty()) {
      EXPECT_EQ(errors, "") << c.name;
      ASSERT_EQ(security_module_count(), 1u) << c.name;
      // Names are cut to 31 characters: the case of forty N's comes back as 31 of them, while
      // substr leaves shorter names such as "Two" whole.
      EXPECT_EQ(security_module_name(security_module_at(0)), c.name.substr(0, 31));
    } else {
      // Searches instead of comparing, since some cases give only part of the message, as "Up"
      // does.
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
      EXPECT_EQ(security_module_count(), 0u) << c.name;
    }
    // Without this the module of a good case would still be counted in the next one, where 1 or 0
    // is expected.
    unload_security_modules();
  }
  // All in one section: the bad lines are skipped, the good one loads.
  std::vector<std::pair<std::string, std::string>> all;
  for (const Case& c : cases) all.push_back({c.name, c.value});
  load_modules(all);
  take_errors(window_);
  // Two of the twelve lines are good: "Two" and the one named with forty N's.
  EXPECT_EQ(security_module_count(), 2u);
}

TEST_F(SecurityModules, HostServicesAnswerEachOperation) {
  load_modules({{"Services", "services_load," + test_module("spm_services.so")}});
  ASSERT_EQ(security_module_count(), 1u);
  std::string errors = take_errors(window_);
  // The module reports its results as one line of name=number pairs while it loads. They are
  // compared as a single string, so a changed number, a missing step or another order fails the
  // test. In the long line checked afterwards, the two leading spaces and 1021 y's make up the
  // 1023 characters.
  EXPECT_NE(errors.find("clear=2000 word=0 alloc=2000 free=2000 again=2103 stack=2103 noout=2103 huge=2104 "
                        "nothing=2000 unknown=2101 parse=2000 Basic/realm empty=2100 window=2000 handle=0 "
                        "release=2000 stranger=2103 scheme=2000 ask=2103 url=2103 address=2103 \r\n"),
            std::string::npos)
      << errors;
  // A long text with line breaks comes out as one line of its first 1023 characters.
  EXPECT_NE(errors.find("\r\n  " + std::string(1021, 'y') + "\r\n"), std::string::npos) << errors;
}

TEST_F(SecurityModules, AModuleMovesTheWindowOnOnceItsCallHasReturned) {
  // The load that the module asks for runs in the window as a normal one, unlike those made by
  // load(), so the MIME table and the wired load hooks have to be set up first.
  mime_table_init();
  load_hooks = wired_load_hooks();
  std::string server = server_->url("/");
  server = server.substr(std::string("http://").size(), server.size() - std::string("http:///").size());
  // The module takes the server from the environment, as its port is known only at run time, so
  // this has to be set before the module is loaded.
  setenv("SPM_MOVER_SERVER", server.c_str(), 1);
  struct Case {
    const char* entry;
    const char* answer;
    const char* moved_to;  // the request that follows; null: none
  };
  for (const Case& c : {Case{"move_get_load", "load=2000", "/echo?moved"},
                        Case{"move_line_break_load", "load=2103", nullptr},
                        Case{"move_put_load", "load=2103", nullptr}}) {
    load_modules({{"Mover", std::string(c.entry) + "," + test_module("spm_mover.so")}});
    ASSERT_EQ(security_module_count(), 1u) << c.entry;
    std::string path = std::string("/secret/page.html?") + c.entry;
    int32_t result = 0;
    // The load that asked ends as it would have: the new one waits for it.
    std::string body = load(path, &result);
    EXPECT_EQ(result, LOAD_DONE) << c.entry;
    EXPECT_NE(body.find("401"), std::string::npos) << c.entry;
    EXPECT_EQ(take_errors(window_), std::string(c.answer) + "\r\n") << c.entry;
    // With no follow-up expected the condition is true at once. The second wait lets all tasks
    // finish in either case, so that a request wrongly started has gone out before the counts
    // below are taken.
    net_run_until([&] { return !c.moved_to || requests_for(c.moved_to) > 0; }, 10000);
    net_run_until_no_tasks(10000);
    if (c.moved_to) {
      EXPECT_EQ(requests_for(c.moved_to, 1), 1) << c.entry;
    }
    // These are the requests that the two refused entries would cause; they are checked in every
    // round and must stay at zero.
    EXPECT_EQ(requests_for("/echo?split"), 0);
    EXPECT_EQ(requests_for("/echo?put"), 0);
    unload_security_modules();
  }
  unsetenv("SPM_MOVER_SERVER");
}

TEST_F(SecurityModules, ALoadStoppedWhileThePasswordIsAskedLeavesNothingBehind) {
  load_modules({{"Basic", "basic_auth_load,basic_auth.so"}});
  ASSERT_EQ(security_module_count(), 1u);
  on_password = [this](Window d) {
    // Cancelled while the dialog is still open, and only then is a correct password typed. The
    // load must not go on with it: the log holds the one request that brought up the dialog and no
    // second one with the password.
    task_cancel_window(window_);
    type_password(d, "user", "secret");
  };
  int32_t result = 0;
  load("/secret/page.html?stopped", &result);
  EXPECT_NE(result, LOAD_DONE);
  EXPECT_EQ(password_dialogs, 1);
  net_run_until_no_tasks(5000);
  EXPECT_EQ(requests_for("/secret/page.html?stopped", 1), 1);
  // The next load asks again and gets in.
  on_password = [](Window d) { type_password(d, "user", "secret"); };
  EXPECT_EQ(load("/secret/page.html?after", &result), "<P>inside</P>");
  EXPECT_EQ(result, LOAD_DONE);
}

TEST_F(SecurityModules, TheModuleLoadedLastIsAskedFirst) {
  load_modules({{"A", "adder_a_load," + test_module("spm_adder.so")}, {"B", "adder_b_load," + test_module("spm_adder.so")}});
  ASSERT_EQ(security_module_count(), 2u);
  // The list runs from the newest module to the oldest, so index 0 is B although A stands first in
  // the file.
  EXPECT_EQ(security_module_name(security_module_at(0)), "B");
  int32_t result = 0;
  // Both announce what they can in place; B prepares the request, so A is
  // not asked.
  EXPECT_EQ(load("/echo", &result), "abilities=adds order=b");
  EXPECT_EQ(result, LOAD_DONE);
  EXPECT_EQ(take_errors(window_), "");
}

TEST_F(SecurityModules, AFaultingModuleIsReportedOnceAndNeverCalledAgain) {
  for (const char* entry : {"fault_write_load", "fault_trap_load", "fault_divide_load"}) {
    // Loaded first, so asked after the adder.
    load_modules({{"Faulty", std::string(entry) + "," + test_module("spm_fault.so")},
                  {"Adder", "adder_a_load," + test_module("spm_adder.so")}});
    ASSERT_EQ(security_module_count(), 2u) << entry;
    // The first load must report the fault and the second must stay silent with the same body. The
    // silence shows that the module is no longer called, and the body shows that the adder's
    // headers still reach the server.
    for (int i = 0; i < 2; ++i) {
      int32_t result = 0;
      // The request still goes out, and the module after it is still asked.
      EXPECT_EQ(load("/echo", &result), "abilities=adds order=a") << entry;
      EXPECT_EQ(result, LOAD_DONE) << entry;
      std::string errors = take_errors(window_);
      if (i == 0) EXPECT_EQ(errors, "An ACCESS VIOLATION occurred in 'ListAbilities' in Security Protocol Module 'Faulty'.\r\n") << entry;
      else EXPECT_EQ(errors, "") << entry;
    }
    unload_security_modules();
  }
}

TEST_F(SecurityModules, AReplacementOpensTheProtectedPage) {
  load_modules({{"Replacer", "replacer_load," + test_module("spm_replacer.so")}});
  int32_t result = 0;
  EXPECT_EQ(load("/secret/page.html?replaced", &result), "<P>inside</P>");
  EXPECT_EQ(result, LOAD_DONE);
  // The request nginx refused and the replacement sent after it.
  EXPECT_EQ(requests_for("/secret/page.html?replaced", 2), 2);
  EXPECT_EQ(take_errors(window_), "");
}

TEST_F(SecurityModules, AlwaysResendingStopsAfterThreeAttempts) {
  load_modules({{"Resend", "resend_load," + test_module("spm_resend.so")}});
  int32_t result = 0;
  std::string body = load("/secret/page.html?resend", &result);
  EXPECT_NE(body.find("401"), std::string::npos) << body;
  // The first request and three resends make four; the last 401 page is then shown along with the
  // message.
  EXPECT_EQ(requests_for("/secret/page.html?resend", 4), 4);
  EXPECT_NE(take_errors(window_).find("Authentication failed.  Too many attempts.  Access denied."), std::string::npos);
}

TEST_F(SecurityModules, ReplacementsThatCannotBeSentAreDropped) {
  int n = 0;
  for (const char* entry : {"huge_load", "foreign_load"}) {
    load_modules({{"Bad", std::string(entry) + "," + test_module("spm_replacer.so")}});
    std::string path = "/secret/page.html?bad" + std::to_string(n++);
    int32_t result = 0;
    std::string body = load(path, &result);
    EXPECT_NE(body.find("401"), std::string::npos) << entry;
    // Only the first request reaches nginx, so the user gets its 401 page and the rejected
    // replacement leaves no trace in the log.
    EXPECT_EQ(requests_for(path, 1), 1) << entry;
    EXPECT_EQ(take_errors(window_), "The security module 'Bad' returned a request that cannot be sent; it was not sent.\r\n")
        << entry;
    unload_security_modules();
    // Checked in each round as well as in TearDown, so that a replacement that was dropped but not
    // freed is tied to the entry that made it.
    EXPECT_EQ(security_host_bytes(), 0u) << entry;
  }
}

// The first request goes out without a password, and each one typed adds another, so "wrong" takes
// 3 dialogs and 4 requests. Cancel ends after the first request with the 401 page and no error. A
// colon separates the name from the password in Basic credentials, so "us:er" cannot be expressed
// and nothing more is sent.
TEST_F(SecurityModules, BasicModuleAsksForThePassword) {
  struct Case {
    const char* user;
    const char* password;  // null: Cancel
    int dialogs;
    int requests;
    bool inside;
    const char* error;
  } cases[] = {
      {"user", "secret", 1, 2, true, ""},
      {"user", "wrong", 3, 4, false, "Authentication failed.  Too many attempts.  Access denied.\r\n"},
      {"user", nullptr, 1, 1, false, ""},
      {"us:er", "secret", 1, 1, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case from a fresh start: the module keeps what got in.
    // A bare file name: the module beside the program.
    load_modules({{"Basic", "basic_auth_load,basic_auth.so"}});
    ASSERT_EQ(security_module_count(), 1u) << take_errors(window_);
    std::string prompt;
    on_password = [&](Window d) {
      prompt = dialog_item_text(d, PASSWORD_PROMPT_ID);
      if (c.password) type_password(d, c.user, c.password);
      else dialog_click_item(d, ID_CANCEL);
    };
    password_dialogs = 0;
    std::string path = "/secret/page.html?basic" + std::to_string(n++);
    int32_t result = 0;
    std::string body = load(path, &result);
    EXPECT_EQ(password_dialogs, c.dialogs) << path;
    // "Staff Area" is the realm from nginx's auth_basic line, so this also checks that it gets
    // from the 401 answer into the dialog.
    EXPECT_EQ(prompt, "Enter your user name and password for Staff Area.");
    if (c.inside) EXPECT_EQ(body, "<P>inside</P>") << path;
    else EXPECT_NE(body.find("401"), std::string::npos) << path;
    EXPECT_EQ(requests_for(path, c.requests), c.requests) << path;
    std::string errors = take_errors(window_);
    EXPECT_EQ(errors, c.error) << path;
    // A typed password must not turn up in an error message.
    EXPECT_EQ(errors.find("secret"), std::string::npos);
    unload_security_modules();
  }
}

TEST_F(SecurityModules, BasicModuleAsksOncePerSite) {
  load_modules({{"Basic", "basic_auth_load,basic_auth.so"}});
  ASSERT_EQ(security_module_count(), 1u) << take_errors(window_);
  on_password = [](Window d) { type_password(d, "user", "secret"); };
  const std::string sent = "sent=Basic dXNlcjpzZWNyZXQ=";  // user:secret
  struct Case {
    const char* path;
    const char* body;
    int dialogs;  // so far
    const char* statuses;
  } cases[] = {
      {"/secret/page.html", "<P>inside</P>", 1, "401 200"},
      // At or below the folder of the first page: sent from the start.
      {"/secret/other.html", "<P>other</P>", 1, "200"},
      {"/secret/picture.gif", "GIF89a", 1, "200"},
      {"/secret/deeper/page.html", "<P>deeper</P>", 1, "200"},
      {"/secret/page.html?again", "<P>inside</P>", 1, "200"},
      // Outside it nothing is sent; a 401 of the same realm there takes
      // the kept pair without asking, and from then on the server's whole
      // common folder gets it.
      {"/sent", "sent=", 1, "200"},
      {"/staff/page.html", "<P>staff</P>", 1, "401 200"},
      {"/staff/page.html?again", "<P>staff</P>", 1, "200"},
  };
  // The cases build on each other and must keep their order: the dialog count is not reset, and
  // each relies on the pair kept by those before. A lone "200" for a protected page means the
  // password went along with the first request; "401 200" means it was added after a refusal.
  for (const Case& c : cases) {
    int32_t result = 0;
    EXPECT_EQ(load(c.path, &result), c.body) << c.path;
    EXPECT_EQ(result, LOAD_DONE) << c.path;
    EXPECT_EQ(password_dialogs, c.dialogs) << c.path;
    EXPECT_EQ(statuses_of(c.path, 1), c.statuses) << c.path;
  }
  int32_t result = 0;
  // Shows the header itself. After the /staff/ case the pair goes to everything on this server,
  // /sent included, so the empty answer from localhost below is due to the host name and not to
  // the folder.
  EXPECT_EQ(load("/secret/sent", &result), sent);
  // Another name of the same machine is another server: it gets nothing.
  EXPECT_EQ(load_raw("http://localhost:" + std::to_string(server_->port()) + "/sent", &result), "sent=");
  EXPECT_EQ(take_errors(window_), "");
}

TEST_F(SecurityModules, BasicModuleAsksAgainWhenTheKeptPasswordIsRefused) {
  load_modules({{"Basic", "basic_auth_load,basic_auth.so"}});
  ASSERT_EQ(security_module_count(), 1u) << take_errors(window_);
  std::string typed = "secret";
  // Refers to typed by reference, so the assignments below change what the following dialogs get.
  on_password = [&](Window d) { type_password(d, "user", typed.c_str()); };
  int32_t result = 0;
  EXPECT_EQ(load("/secret/page.html?before", &result), "<P>inside</P>");
  EXPECT_EQ(password_dialogs, 1);
  // The module still keeps "secret", but nginx refuses it from the next request on.
  set_password("changed");
  struct Case {
    const char* path;
    const char* typed;
    int dialogs;
    const char* statuses;
    const char* error;
  } cases[] = {
      // The kept pair is refused: it is dropped and the user asked, with
      // the three attempts of any load.
      {"/secret/page.html?wrong", "wrong", 3, "401 401 401 401",
       "Authentication failed.  Too many attempts.  Access denied.\r\n"},
      {"/secret/page.html?changed", "changed", 1, "401 200", ""},
      {"/secret/other.html?changed", "changed", 0, "200", ""},
  };
  for (const Case& c : cases) {
    typed = c.typed;
    // Counted per case here, not as a running total. In the first case the kept pair accounts for
    // one 401 and the three typed ones for the rest, so there are four statuses but only three
    // dialogs.
    password_dialogs = 0;
    std::string body = load(c.path, &result);
    EXPECT_EQ(password_dialogs, c.dialogs) << c.path;
    // One more than the number of spaces is the number of statuses expected: "401 200" has one
    // space and gives 2.
    EXPECT_EQ(statuses_of(c.path, 1 + int(std::count(c.statuses, c.statuses + strlen(c.statuses), ' '))), c.statuses)
        << c.path;
    std::string errors = take_errors(window_);
    EXPECT_EQ(errors, c.error) << c.path;
    EXPECT_EQ(errors.find(c.typed), std::string::npos);
  }
  // A 401 outside the folder is answered with the kept pair once; refused,
  // it is the user's turn.
  set_password("again");
  typed = "again";
  password_dialogs = 0;
  EXPECT_EQ(load("/staff/page.html?refused", &result), "<P>staff</P>");
  EXPECT_EQ(password_dialogs, 1);
  // The first 401 answers a request without a password, as /staff/ lies outside the folder seen so
  // far; the second refuses the kept "changed"; the typed "again" then gets in.
  EXPECT_EQ(statuses_of("/staff/page.html?refused", 3), "401 401 200");
}

TEST_F(SecurityModules, BasicModuleForgetsEverythingAtUnload) {
  // Held open here, the library stays in memory over the unload, with all
  // it did not wipe.
  SharedLibrary* held = library_open(platform_exe_dir() + "basic_auth.so", nullptr);
  ASSERT_NE(held, nullptr);
  on_password = [](Window d) { type_password(d, "user", "secret"); };
  load_modules({{"Basic", "basic_auth_load,basic_auth.so"}});
  int32_t result = 0;
  EXPECT_EQ(load("/secret/page.html?kept", &result), "<P>inside</P>");
  // Makes sure the pair really is kept and sent before the unload; otherwise the empty answer
  // afterwards would prove nothing.
  EXPECT_NE(load("/secret/sent", &result).find("Basic"), std::string::npos);
  EXPECT_EQ(password_dialogs, 1);
  unload_security_modules();
  load_modules({{"Basic", "basic_auth_load,basic_auth.so"}});
  // Nothing may be sent although the library's memory was never released: the module itself has to
  // clear the pair at unload. The protected page then needs a 401 and a second dialog.
  EXPECT_EQ(load("/secret/sent", &result), "sent=");
  EXPECT_EQ(load("/secret/page.html?unloaded", &result), "<P>inside</P>");
  EXPECT_EQ(password_dialogs, 2);
  EXPECT_EQ(statuses_of("/secret/page.html?unloaded", 2), "401 200");
  unload_security_modules();
  // Given up only after the last unload, so that the library stays mapped through both of them.
  library_close(held);
}

}  // namespace
