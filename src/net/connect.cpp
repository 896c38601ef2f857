/*
 * Resumable steps that connect, send, receive and fill input blocks on non-blocking sockets. A
 * step takes a state and returns the next one: when a socket call would block, it normally
 * registers a wait and returns a state that looks for the event on a later run, and STEP_DONE ends
 * it. The outcome is stored through the request's result pointer, which must stay valid until
 * then. Connecting, receiving and filling also run a timer, stopped before the step ends. The pump
 * gets its socket reads from here as a pair, one immediate and one that waits.
 */
#include "net/connect.h"

#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "net/socket_api.h"
#include "net/socket_internal.h"
#include "platform/timer.h"
#include "resources/strings.h"
#include "net/connection.h"
#include "net/wait_table.h"

namespace {

enum : int32_t { CONNECT_WOKEN = 1, CONNECT_ATTEMPT = 2 };

// Clearing the handle makes a second call harmless. That happens when the last address fails:
// next_address closes the attempt, then connect_failed comes here again.
void close_attempt(ConnectRequest* r) {
  if (r->attempt != INVALID_SOCKET_HANDLE) {
    forget_socket(r->attempt);
    select_events(r->attempt, 0);
    socket_api.closesocket(r->attempt);
  }
  r->attempt = INVALID_SOCKET_HANDLE;
}

int32_t connect_failed(ConnectRequest* r) {
  close_attempt(r);
  *r->result = -1;
  if (r->socket) *r->socket = INVALID_SOCKET_HANDLE;
  return STEP_DONE;
}

// Ownership of the open socket passes to the caller through r->socket. Clearing attempt afterwards
// keeps a later close_attempt from closing a socket that is no longer the request's.
int32_t connect_succeeded(ConnectRequest* r) {
  select_events(r->attempt, 0);
  *r->result = 0;
  if (r->socket) *r->socket = r->attempt;
  r->attempt = INVALID_SOCKET_HANDLE;
  uint32_t answered = r->list->addresses[r->index];
  if (r->answered) *r->answered = answered;
  // Another address than the preferred one answered, so it becomes the first to try. With current
  // 0 and index 2, current becomes 2 and the next connect over this list starts there. The host
  // cache holds its own copy of the list, matched by the first address, and takes over the changed
  // one.
  if (r->index != r->list->current) {
    r->list->current = int16_t(r->index);
    for (HostCacheEntry& e : host_cache) {
      if (!e.name.empty() && address_in_list(r->list->addresses[0], &e.list)) {
        e.list = *r->list;
        e.last_use = now_seconds();
        break;
      }
    }
  }
  return STEP_DONE;
}

// Moves on to the next address; false when every address was tried.
bool next_address(ConnectRequest* r) {
  close_attempt(r);
  // The walk wraps around: with count 3 and start_index 1 the order is 1, 2, 0, and arriving back
  // at 1 gives false. A list of one address gives false at once.
  r->index = (r->index + 1) % r->list->count;
  return r->index != r->start_index;
}

// One attempt after another until one waits, succeeds or all failed.
int32_t connect_attempts(ConnectRequest* r) {
  for (;;) {
    r->attempt = make_socket();
    if (r->attempt < 0) {
      r->attempt = INVALID_SOCKET_HANDLE;
      // A missing socket is no fault of this address, so the request ends here instead of moving
      // on.
      return connect_failed(r);
    }
    select_events(r->attempt, FD_CONNECT);
    r->address.addr = r->list->addresses[r->index];
    // Zero means connected at once. Would-block leaves the attempt pending under its own timer,
    // and other errors go straight to the next address.
    if (socket_api.connect(r->attempt, &r->address, int(sizeof r->address)) == 0) return connect_succeeded(r);
    if (would_block()) {
      if (wait_for_socket(r->attempt) != 0) return connect_failed(r);
      start_socket_timer(r->attempt, r->timeout_ms, r->timer_running);
      return CONNECT_WOKEN;
    }
    if (!next_address(r)) return connect_failed(r);
  }
}

}  // namespace

