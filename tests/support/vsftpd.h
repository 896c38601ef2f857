#pragma once
// A real vsftpd for tests: started on 127.0.0.1 on a free port with a
// configuration written under a temporary folder, stopped (with all its
// session processes) when the object goes away. The folder's root/ is both
// the anonymous root and the home of one local user, "kiosk", whose
// password is made up for each server. The user lives only in files of the
// temporary folder: vsftpd runs with the pam_wrapper and nss_wrapper
// libraries preloaded, which take the login and the user record from there,
// so no account is added to the machine. vsftpd must run as root.
#include <string>

struct VsftpdServer {
  VsftpdServer() = default;
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;
  ~VsftpdServer() { stop(); }

  // idle_seconds: how long vsftpd lets a quiet session stay (0: its own
  // default of 300). False when vsftpd is missing or does not come up.
  bool start(int idle_seconds = 0);
  void stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  // The folder served; write fixtures under it (readable by everyone).
  std::string root() const { return dir_ + "/root"; }
  // "ftp://127.0.0.1:PORT" + path; with `login`, "ftp://LOGIN@127.0.0.1...".
  std::string url(const std::string& path, const std::string& login = "") const;
  const std::string& password() const { return password_; }
  // vsftpd's log (commands, replies, logins).
  std::string log() const;
  // Logins so far; vsftpd may log one after its reply has gone out, so
  // with `at_least`, wait (up to ten seconds) until that many are logged.
  int login_count(int at_least = 0) const;
  // Why it did not start, when it did not.
  static std::string missing_reason();

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string password_;
};

// Writes `data` to root/`name` (folders made), readable by the server.
bool write_served_file(const VsftpdServer& server, const std::string& name, const std::string& data);
