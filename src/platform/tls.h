#pragma once
// Secure connections over the system's sockets. A client session (TLS 1.2
// or 1.3, nothing older) is attached to a connected socket; from then on
// the system entries recv, send and closesocket of that socket speak
// through it, with the same results, error numbers and readiness events as
// a plain socket. So every step that reads or writes a socket works on a
// secure one unchanged; only the handshake is a step of its own.
//
// The server's certificate chain is checked against the system's trusted
// authorities and an optional extra PEM file, together with its validity
// dates and the name (or address) the connection was made for. Nothing is
// sent before that check has passed.
#include <cstdint>
#include <string>

#include "platform/socket.h"

// How one try of the handshake ended.
enum TlsOutcome : int32_t {
  TLS_DONE = 0,        // verified and ready for data
  TLS_WAITING = 1,     // would block; tls_wants_write says on what
  TLS_UNTRUSTED = 2,   // the chain leads to no trusted authority (self-signed, unknown issuer, revoked, weak)
  TLS_EXPIRED = 3,     // a certificate of the chain is past its end date
  TLS_NOT_YET_VALID = 4,
  TLS_OTHER_NAME = 5,  // valid, but for another host name or address
  TLS_FAILED = 6,      // no usable handshake: not a TLS server, a broken or oversized answer, an old protocol
};

// Attaches a client session to a connected socket of the system's table
// for `host` (a name, sent as the server name, or a dotted address), also
// trusting the PEM certificates of `extra_authorities` when it is not
// empty. 0, or -1 when the session cannot be made.
int tls_attach(SocketHandle s, const std::string& host, const std::string& extra_authorities);
bool tls_attached(SocketHandle s);
// Goes on with the handshake as far as the socket allows.
TlsOutcome tls_handshake(SocketHandle s);
// After TLS_WAITING: true when the handshake waits to write, else to read.
bool tls_wants_write(SocketHandle s);
// The library's own words for the last failure of the socket's session
// (for logs and test output, never for users).
std::string tls_failure_detail(SocketHandle s);
