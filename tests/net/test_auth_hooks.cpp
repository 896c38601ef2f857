// What modules make of requests and of 401 answers, against a real nginx
// with a password-protected folder; the modules here are plain functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "core/prefs.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "net/proxy_hooks.h"
#include "support/net_env.h"
#include "support/net_fixture.h"
#include "support/nginx.h"
#include "support/platform_env.h"

// Stays outside the unnamed namespace because the hook types from the headers name SecurityModule;
// a type inside it would be a different one.
struct SecurityModule {
  std::string name;
  std::function<int32_t(int32_t operation, SpmCall* call)> answer;
};

namespace {

// Holds pointers to modules that live on a test's stack. The hook lambdas read it at each call, so
// a new list takes effect at once.
std::vector<SecurityModule*> modules;

void use_modules(std::vector<SecurityModule*> list) {
  modules = std::move(list);
  security_hooks.module_count = [] { return modules.size(); };
  security_hooks.module_at = [](size_t i) { return modules[i]; };
  security_hooks.call = [](SecurityModule* m, int32_t op, SpmCall* c) { return m->answer(op, c); };
  security_hooks.name = [](SecurityModule* m) { return m->name; };
}

// "user:secret"
const char* const good_credentials = "Basic dXNlcjpzZWNyZXQ=";

// Builds a new block on the heap and leaves the given one unchanged. The modules hand the result
// over through `replacement` and do not free it themselves.
HeaderBlock* with_field(const HeaderBlock* block, const std::string& name, const std::string& value) {
  auto* copy = new HeaderBlock(*block);
  copy->add(name, value);
  return copy;
}

class AuthHooks : public NetWindowTest {
 protected:
  AuthHooks() : NetWindowTest(WINDOW_KIND_DOCUMENT, true) {}
  static void SetUpTestSuite() {
    net_test_init();
    root_ = new std::string(test_temp_dir());
    std::filesystem::create_directories(*root_ + "secret");
    std::ofstream(*root_ + "secret/page.html", std::ios::binary) << "<P>inside</P>";
    // nginx compares a {PLAIN} entry as clear text, so the file needs no hashed password.
    std::ofstream(*root_ + "htpasswd") << "user:{PLAIN}secret\n";
    server_ = new NginxServer;
    // /echo sends back the value of the request's X-Added field as its body, which lets a test see
    // what a module put into the request.
    ASSERT_TRUE(server_->start(*root_, "location /secret/ { auth_basic \"Area\"; auth_basic_user_file " + *root_ +
                                           "htpasswd; }\n"
                                           "location = /echo { default_type text/plain; "
                                           "return 200 \"added=$http_x_added\"; }\n"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  // Runs after a failed assertion too. The hooks and schemes still point to modules of the
  // finished test, so both must be emptied before the next load.
  void TearDown() override {
    security_hooks = {};
    auth_schemes_clear();
    modules.clear();
    NetWindowTest::TearDown();
  }
  std::string load(const std::string& path, int32_t* result) { return load_raw(server_->url(path), result); }
  // Counts by the whole request line, query included. The tests add queries of their own, such as
  // ?one, so that their counts do not mix.
  int requests_for(const std::string& path, int at_least = 0) {
    return server_->requests_for("GET " + path + " HTTP/1.0", at_least);
  }
  static NginxServer* server_;
  static std::string* root_;
};

NginxServer* AuthHooks::server_ = nullptr;
std::string* AuthHooks::root_ = nullptr;

TEST_F(AuthHooks, ReplacedRequestOpensTheProtectedPage) {
  // Stays out of the first request, which therefore goes out without credentials. Only the 401
  // answer makes the module supply a replacement.
  SecurityModule basic{"Basic", [](int32_t op, SpmCall* c) {
                         if (op != SPM_OP_PROCESS_RESPONSE) return SPM_NO_ENTRY;
                         *c->replacement = with_field(c->request_block, "Authorization", good_credentials);
                         return SPM_REPLACED;
                       }};
  use_modules({&basic});
  // Registered in lower case while nginx answers with "Basic", so the match must ignore case.
  auth_scheme_add(&basic, "WWW-Authenticate", std::string("basic"));
  int32_t result = 0;
  EXPECT_EQ(load("/secret/page.html?one", &result), "<P>inside</P>");
  EXPECT_EQ(result, LOAD_DONE);
  // One request without the Authorization field, answered with 401, and one with it.
  EXPECT_EQ(requests_for("/secret/page.html?one", 2), 2);
  EXPECT_EQ(take_errors(window_), "");
}

TEST_F(AuthHooks, AlwaysResendingStopsAfterThreeAttempts) {
  int calls = 0;
  SecurityModule stubborn{"Stubborn", [&calls](int32_t op, SpmCall*) {
                            if (op != SPM_OP_PROCESS_RESPONSE) return SPM_NO_ENTRY;
                            ++calls;
                            return SPM_RESEND;
                          }};
  use_modules({&stubborn});
  // Without a scheme name the module is asked whatever method the field offers.
  auth_scheme_add(&stubborn, "WWW-Authenticate", std::nullopt);
  int32_t result = 0;
  std::string body = load("/secret/page.html?two", &result);
  EXPECT_NE(body.find("401"), std::string::npos) << body;
  EXPECT_EQ(calls, 3);
  // The first request and three repeats make four. The fourth 401 is no longer passed to the
  // module; its body is shown instead.
  EXPECT_EQ(requests_for("/secret/page.html?two", 4), 4);
  EXPECT_NE(take_errors(window_).find("Authentication failed.  Too many attempts.  Access denied."), std::string::npos);
}

TEST_F(AuthHooks, AnswersThatDoNotResendShowTheBodyOfTheFirst401) {
  // The server offers Basic, so a module registered for Digest is not asked, however good its
  // credentials. A replacement value containing CR LF would add a field of its own and must not be
  // sent. A wish for a dialog, an unknown verdict and a plain OK do not repeat the request either.
  struct Case {
    const char* scheme;  // registered prefix
    int32_t verdict;
    const char* replacement_value;  // a replacement Authorization value, or none
    const char* error;
  } cases[] = {
      {"Digest", SPM_REPLACED, good_credentials, "The server did not specify a supported authentication method."},
      {"Basic", SPM_REPLACED, "Basic x\r\nX-Added: smuggled", ""},
      {"Basic", SPM_NEEDS_DIALOG, nullptr, ""},
      {"Basic", 12345, nullptr, ""},
      {"Basic", SPM_OK, nullptr, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SecurityModule m{"M", [&c](int32_t op, SpmCall* call) {
                       if (op != SPM_OP_PROCESS_RESPONSE) return SPM_NO_ENTRY;
                       if (c.replacement_value)
                         *call->replacement = with_field(call->request_block, "Authorization", c.replacement_value);
                       return c.verdict;
                     }};
    use_modules({&m});
    // The scheme from the previous round points to a module that has gone out of scope.
    auth_schemes_clear();
    auth_scheme_add(&m, "WWW-Authenticate", std::string(c.scheme));
    std::string path = "/secret/page.html?case" + std::to_string(n++);
    int32_t result = 0;
    std::string body = load(path, &result);
    EXPECT_NE(body.find("401"), std::string::npos) << path;
    // Exactly one request shows that nothing was sent after the 401.
    EXPECT_EQ(requests_for(path, 1), 1) << path;
    std::string errors = take_errors(window_) + take_errors();
    // An empty `error` means that the messages are not checked for this case.
    if (*c.error) {
      EXPECT_NE(errors.find(c.error), std::string::npos) << path << ": " << errors;
    }
  }
}

TEST_F(AuthHooks, PreprocessingAddsReplacesOrStopsTheRequest) {
  struct Case {
    int32_t verdict;
    bool add_in_place;
    const char* expected;  // body, or null when nothing may be sent
  } cases[] = {
      {SPM_OK, true, "added=in place"},
      {SPM_REPLACED, false, "added=replaced"},
      {SPM_ENVELOPE, false, nullptr},
  };
  int sent = 0;
  for (const Case& c : cases) {
    // Comes first in the list to show that SPM_NO_ENTRY hands the request on to the next module
    // instead of ending the search.
    SecurityModule declines{"Declines", [](int32_t, SpmCall*) { return SPM_NO_ENTRY; }};
    SecurityModule m{"Adder", [&c](int32_t op, SpmCall* call) {
                       if (op != SPM_OP_PREPROCESS_REQUEST) return SPM_NO_ENTRY;
                       if (c.add_in_place) call->request_block->add("X-Added", std::string("in place"));
                       else *call->replacement = with_field(call->request_block, "X-Added", "replaced");
                       return c.verdict;
                     }};
    use_modules({&declines, &m});
    requests_for("/echo", sent);
    int32_t result = 0;
    std::string body = load("/echo", &result);
    if (c.expected) {
      EXPECT_EQ(body, c.expected);
      EXPECT_EQ(result, LOAD_DONE);
      // Counts only requests that should have reached the server: 1 and 2 after the first two
      // cases, and still 2 after the stopped one.
      ++sent;
    } else {
      // The module also supplies a replacement in this case, but the verdict decides and the
      // request is not sent.
      EXPECT_EQ(result, LOAD_BAD_REQUEST);
      EXPECT_EQ(requests_for("/echo"), sent);
      EXPECT_NE(take_errors(window_).find("The security module 'Adder' has indicated"), std::string::npos);
    }
  }
}

TEST(AuthSchemes, FirstFieldThatARegisteredSchemeClaims) {
  // Only the matching is tested and no module is called, so the functions can be empty.
  SecurityModule a{"A", nullptr}, b{"B", nullptr};
  HeaderBlock block;
  // Ten thousand fields that no scheme claims come first; the search has to pass them all and not
  // stop at the first field of that name.
  for (int i = 0; i < 10000; ++i) block.add("WWW-Authenticate", std::string("Unknown realm=\"") + std::to_string(i) + "\"");
  // Both the field name and the scheme differ in case from what is registered, and must match all
  // the same.
  block.add("www-authenticate", std::string("NEGOTIATE x"));
  block.add("WWW-Authenticate", std::string("Basic realm=\"r\""));
  auth_scheme_add(&a, "WWW-Authenticate", std::string("basic"));
  auth_scheme_add(&b, "WWW-Authenticate", std::string("Negotiate"));
  AuthMatch match = find_auth_scheme(401, &block);
  // `a` was registered first, yet `b` wins, because its field comes earlier in the block: the
  // order of the fields decides, not that of registration.
  EXPECT_EQ(match.module, &b);
  ASSERT_NE(match.field, nullptr);
  EXPECT_EQ(*match.field->value, "NEGOTIATE x");
  auth_schemes_remove(&b);
  // With `b` removed its field is claimed by nobody, and the search goes on to the Basic one.
  EXPECT_EQ(find_auth_scheme(401, &block).module, &a);
  auth_schemes_clear();
  EXPECT_EQ(find_auth_scheme(401, &block).module, nullptr);
}

}  // namespace
