/*
 * Drives a TLS handshake without blocking: attempt runs it as far as it can go, then waits for the
 * socket event it needs, and each wake-up tries again. The start state attaches TLS and starts the
 * timer before the first attempt. Success and reported failures leave through finish, while an
 * abort cleans up silently.
 */
#include "net/secure_connection.h"

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "net/socket_api.h"
#include "net/socket_internal.h"
#include "net/wait_table.h"
#include "platform/tls.h"
#include "resources/strings.h"

namespace {

enum : int32_t { SECURE_WOKEN = 1 };

int text_of_outcome(TlsOutcome outcome) {
  switch (outcome) {
    case TLS_UNTRUSTED: return TXT_CERT_UNTRUSTED;
    case TLS_EXPIRED: return TXT_CERT_EXPIRED;
    case TLS_NOT_YET_VALID: return TXT_CERT_NOT_YET_VALID;
    case TLS_OTHER_NAME: return TXT_CERT_OTHER_NAME;
    default: return TXT_SECURE_FAILED;
  }
}

// Undoes the timer and event selection before reporting; the socket itself stays open for its
// owner.
int32_t finish(BrowserWindow* window, SecureRequest* r, TlsOutcome outcome) {
  stop_socket_timer(r->socket, r->timer_running);
  select_events(r->socket, 0);
  if (outcome != TLS_DONE) report_error(window, text_of_outcome(outcome), r->host.c_str());
  *r->result = outcome == TLS_DONE ? 0 : -1;
  return STEP_DONE;
}

int32_t attempt(BrowserWindow* window, SecureRequest* r) {
  TlsOutcome outcome = tls_handshake(r->socket);
  if (outcome != TLS_WAITING) return finish(window, r, outcome);
  // A handshake may need to write as well as read, so the awaited direction is chosen anew after
  // each attempt.
  select_events(r->socket, tls_wants_write(r->socket) ? (FD_WRITE | FD_CLOSE) : (FD_READ | FD_CLOSE));
  if (wait_for_socket(r->socket) != 0) return finish(window, r, TLS_FAILED);
  return SECURE_WOKEN;
}

}  // namespace

int32_t secure_connection_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<SecureRequest*>(*data);
  switch (state) {
    case STEP_START:
      // An alternative socket library has no secure side: refusing beats
      // sending the request in the clear.
      if (!socket_api_is_system() || tls_attach(r->socket, r->host, prefs.ca_file) != 0)
        return finish(window, r, TLS_FAILED);
      // One limit for the whole handshake: a server that accepts and then
      // dawdles through it is given up like one that never answers.
      start_socket_timer(r->socket, read_timeout_ms(), r->timer_running);
      return attempt(window, r);
    case SECURE_WOKEN: {
      uint32_t word;
      // Woken without an event for this socket: keep waiting in the same state.
      if (!socket_event_ready(r->socket, word)) return SECURE_WOKEN;
      if (word == EVENT_TIMED_OUT) {
        // The timer has fired, so the flag is cleared before finish hands it to stop_socket_timer.
        r->timer_running = false;
        return finish(window, r, TLS_FAILED);
      }
      return attempt(window, r);
    }
    case STEP_ABORT:
    default:
      // The pending wait is dropped too, since an abort can arrive in the middle of it.
      forget_socket(r->socket);
      stop_socket_timer(r->socket, r->timer_running);
      select_events(r->socket, 0);
      *r->result = -1;
      return STEP_DONE;
  }
}
