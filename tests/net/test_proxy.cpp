// Which addresses go through a proxy, and loads through real ones: tinyproxy
// in front of nginx, squid in front of vsftpd.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/prefs.h"
#include "load/protocol.h"
#include "load/request.h"
#include "load/mime_viewer.h"
#include "net/http.h"
#include "nav/load_manager.h"
#include "net/proxy_hooks.h"
#include "support/net_env.h"
#include "support/net_fixture.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/test_certificates.h"
#include "support/squid.h"
#include "support/tinyproxy.h"
#include "support/vsftpd.h"

namespace {

// Two kinds of test share this code. The ProxyChoice tests write settings into the global prefs
// and check the proxy decision or the request block built from them, with no server started; the
// fixture puts the old prefs back afterwards. ProxyLoads and FtpProxyLoads run whole loads against
// servers that are started once per suite and shared by its tests. A correct body does not tell
// which way it came, so those tests also read the logs of the proxy and of the origin. Several
// requests carry a query or file name of their own so that one load can be told from another in
// those logs.
class ProxyChoice : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = prefs; }
  void TearDown() override { prefs = saved_; }
  Prefs saved_;
};

TEST_F(ProxyChoice, NoProxyEntries) {
  struct Case {
    const char* no_proxy;
    const char* address;
    bool excluded;
  } cases[] = {
      {"alpha.beta, :8080", "http://gamma.alpha.beta/", true},
      {"alpha.beta, :8080", "http://h:8080/", true},
      {"alpha.beta, :8080", "http://h:8081/", false},
      {"h:80", "http://h/", true},
      {"h:80", "ftp://h/", false},
      {"h:21", "ftp://h/x", true},
      {"h:70", "gopher://h/", true},
      {":443", "https://h/", true},
      {":443", "http://h/", false},
      {":80", "https://h/", false},
      {"pha.beta", "http://gamma.alpha.beta/", true},
      {"Alpha.beta", "http://gamma.alpha.beta/", false},
      {"\t,, \x01", "http://h/", false},
      {"", "http://h/", false},
      {"h", "mailto:x", false},
      {"other,\th\n", "http://h/", true},
      {"h:99999999999999999999", "http://h:1/", false},
      {"h:80", "http://h:99999999999999999999/", false},
      {"h:junk", "http://h/", true},  // a port that is not a number is no port
  };
  for (const Case& c : cases) {
    prefs.no_proxy = c.no_proxy;
    // The entry list is put in quotes in the message because some lists are empty or hold control
    // characters.
    EXPECT_EQ(is_no_proxy(c.address), c.excluded) << "'" << c.no_proxy << "' " << c.address;
  }
}

TEST_F(ProxyChoice, LongNoProxyListIsWalkedToTheEnd) {
  std::string list;
  // Entry i pairs host i with port 1000 + i, so the last generated one is host9999.example:10999.
  // Asking for that host with port 10998 must fail even though another entry, host9998.example,
  // carries that port: host and port have to match within one entry.
  for (int i = 0; i < 10000; ++i) list += "host" + std::to_string(i) + ".example:" + std::to_string(1000 + i) + ",";
  prefs.no_proxy = list + "last.example";
  EXPECT_TRUE(is_no_proxy("http://www.last.example/"));
  EXPECT_TRUE(is_no_proxy("http://host9999.example:10999/"));
  EXPECT_FALSE(is_no_proxy("http://host9999.example:10998/"));
}

// The scheme may be cut short: ht counts as http, go as gopher and f as ftp. It may not run on
// past the name, so https and httpxxxxxxxxxxxx are direct, and so are an empty scheme, an address
// without a colon and capitals. A No_Proxy match wins over a scheme that has a proxy, as
// direct.example shows.
TEST_F(ProxyChoice, KindBySchemePrefix) {
  prefs.http_proxy = "http://web:1/";
  prefs.gopher_proxy = "http://hole:2/";
  prefs.ftp_proxy = "http://files:3/";
  prefs.no_proxy = "direct.example";
  struct Case {
    const char* address;
    uint32_t kind;
  } cases[] = {
      {"http://a/", PROXY_HTTP},       {"ht://a/", PROXY_HTTP},       {"gopher://a/", PROXY_GOPHER},
      {"go:x", PROXY_GOPHER},          {"ftp://a/", PROXY_FTP},       {"f:x", PROXY_FTP},
      {"https://a/", PROXY_DIRECT},    {"mailto:x", PROXY_DIRECT},    {":x", PROXY_DIRECT},
      {"no colon", PROXY_DIRECT},      {"HTTP://a/", PROXY_DIRECT},   {"httpxxxxxxxxxxxx:a", PROXY_DIRECT},
      {"http://direct.example/", PROXY_DIRECT},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_proxy(c.address), c.kind) << c.address;
  // A scheme that has a proxy kind still goes direct when the setting for that kind is empty.
  prefs.ftp_proxy.clear();
  EXPECT_EQ(choose_proxy("ftp://a/"), PROXY_DIRECT);
}

