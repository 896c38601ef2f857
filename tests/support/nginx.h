#pragma once
// A real nginx for tests: started on 127.0.0.1 on a free port with a config
// generated under a temporary folder, serving a fixture folder, stopped when
// the object goes away. Its access log names the connection of every
// request, so a test can tell how many connections a client made. Sites
// added before start() are served over TLS, each on a port of its own with
// its own certificate.
#include <string>
#include <vector>

struct NginxServer {
  NginxServer() = default;
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer() { stop(); }

  struct TlsSite {
    std::string certificate;  // PEM file; it may carry a chain after the server's own
    std::string key;
    std::string extra;  // pasted into its server block
  };
  // Index of the site, for tls_port and tls_url.
  size_t add_tls_site(const TlsSite& site);

  // Serves `root`. `extra` is pasted into the server block (locations,
  // types). In it and in the sites' extras, @PORT@ stands for the plain
  // port and @TLS_PORT_n@ for the port of site n, so the servers can send
  // each other's addresses. False when nginx is missing or does not come up.
  bool start(const std::string& root, const std::string& extra = "");
  void stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (path starts with "/").
  std::string url(const std::string& path) const;
  int tls_port(size_t site) const { return site < tls_.size() ? tls_[site].port : 0; }
  // "https://HOST:PORT" + path.
  std::string tls_url(size_t site, const std::string& path, const std::string& host = "127.0.0.1") const;

  struct LogLine {
    long connection = 0;  // nginx's connection serial number
    std::string request;  // "GET /x HTTP/1.0"
    int status = 0;
    int port = 0;  // the port the request came in on
    bool resumed = false;  // its TLS session was resumed from an earlier one
  };
  // Requests logged so far. nginx writes a line only after the answer has
  // gone out, so a client can be done before its line is there: with
  // `at_least`, wait (up to ten seconds) until that many lines are.
  std::vector<LogLine> log(size_t at_least = 0) const;
  int connection_count(size_t at_least = 0) const;
  // Requests logged with exactly this request line ("GET /x HTTP/1.0"),
  // waiting (up to ten seconds) until there are `at_least`.
  int requests_for(const std::string& request, int at_least = 0) const;
  std::string error_log() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
  struct Site {
    TlsSite site;
    int port = 0;
  };
  std::vector<Site> tls_;
};

// A free TCP port on 127.0.0.1 (bound once and released).
int free_loopback_port();
// True when something accepts connections on 127.0.0.1:port within ms.
bool wait_for_port(int port, int ms);
