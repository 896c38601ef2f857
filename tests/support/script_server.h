#pragma once
// A scripted HTTP peer on 127.0.0.1 for what a real server will not do:
// exact replies, HTTP/0.9, broken and hostile answers. Each case is a small
// readable file under tests/net/cases/ (NAME.case):
//
//   # what the case shows
//   mode: reply          reply | silent | close-after N | head-lines N | head-line N | junk N |
//                        trickle N | endless N
//   line-end: crlf       crlf | lf | raw (the reply's bytes as they stand in the file)
//                        | hex (the reply is written as hexadecimal byte pairs)
//   keep-alive: no       yes: answer further requests on the same connection
//   request: http        http | tls (what the client sends first: a request
//                        head, or one TLS record such as its hello)
//   ---
//   HTTP/1.0 200 OK
//   Content-Type: text/html
//
//   <HTML>...</HTML>
//
// The reply is the lines after "---" joined by the line end; the file's
// final newline is not part of it (a reply that ends with its head needs
// two empty lines at the end of the file).
//
// Modes: reply sends the text after "---"; silent reads the request and
// never answers; close-after N sends the first N bytes of the reply and
// closes; head-lines N sends a status line and N header lines; head-line N
// sends a status line and one header line N bytes long; junk N sends N
// bytes with their high bits set; tls-chain N answers a TLS hello with a
// server hello and a certificate message N bytes long; trickle N sends the
// reply a byte at a time, one each N milliseconds; endless N sends the
// reply and then N-byte pieces of body (words of x) for as long as the
// peer reads. The server records the exact bytes of every request it read.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptCase {
  std::string mode = "reply";
  long count = 0;
  bool keep_alive = false;
  bool tls_request = false;
  std::string reply;
};

// Reads tests/net/cases/NAME.case; false when missing or malformed.
bool load_script_case(const std::string& name, ScriptCase& out);
// Parses the text of a case file.
bool parse_script_case(const std::string& text, ScriptCase& out);

class ScriptServer {
 public:
  ScriptServer() = default;
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;
  ~ScriptServer() { stop(); }

  // On `port` when given (a server that comes up where a client already
  // looks), else on a free one.
  bool start(const ScriptCase& script, int port = 0);
  bool start_case(const std::string& name);
  void stop();

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The exact bytes of each request read so far.
  std::vector<std::string> requests() const;
  int connections() const { return connections_.load(); }
  // Bytes sent by the trickle and endless modes (after the endless reply).
  long bytes_sent() const { return bytes_sent_.load(); }

 private:
  void serve();
  void handle(int fd);
  ScriptCase script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<long> bytes_sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};
