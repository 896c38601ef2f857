/*
 * Plays a scripted TCP peer on the loopback address. The text of a case is parsed into a
 * ScriptCase, start() binds a socket and hands it to one background thread, and that thread serves
 * connections one after another until stop() raises stopping_. For each connection handle() reads
 * a request, records it under the mutex and branches on the mode; the modes with a branch of their
 * own end the connection, while a plain reply may loop for another request. Waits for input poll
 * for 20 ms at a time so the flag is noticed soon.
 */
#include "support/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/server_process.h"

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// send() may take fewer bytes than offered, so the loop moves on by what was taken. MSG_NOSIGNAL
// turns a peer that has closed into a false result; without it SIGPIPE would end the whole test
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

// TLS framing for the hand-made answers: a record of `type` around data.
std::string tls_record(int type, const std::string& data) {
  std::string r;
  r += char(type);
  r += "\x03\x03";
  // The length is big-endian: 300 bytes of data give 0x01 0x2C. Two bytes hold at most 65535, so
  // longer data has to be split by the caller.
  r += char((data.size() >> 8) & 0xFF);
  r += char(data.size() & 0xFF);
  return r + data;
}

// Makes just the four-byte header, a type and a 24-bit length. The body is added by the caller,
// which lets tls-chain announce a long message and spread it over many records.
std::string tls_handshake_message(int type, size_t length) {
  std::string m;
  m += char(type);
  m += char((length >> 16) & 0xFF);
  m += char((length >> 8) & 0xFF);
  m += char(length & 0xFF);
  return m;
}

// A TLS 1.2 server hello choosing ECDHE-RSA with AES-128-GCM, with the
// extensions a client insists on (secure renegotiation, extended master
// secret).
std::string tls_server_hello() {
  std::string body = "\x03\x03";
  for (int i = 0; i < 32; ++i) body += char(0x41 + i);
  body += '\0';  // no session id
  body += "\xC0\x2F";
  body += '\0';  // no compression
  // The explicit 9 keeps the zero bytes; built from the literal alone, the string would end at the
  // first of them. The first five bytes are the renegotiation extension, the last four the
  // extended master secret.
  std::string extensions("\xFF\x01\x00\x01\x00\x00\x17\x00\x00", 9);
  body += char(0);
  body += char(extensions.size());
  body += extensions;
  return tls_handshake_message(2, body.size()) + body;
}

// Reads one TLS record (a client's hello) into `pending`; false when the
// peer went away or the server stops.
bool read_tls_record(int fd, std::string& pending, const std::atomic<bool>& stopping) {
  while (!stopping) {
    if (pending.size() >= 5) {
      // Bytes 3 and 4 of the record header hold the length: 0x02 0x00 means 512, so 517 bytes must
      // be there. The casts stop bytes above 0x7F from turning negative.
      size_t length = (size_t(static_cast<unsigned char>(pending[3])) << 8) | static_cast<unsigned char>(pending[4]);
      if (pending.size() >= 5 + length) return true;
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

}  // namespace

// Reads "key: value" lines up to "---" and takes the rest as the reply. `out` is reset first and
// filled along the way, so after a false result it may hold part of a case.
bool parse_script_case(const std::string& text, ScriptCase& out) {
  out = ScriptCase{};
  std::string line_end = "crlf";
  size_t pos = 0;
  bool separator = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    std::string t = trim(line);
    if (t == "---") {
      separator = true;
      break;
    }
    if (t.empty() || t[0] == '#') continue;
    size_t colon = t.find(':');
    if (colon == std::string::npos) return false;
    std::string key = trim(t.substr(0, colon)), value = trim(t.substr(colon + 1));
    if (key == "mode") {
      // "trickle 5" splits into the mode and its count; a mode without a number leaves the count
      // at 0.
      std::istringstream in(value);
      in >> out.mode >> out.count;
    } else if (key == "line-end") {
      line_end = value;
    } else if (key == "keep-alive") {
      out.keep_alive = value == "yes";
    } else if (key == "request") {
      if (value != "http" && value != "tls") return false;
      out.tls_request = value == "tls";
    } else {
      return false;
    }
  }
  // A case without "---" has no reply text, which is accepted only when the mode is something
  // other than reply.
  if (!separator) return out.mode != "reply";
  std::string body = text.substr(pos);
  if (line_end == "raw") {
    out.reply = body;
    return true;
  }
  if (line_end == "hex") {
    // White space may stand anywhere between digits, other characters fail the case, and so does
    // an odd number of digits. "0D 0a" gives two bytes.
    std::string digits;
    for (char c : body)
      if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
      else if (!std::isspace(static_cast<unsigned char>(c))) return false;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) out.reply += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return true;
  }
  std::string eol = line_end == "lf" ? "\n" : "\r\n";
  // The lines of the file joined by the chosen line end; the file's own
  // final newline is not part of the reply, so a body ends exactly where
  // its text does and a head that ends the reply needs one more blank line.
  if (!body.empty() && body.back() == '\n') body.pop_back();
  size_t p = 0;
  // For example "H\n\n\n" has already lost its last newline, so the pieces are "H", "" and "", and
  // the reply becomes "H\r\n\r\n" with crlf.
  for (;;) {
    size_t nl = body.find('\n', p);
    std::string l = body.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    // A case file saved with CR LF would otherwise put a second CR into the reply.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.reply += l;
    if (nl == std::string::npos) break;
    out.reply += eol;
    p = nl + 1;
  }
  return true;
}