// A proxy needs the full address in the request line, since a bare path would not tell it which
// server to ask. The two proxies have different ports so that connect_host shows which setting was
// used.
TEST_F(ProxyChoice, ProxiedRequestNamesTheWholeAddress) {
  prefs.http_proxy = "http://127.0.0.1:3128/";
  prefs.gopher_proxy = "http://127.0.0.1:3129/";
  // Keep-alive is switched on here, so the missing Connection header on the http rows comes from
  // the proxy choice and not from this setting.
  prefs.disable_keepalive = false;
  struct Case {
    const char* address;
    bool reload;
    const char* uri;
    bool keep_alive;
    bool pragma;
  } cases[] = {
      {"http://h/a b.html", false, "http://h/a%20b.html", false, false},
      {"http://h/x", true, "http://h/x", false, true},
      {"gopher://h/1x", false, "gopher://h/1x", true, false},
  };
  for (const Case& c : cases) {
    // A fresh request for each row keeps the reload flag of the second row out of the third.
    Request r;
    r.target = target_url_new(c.address);
    if (c.reload) r.flags |= REQ_RELOAD;
    auto block = build_http_request(&r);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->uri, c.uri);
    EXPECT_EQ(find_header(block.get(), "Connection") != nullptr, c.keep_alive) << c.address;
    EXPECT_EQ(find_header(block.get(), "Pragma") != nullptr, c.pragma) << c.address;
    // The keep_alive column doubles as the mark of the gopher row, the one that goes to port 3129.
    EXPECT_EQ(block->connect_host, c.keep_alive ? "127.0.0.1:3129" : "127.0.0.1:3128");
    target_url_free(r.target);
  }
}

class ProxyLoads : public NetWindowTest {
 protected:
  ProxyLoads() : NetWindowTest(WINDOW_KIND_DOCUMENT, true) {}
  // Order matters here: the files and certificates must exist before nginx starts, because it is
  // given the folder and the certificate paths. The file names are joined straight to the folder
  // name, so test_temp_dir has to return it with its closing slash.
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
    root_ = new std::string(test_temp_dir());
    std::ofstream(*root_ + "page.html", std::ios::binary) << "<P>through</P>";
    std::ofstream(*root_ + "a b.html", std::ios::binary) << "<P>blank</P>";
    std::ofstream(*root_ + "notes.gif", std::ios::binary) << "GIF89a";
    certs_ = new TestCertificates;
    ASSERT_TRUE(certs_->make(*root_)) << "openssl could not make the test certificates";
    origin_ = new NginxServer;
    origin_->add_tls_site({certs_->good.certificate, certs_->good.key, ""});
    ASSERT_TRUE(origin_->start(*root_,
                               "location = /headers { default_type text/plain; "
                               "return 200 \"via=$http_via pragma=$http_pragma\"; }\n"
                               "location = /notes.gif { types { } default_type text/plain; }\n"));
    proxy_ = new TinyProxy;
    ASSERT_TRUE(proxy_->start()) << "tinyproxy did not start";
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete origin_;
    delete certs_;
    delete root_;
  }
  // Setting the proxy before each test matters because some tests point http_proxy elsewhere and
  // do not put it back.
  void SetUp() override {
    NetWindowTest::SetUp();
    prefs.http_proxy = proxy_->setting();
    prefs.ca_file = certs_->authority;
  }
  // Runs one load to its end and returns the bytes the capture received. REQ_RAW is added to
  // whatever flags the caller passes.
  std::string load(const std::string& url, int32_t* result, uint32_t flags = 0, Atom* type = nullptr) {
    Capture cap;
    Request* r = capture_request(url, &cap);
    r->flags |= REQ_RAW | flags;
    *result = run_http_load(window_, r);
    // The type has to be read before the next line frees the request that holds it.
    if (type) *type = r->content_type;
    free_capture_request(r);
    return cap.bytes;
  }
  static NginxServer* origin_;
  static TinyProxy* proxy_;
  static TestCertificates* certs_;
  static std::string* root_;
};

