#pragma once
// A scripted line-protocol peer (FTP, SMTP, NNTP style) on 127.0.0.1 for
// what a real server will not do. A case is a small file under
// tests/net/cases/ (NAME.lines), one command a line, played again for
// every connection:
//
//   # what the case shows
//   send 220 ready          the text and CR LF
//   raw 220-a\n             the text as it stands, no line end added
//   expect                  read one line from the client (recorded)
//   split 3 220 ready       the text and CR LF in pieces of 3 bytes, with pauses
//   long 1000000 220-       the text, then that many 'x', then CR LF
//   repeat 1000 220-more    the line (and CR LF) that many times
//   pause 200               milliseconds
//   pasv 10,0,0,5           listen for a data connection and send
//                           "227 Entering Passive Mode (10,0,0,5,p1,p2)."
//                           naming the listener's real port
//   data                    accept the data connection, send the test's
//                           data (set_data) and close it
//   close                   close the control connection now
//   silent                  read and never answer until the client goes
//
// In texts, \r \n \0 \\ and \xHH stand for those bytes. When the script
// runs out the server keeps reading until the client closes.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LineScript {
  std::vector<std::string> commands;
};

bool parse_line_script(const std::string& text, LineScript& out);
bool load_line_script(const std::string& name, LineScript& out);

class LineServer {
 public:
  LineServer() = default;
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;
  ~LineServer() { stop(); }

  bool start(const LineScript& script);
  bool start_case(const std::string& name);
  void stop();
  void set_data(const std::string& data);

  int port() const { return port_; }
  // The lines the client sent, in order, over all connections.
  std::vector<std::string> received() const;
  int connections() const { return connections_.load(); }
  // Data connections accepted.
  int data_connections() const { return data_connections_.load(); }

 private:
  void serve();
  void handle(int fd);
  bool read_line(int fd, std::string& pending, std::string& line);
  LineScript script_;
  std::vector<std::string> payloads_;  // per command: the bytes "send" or "raw" writes
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> data_connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::string data_;
};
