#pragma once
// A real INN news server for tests, on 127.0.0.1 on a free port, with its
// whole configuration, spool and databases in a temporary folder named by
// INNCONF (the system's own set-up is never read or touched). It carries
// only the local groups it is started with; articles get into them through
// the server's own POST command. innd hands every reader connection to
// nnrpd; when the tests run as root both run as the news user, as the
// server insists. Stopped with its processes when the object goes.
#include <string>
#include <vector>

struct InnGroup {
  std::string name;
  std::string description;  // as LIST NEWSGROUPS gives it ("?" for none)
};

struct InnServer {
  InnServer() = default;
  InnServer(const InnServer&) = delete;
  InnServer& operator=(const InnServer&) = delete;
  ~InnServer() { stop(); }

  // False when INN is missing or does not come up (its log is printed).
  bool start(const std::vector<InnGroup>& groups);
  void stop();

  int port() const { return port_; }
  // "127.0.0.1:PORT", the form the NNTP_Server preference takes.
  std::string address() const;

  // Posts each article (headers, an empty line, the body; LF line ends)
  // over one reader connection. False unless the server took every one.
  bool post(const std::vector<std::string>& articles);

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
};
