// Secure loads against a real nginx on loopback with certificates made by
// openssl for this run: verified pages, kept connections, big files, and
// every kind of bad certificate refused before a request goes out; then
// broken and hostile peers that speak no proper TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "net/netio.h"
#include "resources/strings.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/script_server.h"
#include "support/test_certificates.h"

namespace {

// Repeatable bytes from a fixed seed, so the file on the server and the expected body can be made
// separately and still agree.
std::string big_body(size_t size) {
  std::string s(size, '\0');
  unsigned v = 11;
  for (char& c : s) {
    v = v * 1103515245u + 12345u;
    c = char(v >> 16);
  }
  return s;
}

// 20971841 bytes: 1280 full TLS records of 16384 bytes and 321 more, so the size is no multiple of
// the largest record.
constexpr size_t BIG_SIZE = 20u * 1024u * 1024u + 321u;
// The values are used as indexes for tls_port() and tls_url(), so they must follow the order in
// which the sites are added to the server.
enum Site : size_t { GOOD, OTHER_NAME, EXPIRED, SELF_SIGNED };

// Certificates, directory and server are made once for the suite, while each test gets its own
// window and its own copy of the preferences. Since the server's log goes on growing, tests
// compare it with counts they took at their start.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    std::string dir = test_temp_dir();
    certs_ = new TestCertificates;
    ASSERT_TRUE(certs_->make(dir)) << "openssl could not make the test certificates";
    root_ = new std::string(dir + "www/");
    std::filesystem::create_directories(*root_);
    std::ofstream(*root_ + "page.html", std::ios::binary) << "<P>secure page</P>";
    std::ofstream(*root_ + "second.html", std::ios::binary) << "<P>second</P>";
    std::ofstream(*root_ + "big.bin", std::ios::binary) << big_body(BIG_SIZE);
    server_ = new NginxServer;
    // The order here gives each site its number and must match enum Site.
    for (const CertificatePair* p : {&certs_->good, &certs_->other_name, &certs_->expired, &certs_->self_signed})
      server_->add_tls_site({p->certificate, p->key, ""});
    ASSERT_TRUE(server_->start(*root_));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
    delete certs_;
  }
  void SetUp() override {
    // The preferences are global, so TearDown must put them back, or the time-outs and authorities
    // of one test would reach the next.
    saved_ = prefs;
    // The test certificates are signed by an authority made for this run, which the system does
    // not know, so verification needs this file.
    prefs.ca_file = certs_->authority;
    window_ = browser_window_new(WINDOW_KIND_DOCUMENT);
    // Throws away whatever opening the window may have reported, so each test sees only its own
    // messages.
    take_errors(window_);
  }
  void TearDown() override {
    // Every test, failed loads included, must leave no progress level, no socket wait and no task
    // behind. This is checked before the window is freed.
    EXPECT_EQ(window_->progress_depth, 0);
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_FALSE(task_any());
    browser_window_free(window_);
    prefs = saved_;
  }
  // All sites write to one log, so the port tells them apart. The comparison adds 1 for a match
  // and 0 otherwise.
  size_t requests_on(int port) const {
    size_t n = 0;
    for (const NginxServer::LogLine& l : server_->log()) n += l.port == port;
    return n;
  }
  static TestCertificates* certs_;
  static NginxServer* server_;
  static std::string* root_;
  Prefs saved_;
  BrowserWindow* window_ = nullptr;
};

TestCertificates* Https::certs_ = nullptr;
NginxServer* Https::server_ = nullptr;
std::string* Https::root_ = nullptr;

TEST_F(Https, VerifiedPageArrivesByNameAndByAddress) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    Capture cap;
    Request* r = capture_request(server_->tls_url(GOOD, "/page.html", host), &cap);
    r->flags |= REQ_RAW;
    // gtest evaluates what follows the check only if it fails, so take_errors() leaves the window
    // alone when the load succeeds.
    EXPECT_EQ(run_http_load(window_, r), LOAD_DONE) << host << take_errors(window_);
    EXPECT_TRUE(cap.ended) << host;
    EXPECT_EQ(cap.bytes, "<P>secure page</P>") << host;
    EXPECT_STREQ(atom_text(r->content_type), "text/html");
    free_capture_request(r);
    // Drops the kept connection, so the next host starts with a new one.
    if (window_->connection) close_connection(window_->connection);
  }
}

