/*
 * Runs vsftpd as a child process with made-up accounts. Each start attempt builds a folder holding
 * the served files, the user and group records, the PAM stack and the configuration, then launches
 * the server with wrapper libraries that read those records instead of the system's. Tests use the
 * port, password and root of the attempt that succeeded, so they must ask for them after start().
 * stop() removes the folder with the log in it.
 */
#include "support/vsftpd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "support/server_process.h"


namespace {

constexpr const char* VSFTPD = "/usr/sbin/vsftpd";
// Searched in order, the first readable match wins: the multiarch folders of 64-bit Intel and ARM,
// then the plain one.
const char* const WRAPPER_DIRS[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"};
// Each passive FTP transfer opens a data connection on a port of its own, so the server needs a
// range and not a single port.
constexpr int PASSIVE_PORTS = 10;

std::string find_library(const std::string& name) {
  for (const char* dir : WRAPPER_DIRS) {
    std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), R_OK) == 0) return p;
  }
  return "";
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The letters leave out l, o, I, O, 0 and 1. None is a colon, which separates the fields of
// passdb, and none needs escaping in an address. The "- 1" keeps the closing NUL out of the
// choice.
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
    // The whole run must fit below the port limit: a base of 65525 passes and ends at 65534.
    if (base <= 0 || base + PASSIVE_PORTS > 65535) continue;
    bool all = true;
    // The base was just handed out as free, so the check starts one above it. It stops at the
    // first port where something answers, and the next attempt takes a new base.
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
    dir_ = make_test_dir("tarvo-vsftpd", 0755);
    if (dir_.empty()) return false;
    std::filesystem::create_directories(dir_ + "/root");
    std::filesystem::create_directories(dir_ + "/empty");
    std::filesystem::create_directories(dir_ + "/pam");
    ::chmod((dir_ + "/root").c_str(), 0755);
    // Each attempt makes a new password, so one read before start() no longer fits.
    password_ = made_up_password();
    // The one login the PAM stack knows, and the user records vsftpd asks
    // for: the local user and the account anonymous sessions run as.
    write_file(dir_ + "/passdb", "kiosk:" + password_ + ":tarvoftp\n");
    // PAM also reads the fall-back service "other"; without it the
    // wrapper writes its complaint to the session's stdout, which is the
    // control connection.
    std::string stack = "auth required " + matrix + " passdb=" + dir_ + "/passdb\n" + "account required " +
                        matrix + " passdb=" + dir_ + "/passdb\n" + "session required pam_permit.so\n";
    // The file name is the PAM service name. It must match pam_service_name in the configuration
    // and the last field of the passdb line, or logins fail.
    write_file(dir_ + "/pam/tarvoftp", stack);
    write_file(dir_ + "/pam/other", stack);
    // Both FTP accounts share the unprivileged id of "nobody" and have the served folder as home.
    write_file(dir_ + "/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                 "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                 "kiosk:x:65534:65534:kiosk:" + dir_ + "/root:/bin/sh\n"
                                 "ftpanon:x:65534:65534:ftp:" + dir_ + "/root:/usr/sbin/nologin\n");
    write_file(dir_ + "/group", "root:x:0:\nnogroup:x:65534:\n");
    port_ = free_loopback_port();
    int passive = free_port_range();
    std::ostringstream conf;
    // background=NO keeps the launched process as the server, so stop() ends the right one. vsftpd
    // refuses a local login into a root the user can write to unless allow_writeable_chroot is
    // set. A passive base of 40000 gives the range 40000 to 40009.
    conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\nbackground=NO\n"
         << "anonymous_enable=YES\nanon_root=" << dir_ << "/root\nno_anon_password=YES\nftp_username=ftpanon\n"
         << "local_enable=YES\nlocal_root=" << dir_ << "/root\nchroot_local_user=YES\nallow_writeable_chroot=YES\n"
         << "pasv_enable=YES\npasv_min_port=" << passive << "\npasv_max_port=" << passive + PASSIVE_PORTS - 1 << "\n"
         << "secure_chroot_dir=" << dir_ << "/empty\npam_service_name=tarvoftp\nseccomp_sandbox=NO\n"
         << "vsftpd_log_file=" << dir_ << "/vsftpd.log\nlog_ftp_protocol=YES\nxferlog_enable=YES\n"
         << "dirmessage_enable=NO\nmax_per_ip=0\nmax_clients=0\n";
    if (idle_seconds > 0) conf << "idle_session_timeout=" << idle_seconds << "\n";
    write_file(dir_ + "/vsftpd.conf", conf.str());

    std::string out_log = dir_ + "/stdout.log";
    // pam_wrapper keeps its copy of the PAM stack in /tmp/pam.X, a letter
    // per server, chosen at start by looking at the other servers' folders:
    // two servers starting at the same moment could take the same folder
    // and one's logins then failed. Test programs start theirs one at a time.
    int lock = ::open("/tmp/tarvo-vsftpd-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // This waits while another test program starts its server. If the lock file cannot be opened,
    // the start goes on without it.
    if (lock >= 0) ::flock(lock, LOCK_EX);
    pid_ = launch_server({{VSFTPD, dir_ + "/vsftpd.conf"},
                          {"LD_PRELOAD=" + pam_wrapper + " " + nss_wrapper, "PAM_WRAPPER=1",
                           "PAM_WRAPPER_SERVICE_DIR=" + dir_ + "/pam", "NSS_WRAPPER_PASSWD=" + dir_ + "/passwd",
                           "NSS_WRAPPER_GROUP=" + dir_ + "/group"},
                          out_log,
                          {port_}});
    // Closing the file releases the lock. O_CLOEXEC matters here: a descriptor inherited by vsftpd
    // would hold the lock for as long as the server runs.
    if (lock >= 0) ::close(lock);
    if (pid_ > 0) return true;
    fprintf(stderr, "vsftpd did not start: %s\n", read_text_file(out_log).c_str());
    stop();
  }
  return false;
}

void VsftpdServer::stop() {
  stop_server(pid_);
  remove_test_dir(dir_);
}

// `login` and `path` go in as they are, so the caller escapes special characters and begins the
// path with a slash.
std::string VsftpdServer::url(const std::string& path, const std::string& login) const {
  return "ftp://" + (login.empty() ? std::string() : login + "@") + "127.0.0.1:" + std::to_string(port_) + path;
}

std::string VsftpdServer::log() const { return read_text_file(dir_ + "/vsftpd.log"); }

int VsftpdServer::login_count(int at_least) const {
  int n = 0;
  for (int waited = 0; waited <= 10000; waited += 20) {
    std::string text = log();
    n = 0;
    // The count starts afresh on each read because log() returns the whole file. Refused logins
    // are logged as "FAIL LOGIN" and do not match.
    for (size_t at = text.find("OK LOGIN"); at != std::string::npos; at = text.find("OK LOGIN", at + 1)) ++n;
    if (n >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

// The server must have been started, since root() is built from its temporary folder.
bool write_served_file(const VsftpdServer& server, const std::string& name, const std::string& data) {
  return write_served_file(server.root(), name, data);
}
