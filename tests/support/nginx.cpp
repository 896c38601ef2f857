/*
 * Runs a private nginx on loopback ports for tests and reads its access log back to show which
 * requests and connections it saw. start() makes a temporary folder, picks the ports, writes the
 * configuration and launches the server; stop() ends it and removes the folder. TLS sites have to
 * be added before start(), which gives each its port and server block. The log format written
 * there and the parser in log() must stay in step.
 */
#include "support/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/server_process.h"

// The socket is closed again so that the server can bind the port, which means that another
// process may take it first; start() therefore tries more than once. Gives 0 on failure.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

// Tries to connect about every 10 ms, with a new socket each time, since one whose connect failed
// should not be used again. The connection that succeeds is closed at once and sends nothing.
bool wait_for_port(int port, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

std::string find_nginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

bool NginxServer::start(const std::string& root, const std::string& extra) {
  stop();
  std::string nginx = find_nginx();
  if (nginx.empty()) return false;
  // Each attempt takes a new folder and new ports, so a port lost to another process costs one
  // attempt only.
  for (int attempt = 0; attempt < 5; ++attempt) {
    dir_ = make_test_dir("tarvo-nginx");
    if (dir_.empty()) return false;
    port_ = free_loopback_port();
    // All ports are chosen before the configuration is written, because the extra text of any site
    // may name the port of any other.
    for (Site& s : tls_) s.port = free_loopback_port();
    std::string conf = dir_ + "/nginx.conf";
    auto ports = [this](std::string text) {
      text = replace_all(text, "@PORT@", std::to_string(port_));
      // The closing @ is part of the name, so site 1 does not match inside @TLS_PORT_10@. With
      // site 0 on port 40001, @TLS_PORT_0@ becomes 40001.
      for (size_t i = 0; i < tls_.size(); ++i)
        text = replace_all(text, "@TLS_PORT_" + std::to_string(i) + "@", std::to_string(tls_[i].port));
      return text;
    };
    {
      // The braces around this close the file, and so write it out, before nginx is launched to
      // read it.
      std::ofstream out(conf);
      // Without daemon and master process nginx stays a single process in the foreground, so the
      // pid that was launched is the server itself. Its temporary paths all lie in the test
      // folder, so it needs no system folder to write to.
      out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          << "pid " << dir_ << "/nginx.pid;\n"
          << "error_log " << dir_ << "/error.log warn;\n"
          << "events { worker_connections 256; }\n"
          << "http {\n"
          << "  include /etc/nginx/mime.types;\n"
          << "  default_type application/octet-stream;\n"
          << "  log_format conn '$connection $status \"$request\" $server_port $ssl_session_reused';\n"
          << "  access_log " << dir_ << "/access.log conn;\n"
          << "  client_body_temp_path " << dir_ << "/body;\n"
          << "  proxy_temp_path " << dir_ << "/proxy;\n"
          << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
          << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
          << "  scgi_temp_path " << dir_ << "/scgi;\n"
          << "  sendfile on;\n  keepalive_timeout 60;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port_ << ";\n"
          << "    server_name 127.0.0.1;\n"
          << "    root " << root << ";\n"
          << ports(extra) << "\n"
          << "  }\n";
      for (const Site& s : tls_)
        out << "  server {\n"
            << "    listen 127.0.0.1:" << s.port << " ssl;\n"
            << "    server_name localhost;\n"
            << "    ssl_certificate " << s.site.certificate << ";\n"
            << "    ssl_certificate_key " << s.site.key << ";\n"
            << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
            << "    root " << root << ";\n"
            << ports(s.site.extra) << "\n"
            << "  }\n";
      out << "}\n";
    }
    std::vector<int> listening = {port_};
    for (const Site& s : tls_) listening.push_back(s.port);
    pid_ = launch_server({{nginx, "-p", dir_ + "/", "-c", conf, "-e", dir_ + "/error.log"},
                          {},
                          dir_ + "/stdout.log",
                          listening});
    if (pid_ > 0) return true;
    // Printed before stop(), which removes the folder with the log in it.
    fprintf(stderr, "nginx did not start: %s\n", read_text_file(dir_ + "/error.log").c_str());
    stop();
  }
  return false;
}

// The TLS sites stay in the list, so a later start() serves them again on new ports.
void NginxServer::stop() {
  stop_server(pid_);
  remove_test_dir(dir_);
}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The index returned is the one that tls_url() and the @TLS_PORT_n@ names take. The port is 0
// until start() picks one.
size_t NginxServer::add_tls_site(const TlsSite& site) {
  tls_.push_back(Site{site, 0});
  return tls_.size() - 1;
}

std::string NginxServer::tls_url(size_t site, const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(tls_port(site)) + path;
}

// nginx logs a request only once it has finished, which can be after the client has its answer.
// The whole file is therefore read again every 20 ms until it has `at_least` lines, for about ten
// seconds at most; after that the caller gets the lines there are, perhaps fewer.
std::vector<NginxServer::LogLine> NginxServer::log(size_t at_least) const {
  std::vector<LogLine> lines;
  for (int waited = 0; waited <= 10000; waited += 20) {
    lines.clear();
    std::istringstream in(read_text_file(dir_ + "/access.log"));
    std::string line;
    while (std::getline(in, line)) {
      LogLine l;
      char request[1024] = {};
      char reused[8] = {};
      // A line such as 7 200 "GET /a HTTP/1.1" 8080 r fills all five fields, and the r marks a
      // resumed TLS session. Two fields are enough to keep a line, because an empty request ("")
      // stops the scan after the status. The width of 1023 leaves room for the closing NUL.
      if (sscanf(line.c_str(), "%ld %d \"%1023[^\"]\" %d %7s", &l.connection, &l.status, request, &l.port, reused) >=
          2) {
        l.resumed = reused[0] == 'r';
        l.request = request;
        lines.push_back(l);
      }
    }
    if (lines.size() >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

// Requests sent over one kept connection share its number and count once: lines with connections
// 3, 3 and 5 give 2. `at_least` is a number of log lines to wait for, not of connections.
int NginxServer::connection_count(size_t at_least) const {
  std::set<long> seen;
  for (const LogLine& l : log(at_least)) seen.insert(l.connection);
  return int(seen.size());
}

// Compares the whole request line, such as "GET /a HTTP/1.1", and waits until `at_least` lines
// match or about ten seconds of pauses have passed. With 0 it counts once and does not pause here,
// which suits a check that a request was not made.
int NginxServer::requests_for(const std::string& request, int at_least) const {
  int n = 0;
  for (int waited = 0; waited <= 10000; waited += 20) {
    n = 0;
    for (const LogLine& l : log()) n += l.request == request;
    if (n >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

std::string NginxServer::error_log() const { return read_text_file(dir_ + "/error.log"); }