NginxServer* ProxyLoads::origin_ = nullptr;
TestCertificates* ProxyLoads::certs_ = nullptr;
TinyProxy* ProxyLoads::proxy_ = nullptr;
std::string* ProxyLoads::root_ = nullptr;

bool origin_saw(const NginxServer& origin, const std::string& request) {
  return origin.requests_for(request, 1) > 0;
}

TEST_F(ProxyLoads, PageComesThroughTheProxy) {
  int32_t result = 0;
  std::string url = origin_->url("/page.html");
  EXPECT_EQ(load(url, &result), "<P>through</P>");
  EXPECT_EQ(result, LOAD_DONE);
  // The proxy logs the whole address, so finding it there proves the way the page took; the body
  // would be the same on a direct load.
  EXPECT_NE(proxy_->log().find(url), std::string::npos) << proxy_->log();
  EXPECT_TRUE(origin_saw(*origin_, "GET /page.html HTTP/1.0"));
  std::string via = load(origin_->url("/headers"), &result);
  EXPECT_NE(via.find("via=1.0 testproxy"), std::string::npos) << via;
  EXPECT_TRUE(via.ends_with("pragma=")) << via;
}

// choose_proxy calls https addresses direct, yet the http proxy setting still applies to them: the
// client asks that proxy for a CONNECT tunnel and speaks TLS with the origin through it.
TEST_F(ProxyLoads, SecurePagesGoThroughATunnel) {
  int32_t result = 0;
  std::string url = origin_->tls_url(0, "/page.html", "localhost");
  std::string connect = "CONNECT localhost:" + std::to_string(origin_->tls_port(0));
  EXPECT_EQ(load(url, &result), "<P>through</P>");
  EXPECT_EQ(result, LOAD_DONE);
  EXPECT_EQ(take_errors(window_), "");
  // The proxy saw only where the tunnel went; the server got the request
  // as a direct client sends it.
  EXPECT_NE(proxy_->log().find(connect), std::string::npos) << proxy_->log();
  EXPECT_EQ(proxy_->log().find("page.html"), std::string::npos) << proxy_->log();
  EXPECT_TRUE(origin_saw(*origin_, "GET /page.html HTTP/1.0"));
  // Twice in a row: the second makes its own tunnel.
  EXPECT_EQ(load(origin_->tls_url(0, "/a%20b.html", "localhost"), &result), "<P>blank</P>");
  EXPECT_EQ(result, LOAD_DONE);

  // No_Proxy sends it direct.
  prefs.no_proxy = "127.0.0.1";
  // The log already holds the CONNECT lines of the two loads above, so the search further down
  // starts from this length.
  size_t before = proxy_->log().size();
  // The query makes this request differ from the first one for page.html, which is in the nginx
  // log already.
  EXPECT_EQ(load(origin_->tls_url(0, "/page.html?direct"), &result), "<P>through</P>");
  EXPECT_EQ(result, LOAD_DONE);
  EXPECT_TRUE(origin_saw(*origin_, "GET /page.html?direct HTTP/1.0"));
  EXPECT_EQ(proxy_->log().find("CONNECT", before), std::string::npos) << proxy_->log();
}

TEST_F(ProxyLoads, ATunnelThatDoesNotOpenSendsNothing) {
  // nginx is no proxy: it answers the tunnel request with an error.
  prefs.http_proxy = "http://127.0.0.1:" + std::to_string(origin_->port()) + "/";
  int32_t result = 0;
  EXPECT_EQ(load(origin_->tls_url(0, "/page.html?refused", "localhost"), &result), "");
  EXPECT_EQ(result, LOAD_FAILED);
  EXPECT_NE(take_errors(window_).find("A secure connection to 'localhost' could not be made."), std::string::npos);
  ASSERT_TRUE(origin_saw(*origin_, "CONNECT localhost:" + std::to_string(origin_->tls_port(0)) + " HTTP/1.0"));
  // The word "refused" occurs in the page address but not in the CONNECT line, which names just
  // host and port. Finding it in a request would mean that the client sent the page request
  // although the tunnel was turned down.
  for (const NginxServer::LogLine& l : origin_->log()) EXPECT_EQ(l.request.find("refused"), std::string::npos);
}

