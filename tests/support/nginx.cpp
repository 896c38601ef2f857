#include "support/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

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

std::string make_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-nginx-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

bool NginxServer::start(const std::string& root, const std::string& extra) {
  stop();
  std::string nginx = find_nginx();
  if (nginx.empty()) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    dir_ = make_dir();
    if (dir_.empty()) return false;
    port_ = free_loopback_port();
    for (Site& s : tls_) s.port = free_loopback_port();
    std::string conf = dir_ + "/nginx.conf";
    auto ports = [this](std::string text) {
      text = replace_all(text, "@PORT@", std::to_string(port_));
      for (size_t i = 0; i < tls_.size(); ++i)
        text = replace_all(text, "@TLS_PORT_" + std::to_string(i) + "@", std::to_string(tls_[i].port));
      return text;
    };
    {
      std::ofstream out(conf);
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
    std::string prefix = dir_ + "/";
    std::vector<std::string> args = {nginx, "-p", prefix, "-c", conf, "-e", dir_ + "/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out_log = dir_ + "/stdout.log";
    // The server goes with the test that started it, also when the test
    // dies, and takes none of the test's open files (locks, pipes) along.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int in = open("/dev/null", O_RDONLY), out = open(out_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      close_range(3, ~0U, 0);
      execv(nginx.c_str(), argv.data());
      _exit(127);
    }
    if (pid < 0) return false;
    pid_ = pid;
    // Up when it accepts; gone when it failed (the port was taken meanwhile).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (wait_for_port(port_, 20)) {
        up = true;
        for (const Site& s : tls_) up = up && wait_for_port(s.port, 2000);
        break;
      }
    }
    if (up) return true;
    fprintf(stderr, "nginx did not start: %s\n", read_file(dir_ + "/error.log").c_str());
    stop();
  }
  return false;
}

void NginxServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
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

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

size_t NginxServer::add_tls_site(const TlsSite& site) {
  tls_.push_back(Site{site, 0});
  return tls_.size() - 1;
}

std::string NginxServer::tls_url(size_t site, const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(tls_port(site)) + path;
}

std::vector<NginxServer::LogLine> NginxServer::log() const {
  std::vector<LogLine> lines;
  std::istringstream in(read_file(dir_ + "/access.log"));
  std::string line;
  while (std::getline(in, line)) {
    LogLine l;
    char request[1024] = {};
    char reused[8] = {};
    if (sscanf(line.c_str(), "%ld %d \"%1023[^\"]\" %d %7s", &l.connection, &l.status, request, &l.port, reused) >= 2) {
      l.resumed = reused[0] == 'r';
      l.request = request;
      lines.push_back(l);
    }
  }
  return lines;
}

int NginxServer::connection_count() const {
  std::set<long> seen;
  for (const LogLine& l : log()) seen.insert(l.connection);
  return int(seen.size());
}

std::string NginxServer::error_log() const { return read_file(dir_ + "/error.log"); }
