// Secure pages in real document windows: nginx serves them over TLS with
// certificates of a test authority that the preferences trust, pictures
// come over the page's one kept connection, moves cross between plain and
// secure addresses, and a page whose certificate nobody vouches for is
// never shown.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "html/document.h"
#include "media/image_entry.h"
#include "nav/load_manager.h"
#include "platform/loop.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/gif_writer.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/test_certificates.h"

namespace {

NginxServer* nginx = nullptr;
TestCertificates* certs = nullptr;
// Used both to build the page and to work out the expected counts, so the two stay in step.
constexpr int PICTURES = 6;
// The values are indexes into the secure sites, so they must follow the order of the add_tls_site
// calls in SetUpTestSuite. The @TLS_PORT_0@ placeholder also means the first of them.
enum Site : size_t { GOOD, SELF_SIGNED };

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// One nginx with a plain port and two secure ones serves the whole suite from the same directory.
// The server's log and connection count run on from test to test, so the tests look at differences
// or at the last entries.
class HttpsPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    std::string dir = test_temp_dir();
    certs = new TestCertificates;
    // Has to come before nginx is set up, as the secure sites take their certificate and key from
    // here.
    ASSERT_TRUE(certs->make(dir));
    std::string site = dir + "site/";
    std::filesystem::create_directories(site);
    GifFile gif;
    gif.global_table = {{0, 0, 0}, {0, 200, 0}};
    GifFrame frame;
    frame.width = frame.height = 8;
    frame.pixels.assign(64, 1);
    gif.frames.push_back(frame);
    std::vector<uint8_t> bytes = gif_encode(gif);
    std::string page = "<HTML><HEAD><TITLE>Secure pictures</TITLE></HEAD><BODY>";
    // Each picture has its own file name, so none can be answered by another and every one needs a
    // request. The addresses are relative and so go to the page's own host and port.
    for (int i = 0; i < PICTURES; ++i) {
      write_file(site + "p" + std::to_string(i) + ".gif", std::string(bytes.begin(), bytes.end()));
      page += "<IMG SRC=\"p" + std::to_string(i) + ".gif\" WIDTH=8 HEIGHT=8> ";
    }
    write_file(site + "pictures.htm", page + "</BODY></HTML>");
    write_file(site + "landing.htm", "<HTML><HEAD><TITLE>Landing</TITLE></HEAD><BODY>back on plain</BODY></HTML>");
    nginx = new NginxServer;
    // The @...@ names stand for ports. Together the two redirects form a round trip: plain
    // /to-secure, secure /hop, plain /landing.htm.
    nginx->add_tls_site({certs->good.certificate, certs->good.key,
                         "location = /hop { return 302 http://127.0.0.1:@PORT@/landing.htm; }"});
    nginx->add_tls_site({certs->self_signed.certificate, certs->self_signed.key, ""});
    ASSERT_TRUE(nginx->start(site, "location = /to-secure { return 302 https://localhost:@TLS_PORT_0@/hop; }"));
  }
  static void TearDownTestSuite() {
    delete nginx;
    delete certs;
    nginx = nullptr;
    certs = nullptr;
  }
  void SetUp() override {
    saved_ = prefs;
    // Makes the test authority the trusted one for this test; TearDown restores the preferences.
    prefs.ca_file = certs->authority;
  }
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    platform_pump();
    prefs = saved_;
  }
  BrowserWindow* open(const std::string& address) {
    int r = open_document_window(address.c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
    EXPECT_GE(r, 0);
    BrowserWindow* w = window_list;
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }
  // Gives the request lines logged on one port in the order of the log, which covers the suite so
  // far and not just the current test.
  static std::vector<std::string> requests_on(int port) {
    std::vector<std::string> out;
    for (const NginxServer::LogLine& l : nginx->log())
      if (l.port == port) out.push_back(l.request);
    return out;
  }
  Prefs saved_;
};

TEST_F(HttpsPages, PicturesComeOverThePagesOneSecureConnection) {
  // Set explicitly, because the test means nothing if connections are not kept open.
  prefs.disable_keepalive = false;
  // The count covers the whole server, so only its growth during this test is compared.
  int before = nginx->connection_count();
  BrowserWindow* w = open(nginx->tls_url(GOOD, "/pictures.htm", "localhost"));
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Secure pictures");
  int shown = 0;
  for (int32_t i = w->current_document->first(); i != NO_ELEMENT; i = w->current_document->elements[size_t(i)].next) {
    const Element& e = w->current_document->elements[size_t(i)];
    if (e.kind != EK_IMAGE || !e.data.image.image) continue;
    // Neither flag may be set: the picture must have been fetched and must not have failed.
    EXPECT_EQ(e.data.image.image->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED), 0) << e.data.image.image->url;
    ++shown;
  }
  EXPECT_EQ(shown, PICTURES);
  // The log can lag behind the page, so this waits for the request of the page and its six
  // pictures, seven in all, before the connections are counted.
  pump_until([&] { return requests_on(nginx->tls_port(GOOD)).size() >= size_t(1 + PICTURES); }, 5000);
  EXPECT_EQ(nginx->connection_count() - before, 1) << "the page and its pictures on one connection";
  EXPECT_EQ(errors_dialog_text(w), "");
}

TEST_F(HttpsPages, MovesGoFromPlainToSecureAndBack) {
  BrowserWindow* w = open(nginx->url("/to-secure"));
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Landing");
  std::vector<std::string> secure = requests_on(nginx->tls_port(GOOD));
  ASSERT_FALSE(secure.empty());
  EXPECT_EQ(secure.back(), "GET /hop HTTP/1.0");
  std::vector<std::string> plain = requests_on(nginx->port());
  // Needed before the index below: with fewer than two entries, size() - 2 would wrap around.
  ASSERT_GE(plain.size(), 2u);
  // Counted from the end, since requests of earlier tests may stand before these two.
  EXPECT_EQ(plain[plain.size() - 2], "GET /to-secure HTTP/1.0");
  EXPECT_EQ(plain.back(), "GET /landing.htm HTTP/1.0");
}

TEST_F(HttpsPages, AnUntrustedPageIsRefusedAndNothingOfItShown) {
  // A page is loaded first, so that there is something that must stay when the next address is
  // refused.
  BrowserWindow* w = open(nginx->url("/landing.htm"));
  ASSERT_NE(w->current_document, nullptr);
  navigate(w, nginx->tls_url(SELF_SIGNED, "/pictures.htm", "localhost").c_str());
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  EXPECT_NE(errors_dialog_text(w).find("The certificate of 'localhost' is not trusted."), std::string::npos)
      << errors_dialog_text(w);
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Landing") << "the page before stays";
  // The refusal has to come while the connection is being set up, before any request is sent. The
  // log covers the whole suite, so no other test may fetch from this site.
  EXPECT_TRUE(requests_on(nginx->tls_port(SELF_SIGNED)).empty());
}

}  // namespace
