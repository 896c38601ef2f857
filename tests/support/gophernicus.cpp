/*
 * Runs a gopher server for a test by letting socat listen on a free loopback port and start one
 * gophernicus for each connection. The folder is made the first time root() is called, so files
 * can be written before start(), which then launches socat and keeps its process number for
 * stop().
 */
#include "support/gophernicus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/nginx.h"
#include "support/server_process.h"

namespace {

constexpr const char* GOPHERNICUS = "/usr/sbin/gophernicus";
constexpr const char* SOCAT = "/usr/bin/socat";

}  // namespace

std::string GophernicusServer::root() {
  if (dir_.empty()) {
    dir_ = make_test_dir("tarvo-gopher", 0755);
    if (!dir_.empty()) {
      std::filesystem::create_directories(dir_ + "/root");
      ::chmod((dir_ + "/root").c_str(), 0755);
    }
  }
  return dir_ + "/root";
}

bool write_gopher_file(GophernicusServer& server, const std::string& name, const std::string& data,
                       bool executable) {
  return write_served_file(server.root(), name, data, executable);
}

bool GophernicusServer::start() {
  if (::access(GOPHERNICUS, X_OK) != 0 || ::access(SOCAT, X_OK) != 0) return false;
  // Called for its side effect: dir_ is used below and is still empty if the test wrote no files.
  root();
  port_ = free_loopback_port();
  if (port_ <= 0) return false;
  std::string p = std::to_string(port_);
  std::string serve = std::string("EXEC:") + GOPHERNICUS + " -h 127.0.0.1 -p " + p + " -r " + dir_ + "/root -nv";
  if (::geteuid() == 0) serve += ",su=nobody";
  // With fork, socat keeps listening after it accepts a connection; without it, the first request
  // would be the last.
  std::string listen = "TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr,fork";
  pid_ = launch_server({{SOCAT, listen, serve}, {}, dir_ + "/socat.log", {port_}});
  return pid_ > 0;
}

void GophernicusServer::stop() {
  stop_server(pid_);
  remove_test_dir(dir_);
}

std::string GophernicusServer::url(const std::string& path) const {
  return "gopher://127.0.0.1:" + std::to_string(port_) + path;
}