TEST_F(ProxyLoads, BlanksAreEscapedAndReloadAsksPastCaches) {
  int32_t result = 0;
  // The blank is left in the address on purpose; the log must show it as %20, since a bare blank
  // would split the request line.
  std::string url = origin_->url("/a b.html");
  EXPECT_EQ(load(url, &result), "<P>blank</P>");
  EXPECT_EQ(result, LOAD_DONE);
  EXPECT_NE(proxy_->log().find(origin_->url("/a%20b.html")), std::string::npos) << proxy_->log();
  std::string seen = load(origin_->url("/headers"), &result, REQ_RELOAD);
  EXPECT_NE(seen.find("pragma=no-cache"), std::string::npos) << seen;
}

// The server says text/plain for notes.gif, but the loaded request ends up with the type that
// belongs to the .gif suffix. The body is ignored because the type is what counts here.
TEST_F(ProxyLoads, SuffixTypeReplacesPlainTextFromAProxy) {
  int32_t result = 0;
  Atom type = NO_ATOM;
  load(origin_->url("/notes.gif"), &result, 0, &type);
  EXPECT_EQ(result, LOAD_DONE);
  EXPECT_STREQ(atom_text(type), "image/gif");
}

TEST_F(ProxyLoads, NoProxyEntriesGoDirect) {
  // One entry of each form: a full host, a port alone, and the tail of a host, where 0.0.1 matches
  // 127.0.0.1. Each is put second in the list, so the walk has to get past an entry that does not
  // match.
  const std::string ports[] = {"127.0.0.1", ":" + std::to_string(origin_->port()), "0.0.1"};
  for (const std::string& entry : ports) {
    prefs.no_proxy = "elsewhere.example, " + entry;
    // With the entry in the query, each round has a log line of its own, and an earlier round
    // cannot satisfy the checks of a later one.
    std::string path = "/page.html?direct=" + entry;
    int32_t result = 0;
    EXPECT_EQ(load(origin_->url(path), &result), "<P>through</P>") << entry;
    EXPECT_EQ(result, LOAD_DONE);
    EXPECT_TRUE(origin_saw(*origin_, "GET " + path + " HTTP/1.0")) << entry;
    EXPECT_EQ(proxy_->log().find(path), std::string::npos) << entry;
  }
}

TEST_F(ProxyLoads, ProxySettingWithoutHostFails) {
  // An address without its scheme, a port above 65535, and an empty host with a port that is no
  // number. Each must fail the load; falling back to a direct connection would bypass the proxy
  // the user set.
  const char* settings[] = {"127.0.0.1:1", "http://127.0.0.1:99999/", "http://:junk/"};
  for (const char* s : settings) {
    prefs.http_proxy = s;
    int32_t result = 0;
    load(origin_->url("/page.html?bad"), &result);
    EXPECT_EQ(result, LOAD_FAILED) << s;
    // The message is taken and dropped, as its wording is not part of this test.
    take_errors(window_);
  }
  EXPECT_EQ(proxy_->log().find("bad"), std::string::npos);
}

// ftp:// addresses through a proxy that fetches them itself: squid logs in
// to vsftpd and hands back the file, or its own HTML page for a folder.
class FtpProxyLoads : public NetWindowTest {
 protected:
  FtpProxyLoads() : NetWindowTest(WINDOW_KIND_DOCUMENT, true) {}
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
    define_viewer("text/plain", "Plain Text", ".txt", ENCODING_7BIT, nullptr, nullptr, nullptr);
    // If either program is missing, both pointers stay null. SetUp and TearDown test them to skip,
    // so a machine without squid or vsftpd reports skipped tests and not failures.
    if (!VsftpdServer::missing_reason().empty() || !SquidProxy::missing_reason().empty()) return;
    ftp_ = new VsftpdServer;
    ASSERT_TRUE(ftp_->start());
    write_served_file(*ftp_, "pub/readme.txt", "Read me\r\nsecond line\r\n");
    write_served_file(*ftp_, "pub/other.txt", "other");
    proxy_ = new SquidProxy;
    ASSERT_TRUE(proxy_->start()) << "squid did not start";
  }
  // The proxy goes first because it is a client of the ftp server. Deleting null is harmless,
  // which covers a suite that was skipped.
  static void TearDownTestSuite() {
    delete proxy_;
    proxy_ = nullptr;
    delete ftp_;
    ftp_ = nullptr;
  }
  void SetUp() override {
    // This returns before the base SetUp has run. Both reasons are printed because one of them may
    // be empty.
    if (!ftp_ || !proxy_) GTEST_SKIP() << VsftpdServer::missing_reason() << SquidProxy::missing_reason();
    NetWindowTest::SetUp();
    prefs.ftp_proxy = proxy_->setting();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skip in SetUp, so the same condition keeps the base
    // TearDown from running without its SetUp.
    if (!ftp_ || !proxy_) return;
    if (HasFailure())
      fprintf(stderr, "squid log:\n%s\nvsftpd log:\n%s\n", proxy_->access_log().c_str(), ftp_->log().c_str());
    NetWindowTest::TearDown();
  }
  // Through the load manager's dispatch, which picks the client by the
  // address and the proxy.
  std::string load(const std::string& url, int32_t* result, Atom* type = nullptr) {
    Capture cap;
    Request* r = capture_request(url, &cap);
    r->flags |= REQ_RAW;
    *result = run_load_step(window_, r, load_request, 20000);
    // Here the type is the one the capture recorded, where the http fixture above reads it from
    // the request.
    if (type) *type = cap.type;
    free_capture_request(r);
    return cap.bytes;
  }
  static VsftpdServer* ftp_;
  static SquidProxy* proxy_;
};

