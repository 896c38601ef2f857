/*
 * Plays a fixed script of commands to each client that connects, so a test can bring about
 * replies, pauses and closes at will. start() makes ready the bytes to send and the listener, then
 * starts one thread, which accepts a client, runs the whole script for it and only then takes the
 * next. The test and that thread share the received lines and the data to send under one mutex,
 * and a stop flag that the waits look at about every 20 ms. The script itself has no lock, so it
 * may change only while no thread runs.
 */
#include "support/line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/server_process.h"

namespace {

// send() may take only part of the bytes, so this goes on from where it stopped. MSG_NOSIGNAL
// makes a client that has gone show up as false here instead of a SIGPIPE that would end the test
// program.
bool send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}
bool send_all(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    if (c == 'r') out.push_back('\r');
    else if (c == 'n') out.push_back('\n');
    else if (c == '0') out.push_back('\0');
    else if (c == 'x' && i + 2 < text.size()) {
      out.push_back(char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else out.push_back(c);
  }
  return out;
}

// A listener on 127.0.0.1 and its port; -1 on failure.
int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so bind() picks a free one and getsockname() reads it back, in network
  // byte order.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

// The verb and the rest of a command.
void split_command(const std::string& command, std::string& verb, std::string& rest) {
  // Only the first blank splits: "split 3 220 ready" gives "split" and "3 220 ready", which can be
  // split again. With no blank the whole command is the verb.
  size_t blank = command.find(' ');
  verb = command.substr(0, blank);
  rest = blank == std::string::npos ? "" : command.substr(blank + 1);
}

}  // namespace

// Checks the verbs only, not what follows them. An unknown verb fails the parse and leaves in
// `out` the commands read before it.
bool parse_line_script(const std::string& text, LineScript& out) {
  out = LineScript{};
  std::istringstream in(text);
  std::string line;
  static const char* const verbs[] = {"send", "raw", "expect", "split", "long", "repeat",
                                      "pause", "pasv", "data", "close", "silent"};
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string verb, rest;
    split_command(line, verb, rest);
    bool known = false;
    for (const char* v : verbs) known = known || verb == v;
    if (!known) return false;
    out.commands.push_back(line);
  }
  return true;
}

bool load_line_script(const std::string& name, LineScript& out) {
  std::string path = std::string(TARVO_SOURCE_DIR) + "/tests/net/cases/" + name + ".lines";
  return std::filesystem::is_regular_file(path) && parse_line_script(read_text_file(path), out);
}

bool LineServer::start_case(const std::string& name) {
  LineScript s;
  return load_line_script(name, s) && start(s);
}

bool LineServer::start(const LineScript& script) {
  // The old thread reads script_ and payloads_ without a lock, so it must have ended before they
  // are replaced.
  stop();
  script_ = script;
  // What "send" and "raw" write is made once, not again for every
  // connection (a benchmark replays megabyte replies).
  payloads_.clear();
  for (const std::string& command : script_.commands) {
    std::string verb, rest;
    split_command(command, verb, rest);
    // Other verbs get an empty entry, so that payloads_ and the commands keep the same index;
    // handle() relies on that.
    payloads_.push_back(verb == "send" ? unescape(rest) + "\r\n" : verb == "raw" ? unescape(rest) : std::string());
  }
  listen_fd_ = listen_loopback(port_);
  if (listen_fd_ < 0) return false;
  // stop() above has set the flag; serve() would return at once if it were not cleared before the
  // thread starts.
  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

// The thread is joined before the listener is closed, so it never polls a closed descriptor. The
// join waits for the step in progress, a "pause" included. The received lines and the counts stay
// readable afterwards.
void LineServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

void LineServer::set_data(const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_ = data;
}

std::vector<std::string> LineServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void LineServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short time-out lets the loop see stopping_ even when no client ever comes.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    handle(fd);
    ::close(fd);
  }
}

