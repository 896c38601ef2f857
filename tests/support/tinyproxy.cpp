/*
 * Runs tinyproxy as a child process with a configuration and log in a new folder. Up to five
 * attempts each take a fresh port, as another program may grab one between the choice and the
 * launch. stop() deletes the folder, so log() must be called before it.
 */
#include "support/tinyproxy.h"

#include <unistd.h>

#include <fstream>

#include "support/nginx.h"
#include "support/server_process.h"

bool TinyProxy::start() {
  stop();
  const char* exe = "/usr/bin/tinyproxy";
  if (::access(exe, X_OK) != 0) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Run as root it gives up its rights; the log must stay writable then.
    dir_ = make_test_dir("tarvo-proxy", 0777);
    if (dir_.empty()) return false;
    port_ = free_loopback_port();
    std::string conf = dir_ + "/tinyproxy.conf";
    {
      // The block closes the stream, so the configuration is complete before the launch.
      std::ofstream out(conf);
      out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\n"
          << "LogFile \"" << dir_ << "/tinyproxy.log\"\nLogLevel Info\n"
          << "MaxClients 20\nAllow 127.0.0.1\nViaProxyName \"testproxy\"\n";
      if (::geteuid() == 0) out << "User nobody\nGroup nogroup\n";
    }
    // -d keeps tinyproxy in the foreground, so pid_ is the server itself.
    pid_ = launch_server({{exe, "-d", "-c", conf}, {}, dir_ + "/stdout.log", {port_}});
    if (pid_ > 0) return true;
    stop();
  }
  return false;
}

void TinyProxy::stop() {
  stop_server(pid_);
  remove_test_dir(dir_);
}

std::string TinyProxy::setting() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string TinyProxy::log() const { return read_text_file(dir_ + "/tinyproxy.log"); }
