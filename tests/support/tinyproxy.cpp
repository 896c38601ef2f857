#include "support/tinyproxy.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/nginx.h"

extern char** environ;

bool TinyProxy::start() {
  stop();
  const char* exe = "/usr/bin/tinyproxy";
  if (::access(exe, X_OK) != 0) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-proxy-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    dir_ = tmpl;
    // Run as root it gives up its rights; the log must stay writable then.
    ::chmod(dir_.c_str(), 0777);
    port_ = free_loopback_port();
    std::string conf = dir_ + "/tinyproxy.conf";
    {
      std::ofstream out(conf);
      out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\n"
          << "LogFile \"" << dir_ << "/tinyproxy.log\"\nLogLevel Info\n"
          << "MaxClients 20\nAllow 127.0.0.1\nViaProxyName \"testproxy\"\n";
      if (::geteuid() == 0) out << "User nobody\nGroup nogroup\n";
    }
    std::vector<std::string> args = {exe, "-d", "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string out_log = dir_ + "/stdout.log";
    posix_spawn_file_actions_addopen(&fa, 1, out_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (wait_for_port(port_, 20)) return true;
    }
    stop();
  }
  return false;
}

void TinyProxy::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  dir_.clear();
}

std::string TinyProxy::setting() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string TinyProxy::log() const {
  std::ifstream in(dir_ + "/tinyproxy.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