// One recv() may bring several lines, so what follows the first LF stays in `pending` for the next
// call: after "USER a\r\nPASS b\r\n" the first call gives "USER a" and the second "PASS b" without
// reading again. False means that the client closed, the read failed or the server is stopping; an
// unfinished line is then not given.
bool LineServer::read_line(int fd, std::string& pending, std::string& line) {
  while (!stopping_) {
    size_t lf = pending.find('\n');
    if (lf != std::string::npos) {
      line = pending.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, lf + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, size_t(n));
  }
  return false;
}

void LineServer::handle(int fd) {
  std::string pending;
  int data_listener = -1;
  bool closed = false;
  for (size_t index = 0; index < script_.commands.size(); ++index) {
    const std::string& command = script_.commands[index];
    if (stopping_) break;
    std::string verb, rest;
    split_command(command, verb, rest);
    bool ok = true;
    if (verb == "send" || verb == "raw") {
      ok = send_all(fd, payloads_[index]);
    } else if (verb == "expect") {
      std::string line;
      ok = read_line(fd, pending, line);
      if (ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(line);
      }
    } else if (verb == "split" || verb == "long" || verb == "repeat") {
      std::string count_text, text;
      split_command(rest, count_text, text);
      long count = std::strtol(count_text.c_str(), nullptr, 10);
      text = unescape(text);
      if (verb == "split") {
        std::string all = text + "\r\n";
        // A count of zero or less becomes 1, since the loop would otherwise not advance. "split 3
        // 220 ready" is 11 bytes with its CR LF and goes out as 3, 3, 3 and 2.
        size_t piece = count > 0 ? size_t(count) : 1;
        for (size_t at = 0; ok && at < all.size(); at += piece) {
          ok = send_all(fd, all.substr(at, piece));
          sleep_ms(30);
        }
      } else if (verb == "long") {
        ok = send_all(fd, text);
        std::string chunk(65536, 'x');
        // The last piece is cut to what is left: a count of 100000 sends 65536 and then 34464.
        for (long sent = 0; ok && sent < count; sent += long(chunk.size()))
          ok = send_all(fd, chunk.data(), size_t(std::min<long>(long(chunk.size()), count - sent)));
        ok = ok && send_all(fd, std::string("\r\n"));
      } else {
        std::string out;
        for (long i = 0; ok && i < count; ++i) {
          out += text + "\r\n";
          // Lines are gathered into blocks of about 64 KB, which avoids both a send for each short
          // line and one huge string.
          if (out.size() > 65536) {
            ok = send_all(fd, out);
            out.clear();
          }
        }
        ok = ok && send_all(fd, out);
      }
    } else if (verb == "pause") {
      sleep_ms(std::strtol(rest.c_str(), nullptr, 10));
    } else if (verb == "pasv") {
      int data_port = 0;
      if (data_listener >= 0) ::close(data_listener);
      data_listener = listen_loopback(data_port);
      // The port goes out as its high and low byte: 50000 becomes 195,80, as 195 * 256 + 80 is
      // 50000.
      std::string reply = "227 Entering Passive Mode (" + rest + "," + std::to_string(data_port / 256) + "," +
                          std::to_string(data_port % 256) + ").\r\n";
      ok = data_listener >= 0 && send_all(fd, reply);
    } else if (verb == "data") {
      int conn = -1;
      // Waits about ten seconds at most. If no client connects, the script still goes on with its
      // next command.
      for (int waited = 0; data_listener >= 0 && conn < 0 && waited < 10000 && !stopping_; waited += 20) {
        pollfd p{data_listener, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) conn = ::accept4(data_listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
      if (conn >= 0) {
        ++data_connections_;
        std::string data;
        {
          // Copied under the lock and sent outside it, so a slow client does not hold up
          // set_data() or received().
          std::lock_guard<std::mutex> lock(mutex_);
          data = data_;
        }
        send_all(conn, data);
        ::close(conn);
      }
    } else if (verb == "close") {
      closed = true;
      break;
    } else if (verb == "silent") {
      std::string line;
      while (read_line(fd, pending, line)) {
      }
      break;
    }
    if (!ok) break;
  }
  if (data_listener >= 0) ::close(data_listener);
  // Hold the connection until the client goes (or the server stops),
  // unless the script closed it.
  if (closed) return;
  std::string line;
  while (read_line(fd, pending, line)) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(line);
  }
}
