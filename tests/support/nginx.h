#pragma once
// A real nginx for tests: started on 127.0.0.1 on a free port with a config
// generated under a temporary folder, serving a fixture folder, stopped when
// the object goes away. Its access log names the connection of every
// request, so a test can tell how many connections a client made.
#include <string>
#include <vector>

struct NginxServer {
  NginxServer() = default;
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer() { stop(); }

  // Serves `root`. `extra` is pasted into the server block (locations,
  // types). False when nginx is missing or does not come up.
  bool start(const std::string& root, const std::string& extra = "");
  void stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (path starts with "/").
  std::string url(const std::string& path) const;

  struct LogLine {
    long connection = 0;  // nginx's connection serial number
    std::string request;  // "GET /x HTTP/1.0"
    int status = 0;
  };
  // Requests logged so far (nginx writes a line when a request ends).
  std::vector<LogLine> log() const;
  int connection_count() const;
  std::string error_log() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// A free TCP port on 127.0.0.1 (bound once and released).
int free_loopback_port();
// True when something accepts connections on 127.0.0.1:port within ms.
bool wait_for_port(int port, int ms);
