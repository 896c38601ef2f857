#pragma once
// A real caching proxy for tests, for what tinyproxy cannot do (it fetches
// only over HTTP): squid on 127.0.0.1 on a free port, in the foreground,
// from a configuration, pid file and logs of its own under a temporary
// folder, keeping nothing on disk, stopped when the object goes away. It
// fetches ftp:// addresses itself, logging in anonymously, and turns FTP
// folders into HTML pages of its own.
#include <string>

struct SquidProxy {
  SquidProxy() = default;
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;
  ~SquidProxy() { stop(); }

  // False when squid is missing or does not come up.
  bool start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/", the form a proxy setting takes.
  std::string setting() const;
  // The access log: a line per request it answered, naming the address.
  // squid writes the line once the answer is done, so with `expect`, wait
  // (up to ten seconds) until the log holds that text.
  std::string access_log(const std::string& expect = "") const;
  // Why it did not start, when it did not.
  static std::string missing_reason();

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
};