int32_t connect_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<ConnectRequest*>(*data);
  switch (state) {
    case STEP_START:
      if (!r->list || r->list->count <= 0 || r->list->count > ADDRESS_LIST_MAX) return connect_failed(r);
      r->address = SockAddrIn{};
      r->address.family = SOCK_AF_INET;
      r->address.port = r->port;
      // current is used as an index, so a value outside the list falls back to the first address.
      if (r->list->current < 0 || r->list->current >= r->list->count) r->list->current = 0;
      r->start_index = r->index = r->list->current;
      r->timeout_ms = connect_timeout_per_address(r->list->count);
      return connect_attempts(r);
    case CONNECT_ATTEMPT:
      return connect_attempts(r);
    case CONNECT_WOKEN: {
      uint32_t word;
      if (!socket_event_ready(r->attempt, word)) return CONNECT_WOKEN;
      // Running out of time costs only this address. The timer is stopped first because
      // next_address closes the socket it belongs to.
      if (word == EVENT_TIMED_OUT) {
        stop_socket_timer(r->attempt, r->timer_running);
        if (!next_address(r)) return connect_failed(r);
        return connect_attempts(r);
      }
      // Some other event came first. The wait is registered again, but the timer is not restarted,
      // so the address gets no extra time.
      if (event_of(word) != FD_CONNECT) {
        if (wait_for_socket(r->attempt) != 0) {
          stop_socket_timer(r->attempt, r->timer_running);
          return connect_failed(r);
        }
        return CONNECT_WOKEN;
      }
      stop_socket_timer(r->attempt, r->timer_running);
      int err = error_of(word);
      if (err == 0) return connect_succeeded(r);
      // These four errors are taken as trouble with this one address, and the next is tried. Other
      // errors end the request even if addresses are left.
      if (err == WSAENETUNREACH || err == WSAENOTCONN || err == WSAETIMEDOUT || err == WSAECONNREFUSED) {
        if (!next_address(r)) return connect_failed(r);
        return connect_attempts(r);
      }
      return connect_failed(r);
    }
    case STEP_ABORT:
    default:
      // Must come before connect_failed, which closes the attempt and clears the handle the timer
      // is found by.
      if (r->attempt != INVALID_SOCKET_HANDLE) stop_socket_timer(r->attempt, r->timer_running);
      return connect_failed(r);
  }
}

// Connects a socket the caller already made to one address, with no fall-back and no timer of its
// own. The socket stays the caller's: it is not closed here, even on failure or abort.
int32_t connect_one_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<ConnectOneRequest*>(*data);
  switch (state) {
    case STEP_START: {
      select_events(r->socket, FD_CONNECT);
      int rc = socket_api.connect(r->socket, &r->address, int(sizeof r->address));
      if (rc != 0 && would_block()) {
        if (wait_for_socket(r->socket) != 0) {
          *r->result = -1;
          select_events(r->socket, 0);
          return STEP_DONE;
        }
        return 1;
      }
      *r->result = rc;
      select_events(r->socket, 0);
      return STEP_DONE;
    }
    case 1: {
      uint32_t word;
      if (!socket_event_ready(r->socket, word)) return 1;
      if (event_of(word) != FD_CONNECT) {
        if (wait_for_socket(r->socket) != 0) {
          *r->result = -1;
          select_events(r->socket, 0);
          return STEP_DONE;
        }
        return 1;
      }
      *r->result = error_of(word) == 0 ? 0 : -1;
      select_events(r->socket, 0);
      return STEP_DONE;
    }
    case STEP_ABORT:
    default:
      forget_socket(r->socket);
      select_events(r->socket, 0);
      *r->result = -1;
      return STEP_DONE;
  }
}


// ---- send and receive ----

void push_send_all(SocketHandle socket, const std::string& text, int32_t* result) {
  auto* send = new SendRequest;
  send->socket = socket;
  send->buffer = text.data();
  send->length = int32_t(text.size());
  send->result = result;
  *result = -1;
  task_push(send_all_step, send);
}

