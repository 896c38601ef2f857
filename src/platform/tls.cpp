#include "platform/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/socket_tls.h"

namespace {

// Only the two protocol versions without known breaks, and the library's
// normal cipher choice within them.
constexpr const char* PRIORITIES = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
// Warnings a server may send in the handshake are read past, but not for
// ever.
constexpr int MAX_HANDSHAKE_WARNINGS = 8;

bool library_ready = false;
gnutls_priority_t priorities = nullptr;

// Trusted authorities: the system's, plus one operator file. A session
// keeps the set it was made with, so changing the file later is safe.
struct Authorities {
  gnutls_certificate_credentials_t credentials = nullptr;
  std::string extra_file;
  ~Authorities() {
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
};
std::shared_ptr<Authorities> current_authorities;

std::shared_ptr<Authorities> authorities_for(const std::string& extra_file) {
  if (current_authorities && current_authorities->extra_file == extra_file) return current_authorities;
  auto a = std::make_shared<Authorities>();
  if (gnutls_certificate_allocate_credentials(&a->credentials) != GNUTLS_E_SUCCESS) {
    a->credentials = nullptr;
    return nullptr;
  }
  a->extra_file = extra_file;
  // A system without a trust store still works with the operator's file;
  // without either every certificate is refused as untrusted.
  gnutls_certificate_set_x509_system_trust(a->credentials);
  if (!extra_file.empty())
    gnutls_certificate_set_x509_trust_file(a->credentials, extra_file.c_str(), GNUTLS_X509_FMT_PEM);
  current_authorities = a;
  return a;
}

// What a finished session leaves for the next connection to the same
// server, so that one can resume instead of a full handshake. The key
// holds the name the certificate was checked for and the trust it was
// checked with: a resumed session is never offered to anyone else. Each
// entry is used once (a fresh one is left by the connection that used it).
constexpr size_t MAX_RESUMABLE = 32;
std::unordered_map<std::string, std::vector<unsigned char>> resumable;

std::string resume_key(SocketHandle s, const std::string& host, const std::string& extra_file) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  return host + '\n' + address + ':' + std::to_string(ntohs(peer.sin_port)) + '\n' + extra_file;
}

struct Session {
  gnutls_session_t session = nullptr;
  std::shared_ptr<Authorities> authorities;
  std::string host;
  std::string resume_key;
  bool established = false;
  bool broken = false;  // a fatal error: nothing more is read or written
  bool transport_blocked = false;  // the last read or write of the socket itself would block
  std::string detail;
  ~Session() {
    if (session) gnutls_deinit(session);
  }
};
std::unordered_map<SocketHandle, std::unique_ptr<Session>> sessions;

Session* session_of(SocketHandle s) {
  auto it = sessions.find(s);
  return it == sessions.end() ? nullptr : it->second.get();
}

void blocked(Session* st, int n) {
  if (!st) return;
  st->transport_blocked = n < 0 && sys_get_last_error() == WSAEWOULDBLOCK;
  if (n < 0) gnutls_transport_set_errno(st->session, st->transport_blocked ? EAGAIN : ECONNRESET);
}

// The library may say "again" after a record that carried no data for the
// caller (a ticket, a warning, a piece of a handshake message) although the
// socket itself did not block; waiting then would wait for an event that
// never comes, so such calls are made again, and after a good number of
// them the socket's events are armed so the caller is woken at once.
constexpr int MAX_QUIET_RECORDS = 64;
template <typename Call>
ssize_t until_blocked(SocketHandle s, Session* st, Call call) {
  ssize_t n;
  int rounds = 0;
  for (;;) {
    st->transport_blocked = false;
    n = call();
    if ((n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) || st->transport_blocked) return n;
    if (++rounds == MAX_QUIET_RECORDS) {
      socket_rearm(s);
      return n;
    }
  }
}

// The transport: the socket's plain reads and writes, which keep the
// readiness events armed exactly as for a plain socket.
ssize_t pull(gnutls_transport_ptr_t ptr, void* data, size_t size) {
  auto s = SocketHandle(reinterpret_cast<intptr_t>(ptr));
  Session* st = session_of(s);
  int n = plain_recv(s, static_cast<char*>(data), int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
  blocked(st, n);
  return n;
}

ssize_t push(gnutls_transport_ptr_t ptr, const void* data, size_t size) {
  auto s = SocketHandle(reinterpret_cast<intptr_t>(ptr));
  Session* st = session_of(s);
  int n = plain_send(s, static_cast<const char*>(data), int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
  blocked(st, n);
  return n;
}

bool is_dotted_address(const std::string& host) {
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

TlsOutcome verification_outcome(unsigned status) {
  // The weightiest reason first: a certificate nobody vouches for says
  // nothing about its dates or its name.
  if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA | GNUTLS_CERT_REVOKED |
                GNUTLS_CERT_INSECURE_ALGORITHM | GNUTLS_CERT_SIGNATURE_FAILURE | GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE))
    return TLS_UNTRUSTED;
  if (status & GNUTLS_CERT_EXPIRED) return TLS_EXPIRED;
  if (status & GNUTLS_CERT_NOT_ACTIVATED) return TLS_NOT_YET_VALID;
  if (status & GNUTLS_CERT_UNEXPECTED_OWNER) return TLS_OTHER_NAME;
  return TLS_UNTRUSTED;
}

void fail(Session* st, int code) {
  st->broken = true;
  st->detail = gnutls_strerror(code);
}

}  // namespace

int tls_attach(SocketHandle s, const std::string& host, const std::string& extra_authorities) {
  if (s < 0 || host.empty() || session_of(s)) return -1;
  if (!library_ready) {
    if (gnutls_global_init() != GNUTLS_E_SUCCESS) return -1;
    if (gnutls_priority_init(&priorities, PRIORITIES, nullptr) != GNUTLS_E_SUCCESS) priorities = nullptr;
    library_ready = true;
  }
  auto st = std::make_unique<Session>();
  st->authorities = authorities_for(extra_authorities);
  st->host = host;
  if (!st->authorities || gnutls_init(&st->session, GNUTLS_CLIENT | GNUTLS_NONBLOCK) != GNUTLS_E_SUCCESS) {
    st->session = nullptr;
    return -1;
  }
  if (!priorities || gnutls_priority_set(st->session, priorities) != GNUTLS_E_SUCCESS ||
      gnutls_credentials_set(st->session, GNUTLS_CRD_CERTIFICATE, st->authorities->credentials) != GNUTLS_E_SUCCESS)
    return -1;
  // Servers are told the name only; an address is not a server name.
  if (!is_dotted_address(host) &&
      gnutls_server_name_set(st->session, GNUTLS_NAME_DNS, host.data(), host.size()) != GNUTLS_E_SUCCESS)
    return -1;
  // The handshake itself checks chain, dates and name, and fails when any
  // is wrong, before a byte of the request can go out.
  gnutls_session_set_verify_cert(st->session, st->host.c_str(), 0);
  st->resume_key = resume_key(s, host, extra_authorities);
  auto earlier = resumable.find(st->resume_key);
  if (earlier != resumable.end()) {
    gnutls_session_set_data(st->session, earlier->second.data(), earlier->second.size());
    resumable.erase(earlier);
  }
  gnutls_transport_set_ptr(st->session, reinterpret_cast<gnutls_transport_ptr_t>(intptr_t(s)));
  gnutls_transport_set_pull_function(st->session, pull);
  gnutls_transport_set_push_function(st->session, push);
  // The handshake is a few small flights; waiting to merge each with the
  // next (while the peer waits to acknowledge) would add tens of
  // milliseconds to every new connection.
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sessions[s] = std::move(st);
  return 0;
}

bool tls_attached(SocketHandle s) { return session_of(s) != nullptr; }

TlsOutcome tls_handshake(SocketHandle s) {
  Session* st = session_of(s);
  if (!st || st->broken) return TLS_FAILED;
  if (st->established) return TLS_DONE;
  for (int warnings = 0;;) {
    int rc = int(until_blocked(s, st, [st] { return ssize_t(gnutls_handshake(st->session)); }));
    if (rc == GNUTLS_E_SUCCESS) {
      st->established = true;
      return TLS_DONE;
    }
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) return TLS_WAITING;
    if (rc == GNUTLS_E_WARNING_ALERT_RECEIVED && ++warnings <= MAX_HANDSHAKE_WARNINGS) continue;
    fail(st, rc);
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      unsigned status = gnutls_session_get_verify_cert_status(st->session);
      gnutls_datum_t text{};
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == GNUTLS_E_SUCCESS) {
        st->detail += " ";
        st->detail.append(reinterpret_cast<const char*>(text.data), text.size);
        gnutls_free(text.data);
      }
      return verification_outcome(status);
    }
    return TLS_FAILED;
  }
}

