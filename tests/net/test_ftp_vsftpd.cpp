// FTP loads against a real vsftpd on loopback, through the load manager's
// path: files of each type, a big file with progress, directory listings,
// logins from the address, the kept control connection and its loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "net/ftp.h"
#include "net/netio.h"
#include "support/net_env.h"
#include "support/platform_env.h"
#include "support/vsftpd.h"

namespace {

// Exercises FTP loads end to end against a live vsftpd on loopback. One server is started for the
// whole suite and filled with known files, while each test gets its own browser window. A test
// either steps a captured request through the load manager's dispatch, or starts a navigation or
// download and pumps the loop until no task is left. Results are then checked on both sides: the
// bytes, types and messages the client produced, and the commands and logins recorded in the
// server's log. Without vsftpd the tests are skipped.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The seed is fixed, so equal sizes give equal bytes, and a shorter string is a prefix of a longer
// one. Unsigned arithmetic wraps, and bits 16 to 23 of each state are kept: the first state is
// 3548745448, which gives the byte 0x85.
std::string binary_bytes(size_t size) {
  std::string s(size, '\0');
  unsigned v = 11;
  for (char& c : s) {
    v = v * 1103515245u + 12345u;
    c = char(v >> 16);
  }
  return s;
}

class FtpVsftpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
    define_viewer("text/plain", "Plain Text", ".txt", ENCODING_7BIT, nullptr, nullptr, nullptr);
    // Returning here leaves server_ null, and SetUp turns that into a skip with the reason.
    if (!VsftpdServer::missing_reason().empty()) return;
    server_ = new VsftpdServer;
    ASSERT_TRUE(server_->start());
    write_served_file(*server_, "pub/readme.txt", "Read me\r\nsecond line\r\n");
    write_served_file(*server_, "pub/dot.gif", "GIF89a" + binary_bytes(3000));
    write_served_file(*server_, "pub/b.txt", "b");
    write_served_file(*server_, "pub/A.txt", "A");
    // The name holds the characters that need escaping in HTML and in a link, for the listing
    // test.
    write_served_file(*server_, "pub/a&b<c>%.txt", "odd");
    write_served_file(*server_, "pub/page.htm", "<TITLE>From FTP</TITLE><P>served over FTP</P>");
    write_served_file(*server_, "top.txt", "at the top");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << VsftpdServer::missing_reason();
    window_ = browser_window_new(WINDOW_KIND_DOCUMENT);
    take_errors(window_);
  }
  // This runs after a skipped SetUp too, when there is no window to check or free. The checks come
  // before the window is freed because the progress depth is read from it.
  void TearDown() override {
    if (!window_) return;
    if (HasFailure()) fprintf(stderr, "vsftpd log:\n%s\n", server_->log().c_str());
    EXPECT_FALSE(task_any());
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_EQ(window_->progress_depth, 0);
    browser_window_free(window_);
  }
  // One load through the load manager's dispatch; the load result.
  int32_t load(Request* r, int ms = 20000) { return run_load_step(window_, r, load_request, ms); }
  // Shared by the tests of the suite; null means vsftpd could not be used here.
  static VsftpdServer* server_;
  BrowserWindow* window_ = nullptr;
};

VsftpdServer* FtpVsftpd::server_ = nullptr;

