#pragma once
// A real HTTP proxy for tests: tinyproxy on 127.0.0.1 on a free port, with a
// config written under a temporary folder, stopped when the object goes
// away. Its log names every request it forwarded.
#include <string>

struct TinyProxy {
  TinyProxy() = default;
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;
  ~TinyProxy() { stop(); }

  // False when tinyproxy is missing or does not come up.
  bool start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/", the form a proxy setting takes.
  std::string setting() const;
  std::string log() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
};