bool tls_wants_write(SocketHandle s) {
  Session* st = session_of(s);
  return st && gnutls_record_get_direction(st->session) == 1;
}

std::string tls_failure_detail(SocketHandle s) {
  Session* st = session_of(s);
  return st ? st->detail : std::string();
}

// One record read or written through the session, as the socket calls
// report it: bytes, or -1 with "would block" or "connection aborted".
template <typename Io>
int record_io(SocketHandle s, Io io) {
  Session* st = session_of(s);
  if (!st || !st->established || st->broken) {
    socket_set_last_error(WSAECONNABORTED);
    return -1;
  }
  ssize_t n = until_blocked(s, st, [&] { return io(st->session); });
  if (n >= 0) return int(n);
  if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
    socket_set_last_error(WSAEWOULDBLOCK);
    return -1;
  }
  // Anything else ends the connection: a bad record, a close in the middle
  // of one, a close without the closing alert (the answer may have been
  // cut by someone else), and a server asking to renegotiate, which this
  // client never does.
  fail(st, int(n));
  socket_set_last_error(WSAECONNABORTED);
  return -1;
}

int tls_recv(SocketHandle s, char* buffer, int length) {
  return record_io(s, [&](gnutls_session_t session) { return gnutls_record_recv(session, buffer, size_t(length)); });
}