TEST_F(Https, BadCertificatesAreRefusedBeforeAnyRequest) {
  struct Case {
    Site site;
    bool operator_authority;
    const char* message;
  } cases[] = {
      {OTHER_NAME, true, "The certificate of 'localhost' is for another name."},
      {EXPIRED, true, "The certificate of 'localhost' has expired."},
      {SELF_SIGNED, true, "The certificate of 'localhost' is not trusted."},
      // The system's authorities alone do not know the test authority.
      {GOOD, false, "The certificate of 'localhost' is not trusted."},
  };
  for (const Case& c : cases) {
    // Set anew for each case, because the preference stays as the case before left it.
    prefs.ca_file = c.operator_authority ? certs_->authority : "";
    size_t before = requests_on(server_->tls_port(c.site));
    Capture cap;
    Request* r = capture_request(server_->tls_url(c.site, "/page.html", "localhost"), &cap);
    EXPECT_EQ(run_http_load(window_, r), LOAD_FAILED) << c.message;
    EXPECT_EQ(cap.streams, 0) << c.message;
    EXPECT_NE(take_errors(window_).find(c.message), std::string::npos) << c.message;
    EXPECT_FALSE(window_holds_http_connection(window_));
    free_capture_request(r);
    // The site's log count has not moved, so the handshake failed before the client sent a request
    // line over it.
    EXPECT_EQ(requests_on(server_->tls_port(c.site)), before) << "no request line reached " << c.message;
  }
}

// Runs four loads in one window and counts the connections each one adds: 1, 0, 1, 1. Only the
// second load matches the one before it in scheme, host name and port, so only it may reuse the
// socket.
TEST_F(Https, KeptConnectionServesTheSameHostAndPortOnly) {
  int connections = server_->connection_count();
  struct Step {
    std::string url;
    int new_connections;  // made by this load
  } steps[] = {
      {server_->tls_url(GOOD, "/page.html", "localhost"), 1},
      {server_->tls_url(GOOD, "/second.html", "localhost"), 0},
      // Same address and port, but a certificate checked for another name.
      {server_->tls_url(GOOD, "/page.html", "127.0.0.1"), 1},
      // A plain load to the same address never takes over a secure socket.
      {server_->url("/page.html"), 1},
  };
  size_t lines = server_->log().size();
  for (const Step& s : steps) {
    Capture cap;
    Request* r = capture_request(s.url, &cap);
    EXPECT_EQ(run_http_load(window_, r), LOAD_DONE) << s.url << take_errors(window_);
    EXPECT_TRUE(window_holds_http_connection(window_)) << s.url;
    free_capture_request(r);
    // Asks for the count as of one more log line per load: with 7 lines at the start the first
    // load asks with 8, the second with 9. `connections` then moves along, so each step is
    // measured against the one before.
    int now = server_->connection_count(++lines);
    EXPECT_EQ(now - connections, s.new_connections) << s.url;
    connections = now;
  }
}

TEST_F(Https, ANewConnectionResumesTheSessionWithTheSameNameOnly) {
  struct Step {
    // The order matters. The second step resumes the session of the first, the third has another
    // name and must start afresh, and the fourth shows that the session for localhost outlived the
    // load by address. The first step needs that no session for localhost is held yet.
    const char* host;
    bool resumed;
  } steps[] = {{"localhost", false}, {"localhost", true}, {"127.0.0.1", false}, {"localhost", true}};
  size_t lines = server_->log().size();
  for (const Step& s : steps) {
    Capture cap;
    Request* r = capture_request(server_->tls_url(GOOD, "/page.html", s.host), &cap);
    EXPECT_EQ(run_http_load(window_, r), LOAD_DONE) << s.host;
    free_capture_request(r);
    // Without this the next load would reuse the open connection, and there would be no new
    // handshake to look at.
    if (window_->connection) close_connection(window_->connection);
    auto log = server_->log(++lines);
    ASSERT_EQ(log.size(), lines);
    EXPECT_EQ(log.back().resumed, s.resumed) << s.host;
  }
}

TEST_F(Https, TwentyMegabytesArriveExactlyWithProgress) {
  Capture cap;
  Request* r = capture_request(server_->tls_url(GOOD, "/big.bin"), &cap);
  r->flags |= REQ_RAW;
  progress_push(window_, 3, "Accessing URL: ");
  EXPECT_EQ(run_http_load(window_, r, 60000), LOAD_DONE);
  EXPECT_EQ(cap.bytes.size(), BIG_SIZE);
  // A plain comparison inside EXPECT_TRUE keeps gtest from printing both bodies of twenty
  // megabytes when they differ.
  EXPECT_TRUE(cap.bytes == big_body(BIG_SIZE));
  EXPECT_EQ(progress_percent(window_), 100);
  progress_pop(window_);
  free_capture_request(r);
}

