/*
 * Offers Winsock-style calls on top of Linux sockets, with readiness and lookup answers sent as
 * window messages. sys_async_select records in `sockets` what a descriptor wants and gives it two
 * Qt notifiers; one that fires switches itself off and queues a message, and a later read or send
 * that would block switches it on again. Name lookups run on detached threads whose answers are
 * accepted between sys_startup and sys_cleanup. WSA error numbers are kept in last_error. Only the
 * handing over of lookup answers is locked, so the calls belong on the main thread.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/socket_tls.h"
#include "platform/tls.h"

namespace {

// No lock guards this, so resolve_ipv4, which also runs on worker threads, returns its error
// instead of storing it here.
int last_error = 0;
bool started = false;

// Values not listed become WSAEINVAL, so an unknown failure never looks like 0, which is success.
// Some values share a number: EPIPE, for one, is reported as WSAECONNRESET.
int translate_errno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // The two names may have the same value, and a switch with the same case twice does not
    // compile. EINPROGRESS joins them, so a connect under way reads as WSAEWOULDBLOCK.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

void set_error_from_errno() { last_error = translate_errno(errno); }

// What one descriptor asked to be told, and the notifiers that watch it.
struct SocketState {
  // Tells apart successive uses of one descriptor number. If 7 is closed and opened again, its
  // generation goes from, say, 3 to 4, and a notification queued under 3 no longer matches.
  uint64_t generation = 0;
  Window window = NO_WINDOW;
  uint32_t message = 0;
  // Mask of the FD_* events asked for; 0 asks for nothing, though the notifiers may stay for
  // reuse.
  uint32_t events = 0;
  // Set while a connect is in progress; on_writable then takes writability as the end of the
  // connect, successful or not.
  bool connecting = false;
  // Both notifiers belong to this record: null until sys_async_select needs them, released through
  // drop_notifiers.
  QSocketNotifier* read_notifier = nullptr;
  QSocketNotifier* write_notifier = nullptr;
};

std::unordered_map<int, SocketState> sockets;
uint64_t next_generation = 1;

// Disabling and disconnecting stop the signals at once, while the event loop deletes the object
// later, so this may run even inside a notifier's own signal.
void drop_notifiers(SocketState& st) {
  for (QSocketNotifier** n : {&st.read_notifier, &st.write_notifier}) {
    if (*n) {
      (*n)->setEnabled(false);
      (*n)->disconnect();
      (*n)->deleteLater();
      *n = nullptr;
    }
  }
}

void forget_state(int fd) {
  auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  drop_notifiers(it->second);
  sockets.erase(it);
}

// Makes the record on first use, with a fresh generation. The reference survives the adding of
// other descriptors, because unordered_map keeps its elements in place, but not the erasing of
// this one.
SocketState& state_of(int fd) {
  auto it = sockets.find(fd);
  if (it != sockets.end()) return it->second;
  SocketState& st = sockets[fd];
  st.generation = next_generation++;
  return st;
}

// Notifications travel through the toolkit's queue like posted messages; a
// notification for a descriptor that was closed (and perhaps reused) or that
// no longer asks for the event is dropped on arrival.
void deliver(int fd, uint64_t generation, uint32_t word) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [fd, generation, word] {
        // By now the program may have closed the socket or changed its request, so the record is
        // looked up again, and the mask and window are those of this moment, not of the time of
        // posting.
        auto it = sockets.find(fd);
        if (it == sockets.end() || it->second.generation != generation) return;
        if (!(it->second.events & event_of(word))) return;
        if (window_alive(it->second.window)) send_message(it->second.window, it->second.message, fd, word);
      },
      Qt::QueuedConnection);
}

// An enabled notifier keeps firing while data is unread, so it goes off first. One byte is then
// peeked, not consumed, to tell data from the end of the stream or an error.
void on_readable(int fd) {
  auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  SocketState& st = it->second;
  if (st.read_notifier) st.read_notifier->setEnabled(false);
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // The notifier stays off here; the read that later finds nothing more turns it on through
  // after_read.
  if (n > 0) {
    if (st.events & FD_READ) deliver(fd, st.generation, event_word(FD_READ, 0));
    return;
  }
  // A false alarm with nothing to read, so the watch goes on.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    if (st.read_notifier) st.read_notifier->setEnabled(true);
    return;
  }
  // An orderly end of the stream has n == 0 and gives error 0. Without FD_CLOSE in the mask the
  // end is told as FD_READ instead. The notifier stays off, since the condition lasts and would
  // fire without pause.
  int err = n < 0 ? translate_errno(errno) : 0;
  if (st.events & FD_CLOSE) deliver(fd, st.generation, event_word(FD_CLOSE, err));
  else if (st.events & FD_READ) deliver(fd, st.generation, event_word(FD_READ, err));
}

// A socket with room in its send buffer counts as writable all the time, so the notifier goes off
// at once and comes back only when arm_write or sys_async_select wants it.
void on_writable(int fd) {
  auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  SocketState& st = it->second;
  if (st.write_notifier) st.write_notifier->setEnabled(false);
  if (st.connecting) {
    st.connecting = false;
    // Writability says that the connect is over, not how it went; SO_ERROR holds the outcome. A
    // refused connection gives ECONNREFUSED, which travels as WSAECONNREFUSED in the FD_CONNECT
    // message. FD_WRITE follows only after success.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    int err = translate_errno(so_error);
    if (st.events & FD_CONNECT) deliver(fd, st.generation, event_word(FD_CONNECT, err));
    if (err == 0 && (st.events & FD_WRITE)) deliver(fd, st.generation, event_word(FD_WRITE, 0));
    return;
  }
  if (st.events & FD_WRITE) deliver(fd, st.generation, event_word(FD_WRITE, 0));
}

// Does nothing unless sys_async_select has made a notifier. FD_CLOSE alone is enough to arm it,
// because the end of the stream shows up as readability.
void arm_read(int fd) {
  auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  SocketState& st = it->second;
  if (st.read_notifier && (st.events & (FD_READ | FD_CLOSE))) st.read_notifier->setEnabled(true);
}

// A read that got data leaves the notifier off: the reader comes back by
// itself while data flows and waits (re-arming) only once a read would
// block, so a busy connection costs no wake-ups of the message loop.
void after_read(int fd, ssize_t n) {
  // n is the result of the read just made. Both 0 and -1 re-arm, so at the end of the stream
  // on_readable gets to run and can send FD_CLOSE.
  auto it = sockets.find(fd);
  if (it == sockets.end() || !it->second.read_notifier) return;
  if (n > 0) it->second.read_notifier->setEnabled(false);
  else arm_read(fd);
}

void arm_write(int fd) {
  auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  SocketState& st = it->second;
  // FD_CONNECT by itself wants the notifier only during a connect; at other times it would fire
  // with nothing to tell.
  bool want = (st.events & FD_WRITE) || ((st.events & FD_CONNECT) && st.connecting);
  if (st.write_notifier && want) st.write_notifier->setEnabled(true);
}

// Port and address are copied without conversion, so the caller must supply them in network byte
// order, as sys_htons and sys_inet_addr return them.
void to_sockaddr(const SockAddrIn* in, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = in->port;
  out.sin_addr.s_addr = in->addr;
}

void from_sockaddr(const sockaddr_in& in, SockAddrIn* out) {
  *out = SockAddrIn{};
  out->family = SOCK_AF_INET;
  out->port = in.sin_port;
  out->addr = in.sin_addr.s_addr;
}

// Names under "invalid" never resolve; answering at once keeps such
// lookups off the network entirely.
bool is_reserved_invalid(const std::string& name) {
  // Folds ASCII case and drops trailing dots: "Foo.INVALID." becomes "foo.invalid" and matches.
  // The suffix includes its dot, so "notinvalid" does not.
  std::string n;
  for (char c : name) n += char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  while (!n.empty() && n.back() == '.') n.pop_back();
  static const std::string suffix = ".invalid";
  return n == "invalid" || (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Resolves IPv4 addresses of a name; 0 or a WSA error number.
int resolve_ipv4(const std::string& name, std::string& canonical, std::vector<uint32_t>& addrs) {
  // Runs on worker threads as well as the caller's, so it must keep to its arguments and leave
  // last_error and lookups alone.
  addrs.clear();
  canonical = name;
  if (name.empty() || is_reserved_invalid(name)) return WSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // With no socket type given, getaddrinfo lists an address once for each type it supports.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    switch (rc) {
      case EAI_NONAME: return WSAHOST_NOT_FOUND;
      case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
      case EAI_NODATA: return WSANO_DATA;
#endif
      default: return WSANO_RECOVERY;
    }
  }
  for (addrinfo* p = res; p; p = p->ai_next) {
    // getaddrinfo puts the canonical name in the first entry only; without one the name asked for
    // stands.
    if (p == res && p->ai_canonname) canonical = p->ai_canonname;
    if (p->ai_family != AF_INET || !p->ai_addr) continue;
    uint32_t a = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    // Keeps the first copy of a repeated address, and with it the resolver's order.
    bool seen = false;
    for (uint32_t b : addrs) seen = seen || b == a;
    if (!seen) addrs.push_back(a);
  }
  ::freeaddrinfo(res);
  return addrs.empty() ? WSANO_DATA : 0;
}

// Lays a host entry out inside buffer[length]; false when even the fixed
// part does not fit.
bool layout_hostent(const std::string& name, const std::vector<uint32_t>& addrs, char* buffer, int length) {
  // The buffer holds the struct, n + 1 address pointers, one alias pointer, n addresses of 4 bytes
  // and the name. With 8-byte pointers and two addresses the name starts 24 + 8 + 8 = 40 bytes
  // after the struct. The pointers lead into this same buffer, so a byte copy of the entry would
  // still point here.
  if (!buffer || length < int(sizeof(HostEnt) + 3 * sizeof(char*) + 1)) return false;
  size_t cap = size_t(length);
  size_t fixed = sizeof(HostEnt);
  size_t n = addrs.size();
  // Cut the address list until list, addresses and at least an empty name fit.
  while (n > 0 && fixed + (n + 2) * sizeof(char*) + n * 4 + 1 > cap) --n;
  size_t off = fixed;
  auto* he = reinterpret_cast<HostEnt*>(buffer);
  *he = HostEnt{};
  auto** list = reinterpret_cast<char**>(buffer + off);
  off += (n + 1) * sizeof(char*);
  auto** aliases = reinterpret_cast<char**>(buffer + off);
  off += sizeof(char*);
  aliases[0] = nullptr;
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(buffer + off, &addrs[i], 4);
    list[i] = buffer + off;
    off += 4;
  }
  list[n] = nullptr;
  // The checks above leave at least one byte, so room - 1 cannot wrap around; a name that is too
  // long is cut to leave space for its NUL.
  size_t room = cap - off;
  size_t name_len = std::min(name.size(), room - 1);
  std::memcpy(buffer + off, name.data(), name_len);
  buffer[off + name_len] = '\0';
  he->name = buffer + off;
  he->aliases = aliases;
  he->addrtype = SOCK_AF_INET;
  he->length = 4;
  he->addr_list = list;
  return true;
}

// Pending asynchronous lookups. The worker owns nothing of the caller's:
// it hands its answer back to the main thread, which copies it into the
// caller's buffer only while the request is still wanted.
struct Lookup {
  Window window = NO_WINDOW;
  uint32_t message = 0;
  // The caller's memory, which must stay valid until the answer arrives or the lookup is
  // cancelled.
  char* buffer = nullptr;
  int length = 0;
};
// Workers never touch this map; they post to the application's thread, which looks the handle up
// there.
std::unordered_map<LookupHandle, Lookup> lookups;
LookupHandle next_lookup = 1;
std::mutex app_mutex;  // guards posting from workers against the library being stopped
bool accepting_answers = false;  // under app_mutex: set from start-up to clean-up

void finish_lookup(LookupHandle handle, int error, const std::string& name, const std::vector<uint32_t>& addrs) {
  // No entry means that the request was cancelled or dropped by clean-up, and the caller's buffer
  // must then be left alone.
  auto it = lookups.find(handle);
  if (it == lookups.end()) return;
  // Copied and erased before the message goes out, since its receiver may start or cancel lookups
  // and so change the map.
  Lookup l = it->second;
  lookups.erase(it);
  // A buffer too small for the fixed part turns a good answer into WSAENOBUFS; one that is merely
  // tight gets fewer addresses or a shorter name.
  if (error == 0 && !layout_hostent(name, addrs, l.buffer, l.length)) error = WSAENOBUFS;
  if (window_alive(l.window)) send_message(l.window, l.message, handle, event_word(0, error));
}

struct StaticHost {
  std::string name;
  std::vector<char> storage;
};

HostEnt* static_hostent(const std::string& name, const std::vector<uint32_t>& addrs) {
  // Shared by sys_gethostbyname and sys_gethostbyaddr, so a returned entry lasts only until the
  // next successful call of either.
  static StaticHost host;
  // The n + 2 pointers are the address list with its closing null and the alias list. One address
  // takes 24 + 4 bytes and the name with 8-byte pointers; the spare 16 cover the NUL, so nothing
  // is cut.
  host.storage.assign(sizeof(HostEnt) + (addrs.size() + 2) * sizeof(char*) + addrs.size() * 4 + name.size() + 16, 0);
  layout_hostent(name, addrs, host.storage.data(), int(host.storage.size()));
  return reinterpret_cast<HostEnt*>(host.storage.data());
}

}  // namespace

SocketHandle sys_socket(int family, int type, int protocol) {
  if (family != SOCK_AF_INET || type != SOCK_STREAM_TYPE) {
    last_error = family != SOCK_AF_INET ? WSAEAFNOSUPPORT : WSAEPROTONOSUPPORT;
    return INVALID_SOCKET_HANDLE;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol == SOCK_PROTO_TCP ? IPPROTO_TCP : 0);
  if (fd < 0) {
    set_error_from_errno();
    return INVALID_SOCKET_HANDLE;
  }
  // A record still found under this number is from an earlier socket that did not go through
  // sys_closesocket; the new one must not inherit its window or generation.
  forget_state(fd);
  state_of(fd);
  return fd;
}

SocketHandle sys_accept(SocketHandle s, SockAddrIn* addr, int* len) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  int fd = ::accept4(s, reinterpret_cast<sockaddr*>(&sa), &sl, SOCK_CLOEXEC);
  if (fd < 0) {
    set_error_from_errno();
    return INVALID_SOCKET_HANDLE;
  }
  int fl = ::fcntl(s, F_GETFL);
  // On Linux accept4 does not pass on the listener's non-blocking mode, so it is copied here.
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  forget_state(fd);
  state_of(fd);
  if (addr && len && *len >= int(sizeof(SockAddrIn))) {
    from_sockaddr(sa, addr);
    *len = sizeof(SockAddrIn);
  }
  arm_read(s);
  return fd;
}

int sys_bind(SocketHandle s, const SockAddrIn* addr, int len) {
  if (!addr || len < int(sizeof(SockAddrIn))) {
    last_error = WSAEFAULT;
    return -1;
  }
  sockaddr_in sa;
  to_sockaddr(addr, sa);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    set_error_from_errno();
    return -1;
  }
  return 0;
}

int sys_closesocket(SocketHandle s) {
  tls_detach(s);
  auto it = sockets.find(s);
  if (it != sockets.end()) {
    // The notifiers go before the descriptor is closed: Qt must not watch a closed one, and the
    // system may hand the number out again at once.
    drop_notifiers(it->second);
    sockets.erase(it);
  }
  if (s < 0 || ::close(s) != 0) {
    last_error = s < 0 ? WSAENOTSOCK : translate_errno(errno);
    return -1;
  }
  return 0;
}

int sys_connect(SocketHandle s, const SockAddrIn* addr, int len) {
  if (!addr || len < int(sizeof(SockAddrIn))) {
    last_error = WSAEFAULT;
    return -1;
  }
  sockaddr_in sa;
  to_sockaddr(addr, sa);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
  int e = errno;
  last_error = translate_errno(e);
  // Reached only on a non-blocking socket: the caller gets -1 with WSAEWOULDBLOCK and learns the
  // outcome from FD_CONNECT. The flag is set even when there is no notifier yet, so a
  // sys_async_select made after the connect still arms for it.
  if (e == EINPROGRESS) {
    state_of(s).connecting = true;
    arm_write(s);
  }
  return -1;
}

int sys_getsockname(SocketHandle s, SockAddrIn* addr, int* len) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  if (!addr || !len || *len < int(sizeof(SockAddrIn))) {
    last_error = WSAEFAULT;
    return -1;
  }
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &sl) != 0) {
    set_error_from_errno();
    return -1;
  }
  from_sockaddr(sa, addr);
  *len = sizeof(SockAddrIn);
  return 0;
}

uint16_t sys_htons(uint16_t v) { return htons(v); }
uint32_t sys_htonl(uint32_t v) { return htonl(v); }
uint16_t sys_ntohs(uint16_t v) { return ntohs(v); }

uint32_t sys_inet_addr(const char* text) {
  if (!text) return SOCK_INADDR_NONE;
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return SOCK_INADDR_NONE;
  return a.s_addr;
}

int sys_listen(SocketHandle s, int backlog) {
  if (::listen(s, backlog) != 0) {
    set_error_from_errno();
    return -1;
  }
  return 0;
}

// Reads the descriptor directly with no look at TLS, whereas sys_recv passes attached sockets to
// tls_recv. The error is stored before after_read, whose notifier calls may change errno.
int plain_recv(SocketHandle s, char* buffer, int length) {
  ssize_t n = ::recv(s, buffer, size_t(length), 0);
  if (n < 0) set_error_from_errno();
  after_read(s, n);
  return int(n);
}

void socket_set_last_error(int error) { last_error = error; }

// Turns the notifiers on again as far as the recorded request wants them; a socket without a
// request is left as it is.
void socket_rearm(SocketHandle s) {
  arm_read(s);
  arm_write(s);
}

int sys_recv(SocketHandle s, char* buffer, int length, int flags) {
  if (!buffer || length < 0) {
    last_error = WSAEFAULT;
    return -1;
  }
  if (tls_attached(s)) return tls_recv(s, buffer, length);
  // Peeked data stays queued, yet after_read treats it like any other data and leaves the notifier
  // off.
  int f = (flags & 2) ? MSG_PEEK : 0;
  ssize_t n = ::recv(s, buffer, size_t(length), f);
  if (n < 0) set_error_from_errno();
  after_read(s, n);
  return int(n);
}

int sys_recv_many(SocketHandle s, char* const* buffers, const int* lengths, int count) {
  if (!buffers || !lengths || count <= 0) {
    last_error = WSAEFAULT;
    return -1;
  }
  if (tls_attached(s)) return tls_recv_many(s, buffers, lengths, count);
  // readv fills one buffer before it goes on to the next: with lengths 100 and 50 and 120 bytes
  // waiting, they get 100 and 20, and the result is 120. A negative length counts as 0.
  std::vector<iovec> iov(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    iov[size_t(i)].iov_base = buffers[i];
    iov[size_t(i)].iov_len = size_t(lengths[i] < 0 ? 0 : lengths[i]);
  }
  ssize_t n = ::readv(s, iov.data(), count);
  if (n < 0) set_error_from_errno();
  after_read(s, n);
  return int(n);
}

int sys_send(SocketHandle s, const char* buffer, int length, int flags) {
  if (!buffer || length < 0) {
    last_error = WSAEFAULT;
    return -1;
  }
  if (tls_attached(s)) return tls_send(s, buffer, length);
  return plain_send(s, buffer, length);
}

int plain_send(SocketHandle s, const char* buffer, int length) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
  // ends the process by default; now it fails with EPIPE.
  ssize_t n = ::send(s, buffer, size_t(length), MSG_NOSIGNAL);
  if (n < 0) {
    int e = errno;
    last_error = translate_errno(e);
    // Only a refused send arms the notifier, not one that took part of the data. After a short
    // count the caller must go on sending until it gets WSAEWOULDBLOCK, or no FD_WRITE will
    // follow.
    if (e == EAGAIN || e == EWOULDBLOCK) arm_write(s);
  }
  return int(n);
}

HostEnt* sys_gethostbyaddr(const char* addr, int len, int type) {
  if (!addr || len != 4 || type != SOCK_AF_INET) {
    last_error = WSAEINVAL;
    return nullptr;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr.s_addr, addr, 4);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back as the
  // name.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    last_error = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  return static_hostent(host, {sa.sin_addr.s_addr});
}

HostEnt* sys_gethostbyname(const char* name) {
  std::string canonical;
  std::vector<uint32_t> addrs;
  int err = resolve_ipv4(name ? name : "", canonical, addrs);
  if (err) {
    last_error = err;
    return nullptr;
  }
  return static_hostent(canonical, addrs);
}

int sys_gethostname(char* name, int len) {
  if (!name || len <= 0 || ::gethostname(name, size_t(len)) != 0) {
    last_error = WSAEFAULT;
    return -1;
  }
  // A name cut to fit may come back without a NUL, so the last byte is set in any case.
  name[len - 1] = '\0';
  return 0;
}

int sys_startup(uint16_t version, NetworkInfo* info) {
  if (!info) {
    last_error = WSAEFAULT;
    return -1;
  }
  *info = NetworkInfo{};
  // Filled in before the version check, so a caller that is turned down can still read which
  // version is offered. The check looks at the low byte: 0x0101 passes with 1, 0x0100 fails with
  // 0.
  info->version = 0x0101;
  info->high_version = 0x0101;
  // One byte less than the array is copied into a cleared struct, so the text always ends in a
  // NUL.
  std::strncpy(info->description, "Tarvo sockets on the system TCP/IP stack", sizeof info->description - 1);
  std::strncpy(info->system_status, "Running", sizeof info->system_status - 1);
  info->max_sockets = 1024;
  info->max_datagram = 65467;
  if ((version & 0xFF) < 1) {
    last_error = WSAEINVAL;
    return -1;
  }
  started = true;
  std::lock_guard<std::mutex> lock(app_mutex);
  accepting_answers = true;
  return 0;
}

int sys_cleanup() {
  if (!started) {
    last_error = WSANOTINITIALISED;
    return -1;
  }
  started = false;
  // Workers check the flag and post under this same lock. Once it is held here, an answer is
  // either already queued, and will find its entry gone, or will be dropped by the worker.
  std::lock_guard<std::mutex> lock(app_mutex);
  accepting_answers = false;
  lookups.clear();
  return 0;
}

int sys_get_last_error() { return last_error; }
// No blocking call or hook is tracked, so these four give fixed answers: nothing is blocking,
// there is nothing to cancel, and no earlier hook exists.
int sys_is_blocking() { return 0; }
int sys_cancel_blocking_call() {
  last_error = WSAEINVAL;
  return -1;
}
int sys_unhook_blocking_hook() { return 0; }
BlockingHook sys_set_blocking_hook(BlockingHook hook) { return nullptr; }

int sys_setsockopt(SocketHandle s, int level, int option, const char* value, int len) {
  if (!value) {
    last_error = WSAEFAULT;
    return -1;
  }
  int rc = -1;
  if (level == SOCK_SOL_SOCKET && option == SOCK_SO_LINGER && len >= int(sizeof(SockLinger))) {
    // Converted field by field, since the caller's struct need not match the system's linger.
    // memcpy also copes with a value that is not aligned.
    SockLinger in;
    std::memcpy(&in, value, sizeof in);
    linger l{};
    l.l_onoff = in.on;
    l.l_linger = in.seconds;
    rc = ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else if (len >= int(sizeof(int))) {
    int v;
    std::memcpy(&v, value, sizeof v);
    // An option with no counterpart below leaves sys_option at -1 and is refused with WSAEINVAL
    // before the system is asked.
    int sys_level = -1, sys_option = -1;
    if (level == SOCK_SOL_SOCKET) {
      sys_level = SOL_SOCKET;
      if (option == 0x0004) sys_option = SO_REUSEADDR;
      else if (option == 0x0008) sys_option = SO_KEEPALIVE;
      else if (option == 0x1001) sys_option = SO_SNDBUF;
      else if (option == 0x1002) sys_option = SO_RCVBUF;
    } else if (level == SOCK_PROTO_TCP && option == 1) {
      sys_level = IPPROTO_TCP;
      sys_option = TCP_NODELAY;
    }
    if (sys_option < 0) {
      last_error = WSAEINVAL;
      return -1;
    }
    rc = ::setsockopt(s, sys_level, sys_option, &v, sizeof v);
  } else {
    last_error = WSAEFAULT;
    return -1;
  }
  if (rc != 0) set_error_from_errno();
  return rc == 0 ? 0 : -1;
}

int sys_ioctlsocket(SocketHandle s, long command, uint32_t* arg) {
  if (!arg) {
    last_error = WSAEFAULT;
    return -1;
  }
  if (command == SOCK_FIONBIO) {
    // Reads the flags first so that only O_NONBLOCK changes; a nonzero *arg sets it, zero clears
    // it.
    int fl = ::fcntl(s, F_GETFL);
    if (fl < 0 || ::fcntl(s, F_SETFL, *arg ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) != 0) {
      set_error_from_errno();
      return -1;
    }
    return 0;
  }
  if (command == long(0x4004667F)) {  // bytes waiting to be read
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0) {
      set_error_from_errno();
      return -1;
    }
    *arg = uint32_t(n);
    return 0;
  }
  last_error = WSAEINVAL;
  return -1;
}

int sys_async_select(SocketHandle s, Window window, uint32_t message, long events) {
  if (s < 0) {
    last_error = WSAENOTSOCK;
    return -1;
  }
  SocketState& st = state_of(s);
  // Other event bits are dropped silently. The new mask replaces the old one, and notifications
  // already queued for events no longer in it are discarded on arrival.
  uint32_t wanted = uint32_t(events) & (FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  // Asking again for what is already asked changes nothing; the read or
  // send that follows arms the notifier when it would block.
  if (wanted != 0 && wanted == st.events && st.window == window && st.message == message && st.read_notifier)
    return 0;
  st.window = window;
  st.message = message;
  st.events = wanted;
  if (st.events == 0) {
    // Keep the notifiers for the next request on this socket; they are
    // only made again when the socket is closed.
    if (st.read_notifier) st.read_notifier->setEnabled(false);
    if (st.write_notifier) st.write_notifier->setEnabled(false);
    return 0;
  }
  if (!QCoreApplication::instance()) {
    last_error = WSAENETDOWN;
    return -1;
  }
  // The handlers capture just the descriptor number and look the record up when they fire, so no
  // pointer to a record can go stale in them.
  if (!st.read_notifier) {
    st.read_notifier = new QSocketNotifier(s, QSocketNotifier::Read);
    QObject::connect(st.read_notifier, &QSocketNotifier::activated, [s] { on_readable(s); });
  }
  if (!st.write_notifier) {
    st.write_notifier = new QSocketNotifier(s, QSocketNotifier::Write);
    QObject::connect(st.write_notifier, &QSocketNotifier::activated, [s] { on_writable(s); });
  }
  // A new QSocketNotifier starts enabled, so both are set explicitly to what the mask wants. With
  // FD_WRITE a socket that is already writable is reported right away.
  st.read_notifier->setEnabled((st.events & (FD_READ | FD_CLOSE)) != 0);
  st.write_notifier->setEnabled((st.events & FD_WRITE) || ((st.events & FD_CONNECT) && st.connecting));
  return 0;
}

LookupHandle sys_async_gethostbyname(Window window, uint32_t message, const char* name, char* buffer, int length) {
  if (!name || !buffer || length <= 0 || !QCoreApplication::instance()) {
    last_error = WSAEINVAL;
    return 0;
  }
  // Handles start at 1 because 0 is the failure result. The entry is stored before the thread
  // starts, and the name is copied because the caller's text may be gone by the time the worker
  // reads it.
  LookupHandle handle = next_lookup++;
  lookups[handle] = Lookup{window, message, buffer, length};
  std::string wanted = name;
  try {
    std::thread([handle, wanted] {
      std::string canonical;
      std::vector<uint32_t> addrs;
      int err = resolve_ipv4(wanted, canonical, addrs);
      // Taken only after the slow lookup, so sys_cleanup never waits for the network, and held
      // while posting, so clean-up cannot slip in between the check and the post.
      std::lock_guard<std::mutex> lock(app_mutex);
      // After clean-up (and so before the application object goes) a late
      // answer is dropped instead of being posted to nobody.
      if (!accepting_answers) return;
      if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [handle, err, canonical, addrs] { finish_lookup(handle, err, canonical, addrs); },
            Qt::QueuedConnection);
    }).detach();
  } catch (...) {
    // std::thread throws when no thread can be started; no answer will ever come, so the entry is
    // taken back.
    lookups.erase(handle);
    last_error = WSAENOBUFS;
    return 0;
  }
  return handle;
}

int sys_cancel_async_request(LookupHandle handle) {
  // The worker is not stopped; its late answer finds no entry and is ignored, so the caller may
  // reuse the buffer at once. A handle already answered gives WSAEINVAL.
  if (lookups.erase(handle) == 0) {
    last_error = WSAEINVAL;
    return -1;
  }
  return 0;
}

void* shared_library_open(const char* path) {
  // dlopen with a null path would return a handle to the running program itself instead of
  // failing.
  if (!path || !*path) return nullptr;
  return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* shared_library_symbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return ::dlsym(library, name);
}

void shared_library_close(void* library) {
  if (library) ::dlclose(library);
}