// Both the start and a wake-up break out of the switch into the loop below, which carries on from
// r->sent. An empty text skips the loop and reports 0.
int32_t send_all_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<SendRequest*>(*data);
  switch (state) {
    case STEP_START:
      r->sent = 0;
      select_events(r->socket, FD_WRITE | FD_CLOSE);
      break;
    case 1: {
      uint32_t word;
      if (!socket_event_ready(r->socket, word)) return 1;
      if (event_of(word) == FD_CLOSE || word == EVENT_TIMED_OUT) {
        select_events(r->socket, 0);
        *r->result = -1;
        return STEP_DONE;
      }
      break;
    }
    case STEP_ABORT:
    default:
      forget_socket(r->socket);
      select_events(r->socket, 0);
      *r->result = -1;
      return STEP_DONE;
  }
  while (r->sent < r->length) {
    // A send may take only part of the text. If 2000 of 5000 bytes are accepted and the next call
    // would block, sent stays 2000 and the next run offers the remaining 3000.
    int n = socket_api.send(r->socket, r->buffer + r->sent, r->length - r->sent, 0);
    if (n < 0) {
      if (would_block() && wait_for_socket(r->socket) == 0) return 1;
      select_events(r->socket, 0);
      *r->result = -1;
      return STEP_DONE;
    }
    r->sent += n;
  }
  select_events(r->socket, 0);
  *r->result = r->sent;
  return STEP_DONE;
}

namespace {

// One receive into the request's buffer: true when it finished (result
// stored), false when it now waits.
bool recv_once(RecvRequest* r) {
  int n = socket_api.recv(r->socket, r->buffer, r->capacity, 0);
  if (n < 0 && would_block()) {
    if (wait_for_socket(r->socket) != 0) {
      *r->result = -1;
      return true;
    }
    // Started anew for each wait, so it limits the silence between events, not the whole receive.
    start_socket_timer(r->socket, read_timeout_ms(), r->timer_running);
    return false;
  }
  *r->result = n;
  return true;
}

}  // namespace

int32_t recv_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<RecvRequest*>(*data);
  switch (state) {
    case STEP_START:
      select_events(r->socket, FD_READ | FD_CLOSE);
      return recv_once(r) ? STEP_DONE : 1;
    case 1: {
      uint32_t word;
      if (!socket_event_ready(r->socket, word)) return 1;
      stop_socket_timer(r->socket, r->timer_running);
      if (word == EVENT_TIMED_OUT) {
        *r->result = -1;
        return STEP_DONE;
      }
      if (event_of(word) == FD_CLOSE) {
        // Bytes may have arrived before the close, so one last read collects them. Its return
        // value is final: would-block is reported as a failure here, not waited on.
        int n = socket_api.recv(r->socket, r->buffer, r->capacity, 0);
        *r->result = n;
        return STEP_DONE;
      }
      return recv_once(r) ? STEP_DONE : 1;
    }
    case STEP_ABORT:
    default:
      forget_socket(r->socket);
      stop_socket_timer(r->socket, r->timer_running);
      *r->result = -1;
      return STEP_DONE;
  }
}

namespace {

// Reads into the block and, when allowed, into fresh blocks chained after
// it; the byte count or a negative value (would block: -2).
int32_t fill_read(FillBlockRequest* r) {
  NetBuffer* b = r->block;
  // Appending needs room: a receive of zero bytes would return 0 and look like the end of the
  // stream. A full block is started afresh below, so its bytes must have been used by then.
  if (r->append && b->end < NET_BLOCK_SIZE) {
    int n = socket_api.recv(b->socket, b->data + b->end, NET_BLOCK_SIZE - b->end, 0);
    if (n < 0) return would_block() ? NET_WOULD_BLOCK : -1;
    b->end += n;
    return n;
  }
  b->read = b->end = 0;
  if (r->more_blocks <= 0 || !socket_recv_many) {
    int n = socket_api.recv(b->socket, b->data, NET_BLOCK_SIZE, 0);
    if (n < 0) return would_block() ? NET_WOULD_BLOCK : -1;
    b->end = n;
    return n;
  }
  NetBuffer* blocks[1 + FILL_MANY_BLOCKS];
  char* buffers[1 + FILL_MANY_BLOCKS];
  int lengths[1 + FILL_MANY_BLOCKS];
  // The first block plus the extra ones, capped by the arrays' size: more_blocks 2 gives a count
  // of 3.
  int count = 1 + (r->more_blocks < FILL_MANY_BLOCKS ? r->more_blocks : FILL_MANY_BLOCKS);
  blocks[0] = b;
  for (int i = 1; i < count; ++i) {
    blocks[i] = net_buffer_new(b->socket);
    if (!blocks[i]) {
      // Short of memory, the read goes on with the blocks obtained so far; the first is there in
      // any case.
      count = i;
      break;
    }
  }
  for (int i = 0; i < count; ++i) {
    buffers[i] = blocks[i]->data;
    lengths[i] = NET_BLOCK_SIZE;
  }
  int n = socket_recv_many(b->socket, buffers, lengths, count);
  int used = 0;
  if (n > 0) {
    // Spreads the count over the blocks in order. For two and a half blocks of data, the first two
    // are marked full, the third half full, and used is 3. On 0 or an error used stays 0, so the
    // fresh blocks are all deleted.
    int left = n;
    for (int i = 0; i < count && left > 0; ++i) {
      int take = left < NET_BLOCK_SIZE ? left : NET_BLOCK_SIZE;
      blocks[i]->read = 0;
      blocks[i]->end = take;
      left -= take;
      used = i + 1;
    }
  }
  // Chain the filled blocks after the first, free the rest.
  NetBuffer* tail_next = b->next;
  NetBuffer* prev = b;
  for (int i = 1; i < count; ++i) {
    if (i < used) {
      prev->next = blocks[i];
      prev = blocks[i];
    } else {
      delete blocks[i];
    }
  }
  // Whatever followed the first block before stays in the chain, now after the newly filled ones.
  prev->next = tail_next;
  if (n < 0) return would_block() ? NET_WOULD_BLOCK : -1;
  return n;
}

}  // namespace