VsftpdServer* FtpProxyLoads::ftp_ = nullptr;
SquidProxy* FtpProxyLoads::proxy_ = nullptr;

TEST_F(FtpProxyLoads, AFolderAndAFileComeThroughTheProxy) {
  int32_t result = 0;
  Atom type = NO_ATOM;
  // The count from before the load is the base for the check below, since the server is shared by
  // the suite and may have seen logins already.
  int logins = ftp_->login_count();
  std::string folder = ftp_->url("/pub/");
  std::string page = load(folder, &result, &type);
  EXPECT_EQ(result, LOAD_DONE) << take_errors(window_);
  // The proxy's own listing, an HTML page naming the files.
  EXPECT_STREQ(atom_text(type), "text/html");
  EXPECT_NE(page.find("readme.txt"), std::string::npos) << page;
  EXPECT_NE(page.find("other.txt"), std::string::npos) << page;
  EXPECT_NE(proxy_->access_log(folder).find(folder), std::string::npos);
  // squid logged in for us, as the anonymous user.
  EXPECT_GT(ftp_->login_count(logins + 1), logins);
  EXPECT_NE(ftp_->log().find("\"USER anonymous\""), std::string::npos);

  std::string file = ftp_->url("/pub/readme.txt");
  // The CR LF pairs must come back unchanged: neither the proxy nor the raw load may touch the
  // line ends.
  EXPECT_EQ(load(file, &result, &type), "Read me\r\nsecond line\r\n");
  EXPECT_EQ(result, LOAD_DONE) << take_errors(window_);
  EXPECT_STREQ(atom_text(type), "text/plain");
  EXPECT_NE(proxy_->access_log(file).find(file), std::string::npos);
  // The entry in the server's own log shows that the file was fetched from vsftpd.
  EXPECT_NE(ftp_->log().find("OK DOWNLOAD: Client \"127.0.0.1\", \"/pub/readme.txt\""), std::string::npos);
}

TEST_F(FtpProxyLoads, NoProxyEntriesGoDirect) {
  // The host alone and the host with its port must both match. The port has to be given in full
  // because the server need not sit on the usual ftp port.
  const std::string entries[] = {"127.0.0.1", "127.0.0.1:" + std::to_string(ftp_->port())};
  int n = 0;
  for (const std::string& entry : entries) {
    prefs.no_proxy = "elsewhere.example, " + entry;
    // A new file for each round, direct0.txt and then direct1.txt, keeps the log lines of the
    // rounds apart.
    std::string name = "direct" + std::to_string(n++) + ".txt";
    ASSERT_TRUE(write_served_file(*ftp_, "pub/" + name, "straight"));
    int32_t result = 0;
    EXPECT_EQ(load(ftp_->url("/pub/" + name), &result), "straight") << entry;
    EXPECT_EQ(result, LOAD_DONE) << take_errors(window_);
    EXPECT_NE(ftp_->log().find("\"/pub/" + name + "\""), std::string::npos) << entry;
    EXPECT_EQ(proxy_->access_log().find(name), std::string::npos) << entry;
  }
}

}  // namespace
