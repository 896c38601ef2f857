#include "support/vsftpd.h"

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
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "support/nginx.h"

extern char** environ;

namespace {

constexpr const char* VSFTPD = "/usr/sbin/vsftpd";
const char* const WRAPPER_DIRS[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"};
constexpr int PASSIVE_PORTS = 10;

std::string find_library(const std::string& name) {
  for (const char* dir : WRAPPER_DIRS) {
    std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), R_OK) == 0) return p;
  }
  return "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string make_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-vsftpd-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) return "";
  ::chmod(made, 0755);
  return made;
}

std::string made_up_password() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  static const char letters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  for (int i = 0; i < 16; ++i) p.push_back(letters[gen() % (sizeof letters - 1)]);
  return p;
}

// The first of PASSIVE_PORTS free ports in a row, or 0.
int free_port_range() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int base = free_loopback_port();
    if (base <= 0 || base + PASSIVE_PORTS > 65535) continue;
    bool all = true;
    for (int p = base + 1; p < base + PASSIVE_PORTS && all; ++p) all = !wait_for_port(p, 1);
    if (all) return base;
  }
  return 0;
}

}  // namespace

std::string VsftpdServer::missing_reason() {
  if (::geteuid() != 0) return "vsftpd needs root";
  if (::access(VSFTPD, X_OK) != 0) return "vsftpd is not installed";
  if (find_library("libpam_wrapper.so").empty()) return "libpam-wrapper is not installed";
  if (find_library("libnss_wrapper.so").empty()) return "libnss-wrapper is not installed";
  return "";
}

bool VsftpdServer::start(int idle_seconds) {
  stop();
  if (!missing_reason().empty()) return false;
  std::string pam_wrapper = find_library("libpam_wrapper.so");
  std::string nss_wrapper = find_library("libnss_wrapper.so");
  std::string matrix = find_library("pam_wrapper/pam_matrix.so");
  for (int attempt = 0; attempt < 5; ++attempt) {
    dir_ = make_dir();
    if (dir_.empty()) return false;
    std::filesystem::create_directories(dir_ + "/root");
    std::filesystem::create_directories(dir_ + "/empty");
    std::filesystem::create_directories(dir_ + "/pam");
    ::chmod((dir_ + "/root").c_str(), 0755);
    password_ = made_up_password();
    // The one login the PAM stack knows, and the user records vsftpd asks
    // for: the local user and the account anonymous sessions run as.
    write_file(dir_ + "/passdb", "kiosk:" + password_ + ":tarvoftp\n");
    // PAM also reads the fall-back service "other"; without it the
    // wrapper writes its complaint to the session's stdout, which is the
    // control connection.
    std::string stack = "auth required " + matrix + " passdb=" + dir_ + "/passdb\n" + "account required " +
                        matrix + " passdb=" + dir_ + "/passdb\n" + "session required pam_permit.so\n";
    write_file(dir_ + "/pam/tarvoftp", stack);
    write_file(dir_ + "/pam/other", stack);
    write_file(dir_ + "/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                 "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                 "kiosk:x:65534:65534:kiosk:" + dir_ + "/root:/bin/sh\n"
                                 "ftpanon:x:65534:65534:ftp:" + dir_ + "/root:/usr/sbin/nologin\n");
    write_file(dir_ + "/group", "root:x:0:\nnogroup:x:65534:\n");
    port_ = free_loopback_port();
    int passive = free_port_range();
    std::ostringstream conf;
    conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\nbackground=NO\n"
         << "anonymous_enable=YES\nanon_root=" << dir_ << "/root\nno_anon_password=YES\nftp_username=ftpanon\n"
         << "local_enable=YES\nlocal_root=" << dir_ << "/root\nchroot_local_user=YES\nallow_writeable_chroot=YES\n"
         << "pasv_enable=YES\npasv_min_port=" << passive << "\npasv_max_port=" << passive + PASSIVE_PORTS - 1 << "\n"
         << "secure_chroot_dir=" << dir_ << "/empty\npam_service_name=tarvoftp\nseccomp_sandbox=NO\n"
         << "vsftpd_log_file=" << dir_ << "/vsftpd.log\nlog_ftp_protocol=YES\nxferlog_enable=YES\n"
         << "dirmessage_enable=NO\nmax_per_ip=0\nmax_clients=0\n";
    if (idle_seconds > 0) conf << "idle_session_timeout=" << idle_seconds << "\n";
    write_file(dir_ + "/vsftpd.conf", conf.str());

    std::string conf_path = dir_ + "/vsftpd.conf";
    std::vector<std::string> args = {VSFTPD, conf_path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.push_back(*e);
    env_text.push_back("LD_PRELOAD=" + pam_wrapper + " " + nss_wrapper);
    env_text.push_back("PAM_WRAPPER=1");
    env_text.push_back("PAM_WRAPPER_SERVICE_DIR=" + dir_ + "/pam");
    env_text.push_back("NSS_WRAPPER_PASSWD=" + dir_ + "/passwd");
    env_text.push_back("NSS_WRAPPER_GROUP=" + dir_ + "/group");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string out_log = dir_ + "/stdout.log";
    posix_spawn_file_actions_addopen(&fa, 1, out_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Its own process group, so stopping it also ends its sessions.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, VSFTPD, &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    pid_ = pid;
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
        break;
      }
    }
    if (up) return true;
    fprintf(stderr, "vsftpd did not start: %s\n", read_file(out_log).c_str());
    stop();
  }
  return false;
}

void VsftpdServer::stop() {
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

std::string VsftpdServer::url(const std::string& path, const std::string& login) const {
  return "ftp://" + (login.empty() ? std::string() : login + "@") + "127.0.0.1:" + std::to_string(port_) + path;
}

std::string VsftpdServer::log() const { return read_file(dir_ + "/vsftpd.log"); }

int VsftpdServer::login_count() const {
  std::string text = log();
  int n = 0;
  for (size_t at = text.find("OK LOGIN"); at != std::string::npos; at = text.find("OK LOGIN", at + 1)) ++n;
  return n;
}

bool write_served_file(const VsftpdServer& server, const std::string& name, const std::string& data) {
  std::filesystem::path path = std::filesystem::path(server.root()) / name;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  for (auto p = path.parent_path(); p.string().size() > server.root().size(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  std::ofstream out(path, std::ios::binary);
  out << data;
  out.close();
  ::chmod(path.c_str(), 0644);
  return bool(out);
}