// A request on the stack is enough, as fill_read neither waits nor touches the result and timer
// fields.
int32_t net_fill_now(NetBuffer* block, int more_blocks) {
  if (!block) return -1;
  FillBlockRequest r;
  r.block = block;
  r.more_blocks = more_blocks;
  return fill_read(&r);
}

int32_t fill_block_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<FillBlockRequest*>(*data);
  bool& timer_running = r->timer_running;
  int32_t n;
  switch (state) {
    case STEP_START:
      if (!r->block) {
        *r->result = -1;
        return STEP_DONE;
      }
      select_events(r->block->socket, FD_READ | FD_CLOSE);
      n = fill_read(r);
      break;
    case 1: {
      uint32_t word;
      if (!socket_event_ready(r->block->socket, word)) return 1;
      stop_socket_timer(r->block->socket, timer_running);
      if (word == EVENT_TIMED_OUT) {
        if (r->timed_out) *r->timed_out = true;
        *r->result = -1;
        return STEP_DONE;
      }
      n = fill_read(r);
      // After a close with nothing left to read, the step ends with an error instead of waiting
      // again.
      if (n == NET_WOULD_BLOCK && event_of(word) == FD_CLOSE) n = -1;
      break;
    }
    case STEP_ABORT:
    default:
      if (r->block) {
        forget_socket(r->block->socket);
        stop_socket_timer(r->block->socket, timer_running);
      }
      *r->result = -1;
      return STEP_DONE;
  }
  if (n == NET_WOULD_BLOCK) {
    int32_t wait_ms = read_timeout_ms();
    if (r->deadline_ms > 0) {
      // The wait is cut to what the deadline leaves: at clock 7000 with deadline 10000 it lasts at
      // most 3000 ms. The deadline is looked at only when nothing could be read, so bytes already
      // there are still delivered.
      int64_t left = r->deadline_ms - net_clock_ms();
      if (left <= 0) {
        if (r->timed_out) *r->timed_out = true;
        *r->result = -1;
        return STEP_DONE;
      }
      if (left < wait_ms) wait_ms = int32_t(left);
    }
    if (wait_for_socket(r->block->socket) != 0) {
      *r->result = -1;
      return STEP_DONE;
    }
    start_socket_timer(r->block->socket, wait_ms, timer_running);
    return 1;
  }
  *r->result = n;
  return STEP_DONE;
}

// Unaffected by changes to the system's time of day; only differences between two values mean
// anything.
int64_t net_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}


namespace {
void push_fill_block(NetBuffer* block, int32_t* result, int more_blocks) {
  auto* f = new FillBlockRequest;
  f->block = block;
  f->result = result;
  f->more_blocks = more_blocks;
  task_push(fill_block_step, f);
}
}  // namespace

const PumpSource socket_pump_source = {net_fill_now, push_fill_block};