bool load_script_case(const std::string& name, ScriptCase& out) {
  std::string path = std::string(TARVO_SOURCE_DIR) + "/tests/net/cases/" + name + ".case";
  return std::filesystem::is_regular_file(path) && parse_script_case(read_text_file(path), out);
}

bool ScriptServer::start_case(const std::string& name) {
  ScriptCase c;
  return load_script_case(name, c) && start(c);
}

bool ScriptServer::start(const ScriptCase& script, int port) {
  // Ends an earlier run first, since script_ is read by the thread without a lock. Recorded
  // requests and counters carry over from that run.
  stop();
  script_ = script;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the system picks a free port, and getsockname below tells which one.
  sa.sin_port = htons(uint16_t(port));
  socklen_t len = sizeof sa;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(sa.sin_port);
  // stop() has just set the flag, so it must be cleared before the thread starts or serve() would
  // return at once.
  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

// The thread is joined before the socket is closed, so it never polls a descriptor that is gone or
// reused. Calling this twice, or before start(), does no harm.
void ScriptServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string ScriptServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted on accept, so a client that connects and sends nothing counts too.
    ++connections_;
    handle(fd);
    ::close(fd);
  }
}

// Serves one connection: read a request, answer as the script says, and
// with keep-alive wait for the next one.
void ScriptServer::handle(int fd) {
  // Bytes read beyond one request stay here and begin the next one on a kept connection.
  std::string pending;
  for (;;) {
    // Read one request head (and a body of the announced length).
    std::string request;
    size_t head_end = std::string::npos;
    if (script_.tls_request) {
      if (!read_tls_record(fd, pending, stopping_)) return;
      // The 4 is added back below: a 517-byte record gives 513 here and a total of 517.
      head_end = pending.size() - 4;  // the whole record counts as the request
    }
    while (!stopping_ && !script_.tls_request) {
      head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      pending.append(buf, size_t(n));
    }
    // When stopping, head_end may still be npos, which must not reach the sum below.
    if (stopping_) return;
    size_t total = head_end + 4;
    std::string head = pending.substr(0, total);
    const char* cl = strcasestr(head.c_str(), "\r\nContent-length:");
    // The 17 skips the searched text itself, line break and colon included. A 120-byte head
    // announcing 10 bytes makes a total of 132.
    if (cl && !script_.tls_request) total += size_t(std::strtol(cl + 17, nullptr, 10)) + 2;  // the client ends a body with CR LF
    while (!stopping_ && pending.size() < total) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Unlike in the head loop, a peer that leaves now does not end the call: the shortened body
      // is still recorded.
      if (n <= 0) break;
      pending.append(buf, size_t(n));
    }
    request = pending.substr(0, std::min(total, pending.size()));
    pending.erase(0, request.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the answer goes out, so a client that has its answer finds its request in
      // requests().
      requests_.push_back(request);
    }
    const ScriptCase& s = script_;
    if (s.mode == "silent") {
      while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          char buf[4096];
          if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
      }
      return;
    }
    if (s.mode == "close-after") {
      send_all(fd, s.reply.data(), std::min(size_t(s.count), s.reply.size()));
      return;
    }
    if (s.mode == "head-lines") {
      std::string out = "HTTP/1.0 200 OK\r\n";
      for (long i = 0; i < s.count && !stopping_; ++i) {
        out += "X-Filler-" + std::to_string(i) + ": some value\r\n";
        // Sent in pieces of about 64 KB, so a huge count does not build up in memory.
        if (out.size() > 65536) {
          if (!send_all(fd, out)) return;
          out.clear();
        }
      }
      send_all(fd, out + "Content-Type: text/html\r\n\r\n<p>after</p>");
      return;
    }
    if (s.mode == "head-line") {
      std::string out = "HTTP/1.0 200 OK\r\nX-Long: ";
      if (!send_all(fd, out)) return;
      std::string chunk(65536, 'a');
      // The last piece is cut to fit: a count of 100000 sends 65536 bytes and then 34464.
      for (long sent = 0; sent < s.count && !stopping_; sent += long(chunk.size()))
        if (!send_all(fd, chunk.data(), size_t(std::min<long>(long(chunk.size()), s.count - sent)))) return;
      send_all(fd, std::string("\r\nContent-Type: text/html\r\n\r\n<p>after</p>"));
      return;
    }
    if (s.mode == "tls-chain") {
      // The certificate message announces all its bytes at once and then
      // sends them in full records, as a server with a vast chain would.
      std::string hello = tls_record(22, tls_server_hello());
      if (!send_all(fd, hello)) return;
      std::string data = tls_handshake_message(11, size_t(s.count));
      std::string filler(size_t(s.count), '\x30');
      data += filler;
      // 16384 bytes is the most a TLS record may carry. A count of 20000 makes 20004 bytes with
      // the header, sent as records of 16384 and 3620.
      for (size_t at = 0; at < data.size() && !stopping_; at += 16384)
        if (!send_all(fd, tls_record(22, data.substr(at, 16384)))) return;
      // Wait for the client to give up rather than closing first.
      while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          char buf[4096];
          if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
      }
      return;
    }
    if (s.mode == "trickle") {
      for (char c : s.reply) {
        if (stopping_ || !send_all(fd, &c, 1)) return;
        ++bytes_sent_;
        ::usleep(useconds_t(s.count * 1000));
      }
      return;
    }
    if (s.mode == "endless") {
      if (!send_all(fd, s.reply)) return;
      std::string chunk(size_t(s.count > 0 ? s.count : 65536), 'x');
      for (size_t i = 7; i < chunk.size(); i += 8) chunk[i] = ' ';  // words, for pages that show it
      while (!stopping_ && send_all(fd, chunk)) bytes_sent_ += long(chunk.size());
      return;
    }
    if (s.mode == "junk") {
      std::string out(size_t(s.count), '\0');
      unsigned v = 12345;
      // The fixed seed gives the same bytes on every run, and the 0x80 keeps each between 0x80 and
      // 0xFF.
      for (char& c : out) {
        v = v * 1103515245u + 12345u;
        c = char(0x80 | ((v >> 16) & 0x7F));
      }
      send_all(fd, out);
      return;
    }
    if (!send_all(fd, s.reply)) return;
    if (!s.keep_alive) return;
  }
}
