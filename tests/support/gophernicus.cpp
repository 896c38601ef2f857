#include "support/gophernicus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/nginx.h"

extern char** environ;

namespace {

constexpr const char* GOPHERNICUS = "/usr/sbin/gophernicus";
constexpr const char* SOCAT = "/usr/bin/socat";

}  // namespace

std::string GophernicusServer::root() {
  if (dir_.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-gopher-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) {
      dir_ = tmpl;
      ::chmod(dir_.c_str(), 0755);
      std::filesystem::create_directories(dir_ + "/root");
      ::chmod((dir_ + "/root").c_str(), 0755);
    }
  }
  return dir_ + "/root";
}

bool write_gopher_file(GophernicusServer& server, const std::string& name, const std::string& data,
                       bool executable) {
  std::string root = server.root();
  std::filesystem::path path = std::filesystem::path(root) / name;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  for (auto p = path.parent_path(); p.string().size() > root.size(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  std::ofstream(path, std::ios::binary) << data;
  return ::chmod(path.c_str(), executable ? 0755 : 0644) == 0;
}

bool GophernicusServer::start() {
  if (::access(GOPHERNICUS, X_OK) != 0 || ::access(SOCAT, X_OK) != 0) return false;
  root();
  port_ = free_loopback_port();
  if (port_ <= 0) return false;
  std::string p = std::to_string(port_);
  std::string serve = std::string("EXEC:") + GOPHERNICUS + " -h 127.0.0.1 -p " + p + " -r " + dir_ + "/root -nv";
  if (::geteuid() == 0) serve += ",su=nobody";
  std::string listen = "TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr,fork";
  std::vector<char*> argv = {const_cast<char*>(SOCAT), listen.data(), serve.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string log = dir_ + "/socat.log";
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, SOCAT, &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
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
  fprintf(stderr, "gophernicus did not start\n");
  stop();
  return false;
}

void GophernicusServer::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string GophernicusServer::url(const std::string& path) const {
  return "gopher://127.0.0.1:" + std::to_string(port_) + path;
}
