/*
 * Runs squid as a child process in a folder of its own. Each of up to five attempts takes a new
 * folder and port, writes the configuration and launches; a failed attempt is cleaned up before
 * the next. The logs lie in that folder, so they must be read before stop() removes it.
 */
#include "support/squid.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/nginx.h"
#include "support/server_process.h"

namespace {
constexpr const char* SQUID = "/usr/sbin/squid";
}

std::string SquidProxy::missing_reason() {
  if (::access(SQUID, X_OK) != 0) return "squid is not installed";
  return "";
}

bool SquidProxy::start() {
  stop();
  if (!missing_reason().empty()) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Run as root it gives up its rights; its logs must stay writable then.
    dir_ = make_test_dir("tarvo-squid", 0777);
    if (dir_.empty()) return false;
    // The port is free only at the moment of asking. Another program can take it before squid
    // binds it, and the next attempt then picks a new one.
    port_ = free_loopback_port();
    std::string conf = dir_ + "/squid.conf";
    {
      // The block closes the stream, so the whole configuration is on disk before squid reads it.
      std::ofstream out(conf);
      // No cache folder: it keeps what it fetches in memory only, and a
      // few pages are all a test asks for.
      out << "http_port 127.0.0.1:" << port_ << "\n"
          << "pid_filename " << dir_ << "/squid.pid\n"
          << "access_log stdio:" << dir_ << "/access.log\n"
          << "cache_log " << dir_ << "/cache.log\n"
          << "cache_store_log none\n"
          << "coredump_dir " << dir_ << "\n"
          << "cache_mem 1 MB\ncache deny all\n"
          << "http_access allow localhost\nhttp_access deny all\n"
          << "icp_port 0\nhtcp_port 0\nnetdb_filename none\npinger_enable off\n"
          << "logfile_rotate 0\nshutdown_lifetime 0 seconds\nvisible_hostname testproxy\n"
          << "ftp_passive on\n";
      if (::geteuid() == 0) out << "cache_effective_user nobody\ncache_effective_group nogroup\n";
    }
    pid_ = launch_server({{SQUID, "-N", "-f", conf}, {}, dir_ + "/stdout.log", {port_}});
    if (pid_ > 0) return true;
    // The log must be printed before stop(), which deletes it.
    fprintf(stderr, "squid did not start: %s\n", read_text_file(dir_ + "/cache.log").c_str());
    stop();
  }
  return false;
}

void SquidProxy::stop() {
  stop_server(pid_);
  remove_test_dir(dir_);
}

std::string SquidProxy::setting() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string SquidProxy::access_log(const std::string& expect) const {
  std::string text;
  // An empty `expect` returns after one read. When time runs out the text read last is returned,
  // so the caller still has to check it.
  for (int waited = 0; waited <= 10000; waited += 20) {
    text = read_text_file(dir_ + "/access.log");
    if (expect.empty() || text.find(expect) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}