// Passes one connection through to a port on loopback and cuts it after
// `limit` bytes from the server, wherever that falls in a record.
class CuttingRelay {
 public:
  // The address is left at port 0, so the system picks a free port and getsockname() reads it
  // back. The socket already listens before the thread starts, so a client may connect at once. On
  // failure no thread is started, and the destructor copes with that.
  bool start(int target_port, size_t limit) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, target_port, limit] { relay(target_port, limit); });
    return true;
  }
  // The order is needed: the flag ends the thread's loops, the join waits for it, and only then is
  // the listening socket closed, which the thread may be polling until then.
  ~CuttingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  // Runs on the relay's own thread and serves one connection. It ends when the limit is reached,
  // when either side closes or fails, or when the destructor sets stop_.
  void relay(int target_port, size_t limit) {
    pollfd l{listen_fd_, POLLIN, 0};
    // Polling in turns of 20 ms lets the thread notice stop_ even if no client ever comes; a plain
    // accept() would block the join.
    while (!stop_ && ::poll(&l, 1, 20) <= 0) {
    }
    if (stop_) return;
    int client = ::accept(listen_fd_, nullptr, nullptr);
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(target_port));
    // One branch handles both a failed accept and a failed connect, so the client socket is closed
    // only if there is one.
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (client >= 0) ::close(client);
      ::close(server);
      return;
    }
    size_t passed = 0;
    char buf[4096];
    while (!stop_ && passed < limit) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        // A send that takes fewer bytes than were read counts as a failure and ends the relay.
        // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that would
        // kill the test program.
        if (n <= 0 || ::send(server, buf, size_t(n), MSG_NOSIGNAL) != n) break;
      }
      if (p[1].revents) {
        // Reads no more than is left of the limit, so the cut falls on the exact byte. With a
        // limit of 100000 and full reads, 24 of them pass 98304 bytes and the last one asks for
        // 1696. Bytes from the client are not counted.
        ssize_t n = ::recv(server, buf, std::min(sizeof buf, limit - passed), 0);
        if (n <= 0 || ::send(client, buf, size_t(n), MSG_NOSIGNAL) != n) break;
        passed += size_t(n);
      }
    }
    ::close(client);
    ::close(server);
  }
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Written by the thread that destroys the relay and read by the relay thread, so it has to be
  // atomic.
  std::atomic<bool> stop_{false};
};

TEST_F(Https, CloseInTheMiddleOfARecordFailsTheLoad) {
  CuttingRelay relay;
  // The file is about 20 MB, so 100000 bytes end well inside its body, after the handshake and the
  // head have passed.
  ASSERT_TRUE(relay.start(server_->tls_port(GOOD), 100000));
  Capture cap;
  Request* r = capture_request("https://127.0.0.1:" + std::to_string(relay.port()) + "/big.bin", &cap);
  EXPECT_EQ(run_http_load(window_, r, 30000), LOAD_FAILED);
  EXPECT_EQ(cap.streams, 1);
  EXPECT_TRUE(cap.aborted);
  EXPECT_FALSE(cap.ended);
  // The limit counts everything on the wire, with handshake, head and record framing, so the body
  // must come out shorter.
  EXPECT_LT(cap.bytes.size(), size_t(100000));
  EXPECT_FALSE(window_holds_http_connection(window_));
  free_capture_request(r);
}

TEST_F(Https, PlainHttpOnTheSecurePortFailsWithAMessage) {
  Capture cap;
  // Joins the secure scheme to the server's plain port: the hello gets an answer that is no TLS,
  // and the handshake fails.
  Request* r = capture_request("https://127.0.0.1:" + std::to_string(server_->port()) + "/page.html", &cap);
  EXPECT_EQ(run_http_load(window_, r), LOAD_FAILED);
  EXPECT_EQ(cap.streams, 0);
  EXPECT_NE(take_errors(window_).find("A secure connection to '127.0.0.1' could not be made."), std::string::npos);
  free_capture_request(r);
}

// ---- peers that do not speak proper TLS ----

class HttpsScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_test_init(); }
  void SetUp() override {
    saved_ = prefs;
    window_ = browser_window_new(WINDOW_KIND_DOCUMENT);
    take_errors(window_);
  }
  void TearDown() override {
    EXPECT_EQ(window_->progress_depth, 0);
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_FALSE(task_any());
    // Checked after every test of this fixture, so a new test that ends with a kept connection has
    // to close it first.
    EXPECT_FALSE(window_holds_http_connection(window_));
    browser_window_free(window_);
    prefs = saved_;
  }
  // Puts the https scheme on the script server's port. The host is the bare address, which is why
  // the messages name 127.0.0.1.
  static std::string secure_url(const ScriptServer& server, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  Prefs saved_;
  ScriptServer server_;
  BrowserWindow* window_ = nullptr;
};

TEST_F(HttpsScript, BrokenHandshakesFailCleanly) {
  // Garbage for a hello, a record cut off by a close, and a certificate
  // chain of a megabyte.
  for (const char* name : {"tls_garbage", "tls_cut_record", "tls_huge_chain"}) {
    // A new server for each case, so the single recorded request below belongs to this load alone.
    ScriptServer server;
    ASSERT_TRUE(server.start_case(name)) << name;
    Capture cap;
    Request* r = capture_request(secure_url(server, "/x"), &cap);
    EXPECT_EQ(run_http_load(window_, r, 30000), LOAD_FAILED) << name;
    EXPECT_EQ(cap.streams, 0) << name;
    EXPECT_NE(take_errors(window_).find("A secure connection to '127.0.0.1' could not be made."), std::string::npos)
        << name;
    ASSERT_EQ(server.requests().size(), 1u) << name;
    // 0x16 is the TLS record type for a handshake. As the first byte received, it shows that the
    // client began with its hello and sent no readable request.
    EXPECT_EQ(server.requests()[0][0], '\x16') << name << ": the client's hello came first";
    free_capture_request(r);
  }
}

TEST_F(HttpsScript, StalledHandshakeGivesUpByTimeOut) {
  // The handshake is under the connect time-out too, so a peer that accepts and then stalls can't
  // hold the load.
  prefs.socket_connect_timeout = 1;
  ASSERT_TRUE(server_.start_case("tls_stall"));
  Capture cap;
  Request* r = capture_request(secure_url(server_, "/x"), &cap);
  EXPECT_EQ(run_http_load(window_, r, 30000), LOAD_FAILED);
  EXPECT_NE(take_errors(window_).find("A secure connection to '127.0.0.1' could not be made."), std::string::npos);
  free_capture_request(r);
}

TEST_F(HttpsScript, StalledHandshakeGivesUpOnEscape) {
  ASSERT_TRUE(server_.start_case("tls_stall"));
  Capture cap;
  Request* r = capture_request(secure_url(server_, "/x"), &cap);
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
          // Same arrangement as for the silent plain server: the load writes to d->inner, and
          // state 1 hands that on to the test.
          task_push(http_load_step, new LoadFrame(d->r, &d->inner));
          return 1;
        }
        *d->result = d->inner;
        *d->done = true;
        return STEP_DONE;
      },
      run, window_);
  // The client's hello is what the script server records as a request here. Waiting for it makes
  // sure the cancel strikes during the handshake and not while connecting.
  ASSERT_TRUE(net_run_until([&] { return server_.requests().size() == 1; }, 5000));
  net_run_until([] { return false; }, 100);
  EXPECT_FALSE(done);
  task_cancel_window(window_);  // what Esc does
  // Cancelling has to end the half-made handshake and report back before it returns, as no loop
  // runs in between.
  EXPECT_TRUE(done);
  EXPECT_LT(result, 0);
  free_capture_request(r);
}

TEST_F(HttpsScript, NoRefererFromASecurePageToAPlainAddress) {
  // A plain server is enough, because only the scheme of the referring page changes between the
  // cases.
  ASSERT_TRUE(server_.start_case("ok"));
  struct Case {
    const char* referer;
    bool sent;
  } cases[] = {{"https://secure.example/page.html", false}, {"http://plain.example/page.html", true}};
  for (const Case& c : cases) {
    Capture cap;
    Request* r = capture_request(server_.url("/p"), &cap);
    r->referer = c.referer;
    EXPECT_EQ(run_http_load(window_, r), LOAD_DONE);
    free_capture_request(r);
    // Must stop the test if nothing was recorded, since back() on an empty list is undefined. Both
    // cases use one server, so back() is the request of the current one.
    ASSERT_FALSE(server_.requests().empty());
    EXPECT_EQ(server_.requests().back().find("Referer:") != std::string::npos, c.sent) << c.referer;
  }
}

}  // namespace
