#pragma once
// A real gophernicus for tests, on 127.0.0.1 on a free port, serving a
// temporary folder. gophernicus serves one connection on its standard
// input and output, as inetd would start it, so socat listens and starts
// one per connection (as nobody when the tests run as root: gophernicus
// will not serve as root). Stopped with its processes when the object goes.
#include <string>

struct GophernicusServer {
  GophernicusServer() = default;
  GophernicusServer(const GophernicusServer&) = delete;
  GophernicusServer& operator=(const GophernicusServer&) = delete;
  ~GophernicusServer() { stop(); }

  // Write the served files under root() first. False when gophernicus or
  // socat is missing or it does not come up.
  bool start();
  void stop();

  int port() const { return port_; }
  // The folder served (made when the object is, readable by everyone).
  std::string root();
  // "gopher://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// Writes `data` to root/`name` (folders made, readable by everyone);
// executable makes it a script the server runs.
bool write_gopher_file(GophernicusServer& server, const std::string& name, const std::string& data,
                       bool executable = false);