int tls_recv_many(SocketHandle s, char* const* buffers, const int* lengths, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    int want = lengths[i] < 0 ? 0 : lengths[i];
    int got = 0;
    while (got < want) {
      int n = tls_recv(s, buffers[i] + got, want - got);
      if (n <= 0) {
        // What was read is delivered now; the end or the error shows on
        // the next read.
        if (total + got > 0) return total + got;
        return n;
      }
      got += n;
    }
    total += got;
  }
  return total;
}

int tls_send(SocketHandle s, const char* buffer, int length) {
  // After "would block" the caller sends the same bytes again, which is
  // what the library needs to finish the record it began.
  return record_io(s, [&](gnutls_session_t session) { return gnutls_record_send(session, buffer, size_t(length)); });
}

void tls_detach(SocketHandle s) {
  auto it = sessions.find(s);
  if (it == sessions.end()) return;
  Session* st = it->second.get();
  if (st->established && !st->broken && !st->resume_key.empty()) {
    gnutls_datum_t data{};
    if (gnutls_session_is_resumed(st->session) || gnutls_protocol_get_version(st->session) != GNUTLS_TLS1_3 ||
        (gnutls_session_get_flags(st->session) & GNUTLS_SFLAGS_SESSION_TICKET)) {
      if (gnutls_session_get_data2(st->session, &data) == GNUTLS_E_SUCCESS) {
        if (resumable.size() >= MAX_RESUMABLE) resumable.erase(resumable.begin());
        resumable[st->resume_key].assign(data.data, data.data + data.size);
        gnutls_free(data.data);
      }
    }
  }
  // Say goodbye when it costs nothing: one try, no waiting.
  if (st->established && !st->broken) gnutls_bye(st->session, GNUTLS_SHUT_WR);
  sessions.erase(it);
}
