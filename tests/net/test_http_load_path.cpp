// HTTP through the load manager: the registry picks the client, moves are
// followed, and a download lands in its file byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/task.h"
#include "nav/load_manager.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "net/netio.h"
#include "core/browser_window.h"
#include "support/net_env.h"
#include "support/net_fixture.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

// A file that can't be opened comes back as an empty string, so a download that never arrived
// fails the comparison with the page's text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class HttpLoadPath : public NetWindowTest {
 protected:
  HttpLoadPath() : NetWindowTest(WINDOW_KIND_CONTEXT) {}
  static void SetUpTestSuite() {
    net_test_init();
    root_ = new std::string(test_temp_dir());
    std::ofstream(*root_ + "page.html", std::ios::binary) << "<P>the page</P>";
    std::string blob;
    // Adding i >> 8 shifts the pattern by one for each run of 256 bytes: i = 0 gives 0, while i =
    // 256 gives 1793, whose low byte is 1. A lost or doubled block of 256 therefore shows. The
    // bytes include zeros, carriage returns and line feeds, which text handling would change.
    for (int i = 0; i < 300000; ++i) blob += char(i * 7 + (i >> 8));
    std::ofstream(*root_ + "blob.bin", std::ios::binary) << blob;
    server_ = new NginxServer;
    ASSERT_TRUE(server_->start(*root_, "location = /moved { return 302 /page.html; }\n"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  static NginxServer* server_;
  static std::string* root_;
};

NginxServer* HttpLoadPath::server_ = nullptr;
std::string* HttpLoadPath::root_ = nullptr;

TEST_F(HttpLoadPath, DownloadFollowsMovesToThePage) {
  std::string path = test_temp_dir() + "page.html";
  download_url(window_, server_->url("/moved").c_str(), nullptr, path.c_str());
  // The file is read only after no task is left, since an earlier read could find it half written.
  ASSERT_TRUE(net_run_until_no_tasks(10000));
  EXPECT_EQ(read_file(path), "<P>the page</P>");
}

TEST_F(HttpLoadPath, DownloadWritesTheExactBytes) {
  std::string path = test_temp_dir() + "saved.bin";
  download_url(window_, server_->url("/blob.bin").c_str(), nullptr, path.c_str());
  ASSERT_TRUE(net_run_until_no_tasks(10000));
  // Both sides are read in binary and compared with their lengths, so a zero byte does not end the
  // comparison.
  EXPECT_EQ(read_file(path), read_file(*root_ + "blob.bin"));
}

}  // namespace