TEST_F(FtpVsftpd, FilesArriveExactlyWithTheTypeTheirNameGives) {
  struct Case {
    const char* path;
    const char* type;
    const char* transfer;
  };
  const Case cases[] = {
      {"/pub/readme.txt", "text/plain", "TYPE A"},
      {"/pub/dot.gif", "image/gif", "TYPE I"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    Capture cap;
    Request* r = capture_request(server_->url(k.path), &cap);
    r->flags |= REQ_RAW;
    EXPECT_EQ(load(r), LOAD_DONE) << take_errors(window_);
    EXPECT_TRUE(cap.ended);
    // The bytes must equal the file on disk for the text transfer as well as the binary one.
    // Comparing to a plain bool keeps a mismatch from printing binary data.
    EXPECT_TRUE(cap.bytes == read_file(server_->root() + k.path));
    EXPECT_STREQ(atom_text(cap.type), k.type);
    EXPECT_EQ(r->expected_length, int32_t(cap.bytes.size()));
    free_capture_request(r);
    // The log tells which transfer mode was really asked for, which the received bytes alone would
    // not.
    EXPECT_NE(server_->log().find(k.transfer), std::string::npos);
  }
}

TEST_F(FtpVsftpd, ABigFileIsSavedByteForByteWithProgress) {
  // The size is 20971537 bytes; the odd 17 make the last block a partial one for any power-of-two
  // block size above one.
  ASSERT_TRUE(write_served_file(*server_, "pub/big.bin", binary_bytes(20 * 1024 * 1024 + 17)));
  std::string saved = test_temp_dir() + "big.bin";
  download_url(window_, server_->url("/pub/big.bin").c_str(), nullptr, saved.c_str());
  // Both start values lie outside what a working load reports, so if no progress is ever seen,
  // both checks at the end fail.
  int highest = 0, lowest = 101;
  ASSERT_TRUE(net_run_until(
      [&] {
        // The predicate also samples progress on each poll. Zero is left out of the lowest value,
        // so the two checks together demand at least one reading from 1 to 99.
        if (window_->progress_depth > 0) {
          int p = progress_percent(window_);
          highest = std::max(highest, p);
          if (p > 0) lowest = std::min(lowest, p);
        }
        return !task_any();
      },
      120000));
  EXPECT_EQ(read_file(saved), read_file(server_->root() + "/pub/big.bin"));
  EXPECT_GT(highest, 0);
  EXPECT_LT(lowest, 100);
  EXPECT_EQ(take_errors(window_), "");
}

TEST_F(FtpVsftpd, ADirectoryIsASortedListingPageAfterItsSlashIsDropped) {
  Capture cap;
  Request* r = capture_request(server_->url("/pub/"), &cap);
  // The first step only rewrites the address without its slash and asks for another load. The same
  // request is then loaded again and delivers the page.
  EXPECT_EQ(load(r), LOAD_MOVED);
  EXPECT_EQ(r->target->address, server_->url("/pub"));
  EXPECT_EQ(load(r), LOAD_DONE);
  EXPECT_STREQ(atom_text(cap.type), "text/html");
  const std::string& page = cap.bytes;
  EXPECT_NE(page.find("<TITLE>pub directory</TITLE>"), std::string::npos);
  // With the slash gone, relative links resolve against the parent, so each link must carry the
  // "pub/" prefix to stay inside the directory.
  EXPECT_NE(page.find("<A NAME=\"\" HREF=\"pub/..\">Up to /</A>"), std::string::npos);
  // Sorted without regard to case; HTML characters and '%' escaped both in
  // the text and in the link.
  std::vector<std::string> order = {">a&amp;b&lt;c&gt;%.txt<", ">A.txt<", ">b.txt<", ">dot.gif<", ">page.htm<",
                                    ">readme.txt<"};
  // Each search starts where the last name was found, which is what proves the order. '&' sorts
  // before '.', so "a&b" precedes "A.txt"; plain byte order would put the capital first.
  size_t at = 0;
  for (const std::string& name : order) {
    size_t found = page.find(name, at);
    EXPECT_NE(found, std::string::npos) << name;
    // A missing name leaves the position alone, so it doesn't make the names after it fail too.
    at = found == std::string::npos ? at : found;
  }
  EXPECT_NE(page.find("HREF=\"pub/a%26b%3Cc%3E%25.txt\""), std::string::npos);
  EXPECT_NE(server_->log().find("\"CWD /pub\""), std::string::npos);
  free_capture_request(r);
}

TEST_F(FtpVsftpd, TheTopLevelListsWithLinksFromTheTop) {
  // An address with a bare slash and one with no path must give the same page. Its links start
  // with a slash, unlike those of a subdirectory.
  for (const char* path : {"/", ""}) {
    SCOPED_TRACE(path);
    Capture cap;
    Request* r = capture_request(server_->url(path), &cap);
    EXPECT_EQ(load(r), LOAD_DONE);
    EXPECT_NE(cap.bytes.find("<TITLE>Top Level Directory</TITLE>"), std::string::npos);
    EXPECT_NE(cap.bytes.find("HREF=\"/top.txt\""), std::string::npos);
    EXPECT_NE(cap.bytes.find("HREF=\"/pub\""), std::string::npos);
    free_capture_request(r);
  }
}

TEST_F(FtpVsftpd, TheControlConnectionIsKeptForTheNextLoadOfTheSameLogin) {
  // Two files and a directory in a row, so the one login has to serve both kinds of transfer. The
  // connection hangs on the window and outlives each freed request.
  for (const char* path : {"/pub/readme.txt", "/pub/b.txt", "/pub"}) {
    Capture cap;
    Request* r = capture_request(server_->url(path), &cap);
    EXPECT_EQ(load(r), LOAD_DONE) << path;
    free_capture_request(r);
  }
  EXPECT_EQ(server_->login_count(1), 1);
  ASSERT_NE(window_->connection, nullptr);
  EXPECT_EQ(window_->connection->kind, CONNECTION_FTP);
  // Another login never rides on the anonymous session.
  Capture cap;
  Request* r = capture_request(server_->url("/pub/b.txt", "kiosk:" + server_->password()), &cap);
  EXPECT_EQ(load(r), LOAD_DONE);
  free_capture_request(r);
  EXPECT_EQ(server_->login_count(2), 2);
  EXPECT_NE(server_->log().find("[kiosk] OK LOGIN"), std::string::npos);
}

TEST_F(FtpVsftpd, UserAndPasswordComeFromTheAddressAndThePasswordIsNeverShown) {
  std::vector<std::string> statuses;
  // Collects the status text on every poll of both navigations, so a password shown only briefly
  // during a load can still be caught.
  auto watch = [&] {
    if (window_->progress_depth > 0) statuses.push_back(window_->progress->text);
  };
  const std::string right = server_->password();
  // The wrong password contains the right one, so a search for the right one finds either.
  const std::string wrong = "not" + right;
  navigate(window_, server_->url("/pub/page.htm", "kiosk:" + right).c_str());
  ASSERT_TRUE(net_run_until([&] { watch(); return !task_any(); }, 20000));
  EXPECT_EQ(take_errors(window_), "");
  EXPECT_NE(server_->log().find("\"USER kiosk\""), std::string::npos);
  EXPECT_NE(server_->log().find("[kiosk] OK LOGIN"), std::string::npos);

  navigate(window_, server_->url("/pub/page.htm", "kiosk:" + wrong).c_str());
  ASSERT_TRUE(net_run_until([&] { watch(); return !task_any(); }, 20000));
  std::string errors = take_errors(window_);
  // The user name stays in the reported address, but the password and its colon are gone.
  EXPECT_NE(errors.find("The attempt to load 'ftp://kiosk@127.0.0.1:"), std::string::npos) << errors;
  EXPECT_NE(server_->log().find("FAIL LOGIN"), std::string::npos);
  // Without this, the loop below would pass with nothing to look at.
  EXPECT_FALSE(statuses.empty());
  for (const std::string& s : statuses) {
    EXPECT_EQ(s.find(right), std::string::npos) << s;
    EXPECT_EQ(s.find(wrong), std::string::npos) << s;
  }
  EXPECT_EQ(errors.find(wrong), std::string::npos);
}

TEST_F(FtpVsftpd, AMissingFileFailsWithTheLoadManagersMessage) {
  navigate(window_, server_->url("/pub/nothing-here.txt").c_str());
  ASSERT_TRUE(net_run_until_no_tasks(20000));
  std::string errors = take_errors(window_);
  EXPECT_NE(errors.find("The attempt to load '" + server_->url("/pub/nothing-here.txt") + "' failed."),
            std::string::npos)
      << errors;
}

TEST_F(FtpVsftpd, AFileAddressNamingAHostIsLoadedOverFtp) {
  std::string saved = test_temp_dir() + "top.txt";
  // The host and port in a file address point at the server, so the saved text can only match if
  // it was fetched from there.
  std::string address = "file://127.0.0.1:" + std::to_string(server_->port()) + "/top.txt";
  download_url(window_, address.c_str(), nullptr, saved.c_str());
  ASSERT_TRUE(net_run_until_no_tasks(20000));
  EXPECT_EQ(read_file(saved), "at the top");
}

TEST_F(FtpVsftpd, AServerThatDropsTheControlConnectionGetsANewLogin) {
  // A server of its own, so that its short patience and its login count don't touch the shared
  // one.
  VsftpdServer impatient;
  ASSERT_TRUE(impatient.start(1));
  write_served_file(impatient, "x.txt", "x");
  for (int round = 0; round < 2; ++round) {
    Capture cap;
    Request* r = capture_request(impatient.url("/x.txt"), &cap);
    EXPECT_EQ(load(r), LOAD_DONE);
    EXPECT_EQ(cap.bytes, "x");
    free_capture_request(r);
    // Only the first round waits for the server to hang up. The second load then finds a dead kept
    // connection and must log in again, making two logins in all.
    if (round == 0) {
      // vsftpd says "421 Timeout." and closes the quiet session.
      ASSERT_TRUE(net_run_until([&] { return impatient.log().find("421 Timeout") != std::string::npos; }, 20000));
    }
  }
  EXPECT_EQ(impatient.login_count(2), 2);
}

}  // namespace
