/*
 * Does the network side of a page load: finds a host's addresses, connects, sends the request,
 * collects the response in chains of NetBuffer blocks and feeds its body to a Stream. Long
 * operations are step functions run by a Task: a step gets a state, returns the next one, and
 * stores its outcome through pointers in its request record. To wait, a step claims a slot in
 * wait_table and blocks its Task; a socket notification, a finished lookup or a timer fills the
 * slot and unblocks the Task, and the step collects the event when called again. Lookup fills
 * host_cache, and a successful connect may reorder its preference. network_start comes first,
 * because it loads the socket_api functions used throughout.
 */
#include "net/netio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/errors.h"
#include "core/messages.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "load/convert.h"
#include "load/net_to_text.h"
#include "load/mime_types.h"
#include "load/protocol.h"
#include "load/request.h"
#include "load/stream.h"
#include "net/socket_api.h"
#include "platform/timer.h"
#include "resources/strings.h"
#include "shell/browser_window.h"
#include "shell/startup.h"

// An entry with an empty name is unused. Lookups refresh last_use, which decides the entry to be
// overwritten next.
HostCacheEntry host_cache[HOST_CACHE_SIZE];
// One slot per pending wait, keyed by either a socket or a lookup handle. A slot with neither key
// is free.
WaitSlot wait_table[WAIT_TABLE_SIZE];

namespace {

// False until the first lookup that needs the cache; that lookup clears the table and skips the
// search.
bool host_cache_used = false;

int32_t now_seconds() { return int32_t(time(nullptr)); }

Window notify_window() { return hidden_window(); }

// Every push needs its pop, so the lookup step keeps status_pushed to know whether one is still
// owed.
void status_push(BrowserWindow* window, const std::string& text) {
  if (window) progress_push(window, -1, text.c_str());
}
void status_pop(BrowserWindow* window) {
  if (window) progress_pop(window);
}

// Each call replaces the socket's earlier event mask, and a mask of 0 ends the notifications. A
// step must therefore name all the events it wants in one call.
void select_events(SocketHandle s, long events) {
  socket_api.WSAAsyncSelect(s, notify_window(), MSG_SOCKET_EVENT, events);
}

// The timer id is the socket handle itself, which is how the time-out finds its slot. Stopping the
// timer first makes it fire once per start.
void timer_fired(Window window, uint32_t id) {
  timer_stop(window, id);
  on_connect_timeout(SocketHandle(id));
}

// Using the socket as id allows one timer per socket. A time of zero or less becomes 1 ms, and
// running records whether there is a timer to stop.
void start_socket_timer(SocketHandle s, int32_t ms, bool& running) {
  running = timer_start(notify_window(), uint32_t(s), uint32_t(ms > 0 ? ms : 1), timer_fired);
}

void stop_socket_timer(SocketHandle s, bool& running) {
  if (running) timer_stop(notify_window(), uint32_t(s));
  running = false;
}

// The read time-out: a peer that accepted and then says nothing must not
// keep a load waiting for ever, so reads give up after as long as a
// connect may take.
int32_t read_timeout_ms() {
  // A setting of zero or less means 120 seconds here, giving 120000 ms.
  int seconds = prefs.socket_connect_timeout > 0 ? prefs.socket_connect_timeout : 120;
  return seconds * 1000;
}

// The test against INVALID_SOCKET_HANDLE matters because free and lookup slots hold that value;
// without it, a search for an invalid socket would return one of them.
WaitSlot* slot_of_socket(SocketHandle s) {
  for (WaitSlot& slot : wait_table)
    if (slot.socket == s && s != INVALID_SOCKET_HANDLE) return &slot;
  return nullptr;
}

// Handle 0 marks slots without a lookup, so it must never match.
WaitSlot* slot_of_lookup(LookupHandle h) {
  for (WaitSlot& slot : wait_table)
    if (slot.handle == h && h != 0) return &slot;
  return nullptr;
}

// Both keys have to be empty, since a slot waiting for a lookup has no socket and the other way
// round.
WaitSlot* free_slot() {
  for (WaitSlot& slot : wait_table)
    if (slot.socket == INVALID_SOCKET_HANDLE && slot.handle == 0) return &slot;
  return nullptr;
}

void free_wait_slot(WaitSlot* slot) { *slot = WaitSlot{}; }

// A waiting step, called again, asks here whether its notification has
// come; when the Task was woken by something else it simply blocks again.
bool socket_event_ready(SocketHandle s, uint32_t& word) {
  WaitSlot* slot = slot_of_socket(s);
  // With no slot there is nothing to wait for: the step goes on with word 0, which stands for no
  // particular event.
  if (!slot) {
    word = 0;
    return true;
  }
  if (!slot->signalled) {
    if (Task* t = task_current()) task_block(t);
    return false;
  }
  // Taking the event also frees the slot, so a step that wants to wait again must call
  // wait_for_socket again.
  word = take_socket_event(s);
  return true;
}

// Lookup counterpart of socket_event_ready. A missing slot yields an error word instead of 0,
// because 0 would read as success and the caller would parse an answer buffer that may not be
// filled.
bool lookup_ready(LookupHandle h, uint32_t& word) {
  WaitSlot* slot = slot_of_lookup(h);
  if (!slot) {
    word = event_word(0, WSANO_RECOVERY);
    return true;
  }
  if (!slot->signalled) {
    if (Task* t = task_current()) task_block(t);
    return false;
  }
  word = take_lookup_result(h);
  return true;
}

// Reads the socket layer's last error, so the answer has meaning only after a call that failed.
bool would_block() { return socket_api.WSAGetLastError() == WSAEWOULDBLOCK; }

// Only 4-byte addresses are taken, unchanged in network order, up to ADDRESS_LIST_MAX. A null or
// unsuitable entry leaves the list empty, which the resolve step reports as failure.
void copy_host_addresses(const HostEnt* he, AddressList* list) {
  list->count = 0;
  list->current = 0;
  if (!he || !he->addr_list || he->length != 4) return;
  for (int i = 0; i < ADDRESS_LIST_MAX && he->addr_list[i]; ++i) {
    std::memcpy(&list->addresses[i], he->addr_list[i], 4);
    list->count = int16_t(i + 1);
  }
}

void register_connection_hooks();

}  // namespace

// The count is also held to ADDRESS_LIST_MAX, so an oversized count cannot lead the loop past the
// array.
bool address_in_list(uint32_t address, const AddressList* list) {
  if (!list) return false;
  for (int i = 0; i < list->count && i < ADDRESS_LIST_MAX; ++i)
    if (list->addresses[i] == address) return true;
  return false;
}

// Clearing host_cache_used as well makes the next lookup start over with an empty table.
void host_cache_reset() {
  for (HostCacheEntry& e : host_cache) e = HostCacheEntry{};
  host_cache_used = false;
}

// ---- wait table ----

void wait_table_clear() {
  for (WaitSlot& slot : wait_table) slot = WaitSlot{};
}

int wait_table_used() {
  int n = 0;
  for (const WaitSlot& slot : wait_table)
    if (slot.socket != INVALID_SOCKET_HANDLE || slot.handle != 0) ++n;
  return n;
}

// Reuses the socket's own slot if it has one, so a socket never has two and an old event is
// dropped. On 0 the caller returns its waiting state; on -1 the error has been reported, the Task
// is not blocked and the caller must finish.
int wait_for_socket(SocketHandle socket) {
  Task* task = task_current();
  WaitSlot* slot = slot_of_socket(socket);
  if (!slot) slot = free_slot();
  if (!slot || !task) {
    report_error(task ? task_window(task) : nullptr, TXT_NO_MEMORY_TASK);
    return -1;
  }
  *slot = WaitSlot{};
  slot->socket = socket;
  slot->task = task;
  task_block(task);
  return 0;
}

// On -1 nothing will collect the answer, so the caller has to cancel the lookup it started.
int wait_for_lookup(LookupHandle handle) {
  Task* task = task_current();
  WaitSlot* slot = free_slot();
  if (!slot || !task || handle == 0) {
    report_error(task ? task_window(task) : nullptr, TXT_NO_MEMORY_TASK);
    return -1;
  }
  *slot = WaitSlot{};
  slot->handle = handle;
  slot->task = task;
  task_block(task);
  return 0;
}

// Returns the stored event and frees the slot, or 0 if the socket has none.
uint32_t take_socket_event(SocketHandle socket) {
  WaitSlot* slot = slot_of_socket(socket);
  if (!slot) return 0;
  uint32_t word = slot->event;
  free_wait_slot(slot);
  return word;
}

uint32_t take_lookup_result(LookupHandle handle) {
  WaitSlot* slot = slot_of_lookup(handle);
  if (!slot) return 0;
  uint32_t word = slot->event;
  free_wait_slot(slot);
  return word;
}

// Needed before a socket is closed: the system may give the same handle to a new socket, which
// would then find the old slot.
void forget_socket(SocketHandle socket) {
  if (WaitSlot* slot = slot_of_socket(socket)) free_wait_slot(slot);
}

void forget_lookup(LookupHandle handle) {
  if (WaitSlot* slot = slot_of_lookup(handle)) free_wait_slot(slot);
}

namespace {
// The event is stored before the Task is unblocked, so the step finds it when it runs. The slot
// stays taken until the step collects it, and a second event before then replaces the first. The
// existence check covers a Task that ended while its slot remained.
void signal_slot(WaitSlot* slot, uint32_t event) {
  slot->event = event;
  slot->signalled = true;
  if (slot->task && task_exists(slot->task)) task_unblock(slot->task);
}
}  // namespace

// An event for a socket without a slot is dropped, as nobody is waiting for it.
void on_socket_event(SocketHandle socket, uint32_t event) {
  if (WaitSlot* slot = slot_of_socket(socket)) signal_slot(slot, event);
}

void on_lookup_done(LookupHandle handle, uint32_t event) {
  if (WaitSlot* slot = slot_of_lookup(handle)) signal_slot(slot, event);
}

// Serves read time-outs as well as connect ones. EVENT_TIMED_OUT takes the place of a socket event
// word, so steps compare the whole word with it.
void on_connect_timeout(SocketHandle socket) {
  if (WaitSlot* slot = slot_of_socket(socket)) signal_slot(slot, EVENT_TIMED_OUT);
}

// ---- input blocks ----

NetBuffer* net_buffer_new(SocketHandle socket) {
  // Returns null when memory runs out; callers must check.
  NetBuffer* b = new (std::nothrow) NetBuffer;
  if (b) b->socket = socket;
  return b;
}

// Frees the given block and everything chained after it; null is accepted.
void net_buffer_free(NetBuffer* chain) {
  while (chain) {
    NetBuffer* next = chain->next;
    delete chain;
    chain = next;
  }
}

// Moves the next block's unread bytes to the front of this one and deletes the next, so pointers
// to the first block stay valid. This block's own bytes are overwritten, so it must be fully read
// first. If the next block has read 2 and end 7, this one ends up with read 0 and end 5, and 5 is
// returned; -1 means there was no next block.
int32_t net_buffer_shift(NetBuffer* block) {
  if (!block || !block->next) return -1;
  NetBuffer* n = block->next;
  int32_t count = n->unread();
  if (count > 0) std::memcpy(block->data, n->data + n->read, size_t(count));
  block->read = 0;
  block->end = count;
  block->socket = n->socket;
  block->next = n->next;
  delete n;
  return count;
}

namespace {
// The next unread byte, moving along the chain; -1 at its end.
int peek_byte(NetBuffer* block) {
  // A loop, because the block moved up may itself be empty.
  while (block->read >= block->end)
    if (net_buffer_shift(block) < 0) return -1;
  return static_cast<unsigned char>(block->data[block->read]);
}
}  // namespace

bool net_read_line(NetBuffer* block, bool join_continuations, std::string& line) {
  line.clear();
  if (!block) return false;
  for (;;) {
    int c = peek_byte(block);
    // The end of the chain counts as the end of a line: the caller gets true with whatever was
    // collected, perhaps nothing.
    if (c < 0) return true;
    if (c == 0) return false;
    // Copy a run of ordinary bytes at once.
    const char* start = block->data + block->read;
    const char* stop = block->data + block->end;
    const char* p = start;
    while (p < stop && *p != '\n' && *p != '\0') ++p;
    line.append(start, size_t(p - start));
    block->read += int32_t(p - start);
    // The line runs on into the next block; peek_byte fetches it on the next round.
    if (p == stop) continue;
    // A NUL byte ends the reading with false. It stays unread, while the bytes before it are
    // already in line.
    if (*p == '\0') return false;
    ++block->read;  // the LF
    // The CR is removed from the collected line, not from the block, so a CR and LF split over two
    // blocks are handled too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A following line that starts with a space or tab is appended with that whitespace kept: "A:
    // 1", CR LF, "  b" gives "A: 1  b". An empty line is not extended, or the blank line after the
    // headers would swallow a body that begins with a space.
    if (join_continuations && !line.empty()) {
      int next = peek_byte(block);
      if (next == ' ' || next == '\t') continue;
    }
    return true;
  }
}

// Looks at no more than the first 20 bytes, counted from the start of the block and not from the
// read position.
bool has_high_bit_bytes(const NetBuffer* block) {
  if (!block) return false;
  int n = block->end < 20 ? block->end : 20;
  for (int i = 0; i < n; ++i)
    if (static_cast<unsigned char>(block->data[i]) & 0x80) return true;
  return false;
}

// ---- connections ----

namespace {
// Runs as a window hook. close_connection releases the socket and the blocks but not the record
// itself, so the delete has to follow.
void free_window_connection(BrowserWindow* window) {
  if (!window || !window->connection) return;
  close_connection(window->connection);
  delete window->connection;
  window->connection = nullptr;
}

void register_connection_hooks() {
  // The hooks are registered once, however many windows get a connection.
  static bool done = false;
  if (done) return;
  done = true;
  register_window_hooks(nullptr, free_window_connection);
}
}  // namespace

// Creates the record on first use; the window owns it from then on. Null means no window or no
// memory.
Connection* window_connection(BrowserWindow* window) {
  if (!window) return nullptr;
  if (!window->connection) {
    register_connection_hooks();
    window->connection = new (std::nothrow) Connection;
  }
  return window->connection;
}

// Tests an idle connection by reading until nothing is left: 0 means it is still open, -1 that it
// was closed or failed. Whatever arrives is thrown away, so it must not be called while a response
// is expected.
int connection_alive(SocketHandle socket) {
  if (socket == INVALID_SOCKET_HANDLE) return -1;
  // Non-blocking mode is essential, as recv on a quiet but open connection would otherwise not
  // return.
  uint32_t on = 1;
  socket_api.ioctlsocket(socket, SOCK_FIONBIO, &on);
  char scratch[2048];
  for (;;) {
    int n = socket_api.recv(socket, scratch, int(sizeof scratch), 0);
    if (n > 0) continue;
    if (n < 0 && would_block()) return 0;
    return -1;
  }
}

// Resets the record for reuse without deleting it. A second call finds no socket and no chain and
// changes nothing.
void close_connection(Connection* connection) {
  if (!connection) return;
  if (connection->socket != INVALID_SOCKET_HANDLE) {
    forget_socket(connection->socket);
    socket_api.closesocket(connection->socket);
  }
  connection->socket = INVALID_SOCKET_HANDLE;
  connection->peer = 0;
  connection->port = 0;
  connection->kind = CONNECTION_NONE;
  net_buffer_free(connection->chain);
  connection->chain = nullptr;
}

SocketHandle make_socket() {
  SocketHandle s = socket_api.socket(SOCK_AF_INET, SOCK_STREAM_TYPE, SOCK_PROTO_TCP);
  if (s < 0) return s < 0 ? s : -1;
  uint32_t on = 1;
  socket_api.ioctlsocket(s, SOCK_FIONBIO, &on);
  // Lingering with a time of 0 makes closesocket drop unsent data and reset the connection instead
  // of finishing in the background.
  SockLinger linger{1, 0};
  socket_api.setsockopt(s, SOCK_SOL_SOCKET, SOCK_SO_LINGER, reinterpret_cast<const char*>(&linger),
                        int(sizeof linger));
  return s;
}

int32_t socket_error_result() {
  int e = errno;
  return e > 0 ? -e : -1;
}

// Shares the configured time among the addresses, with at least 15 seconds for each: 120 seconds
// over 3 addresses gives 40000 ms, over 10 addresses 15000 instead of 12000. The 64-bit product
// keeps large settings from overflowing.
int32_t connect_timeout_per_address(int address_count) {
  int n = address_count > 0 ? address_count : 1;
  int64_t ms = int64_t(prefs.socket_connect_timeout) * 1000 / n;
  return ms < 15000 ? 15000 : int32_t(ms > INT32_MAX ? INT32_MAX : ms);
}

// ---- lookup ----

int32_t lookup_host_step(BrowserWindow* window, int32_t state, void** data) {
  // Dotted addresses and cached names are answered within STEP_START. Otherwise resolve_name_step
  // is pushed on top, and state 1 runs when it has finished.
  auto* r = static_cast<LookupRequest*>(*data);
  switch (state) {
    case STEP_START: {
      if (r->host.empty()) {
        *r->result = -1;
        return STEP_DONE;
      }
      r->name = r->host.substr(0, LOOKUP_NAME_MAX);
      size_t colon = r->name.find(':');
      if (colon != std::string::npos) {
        // "example:8080" stores 8080 in network order and leaves the name "example". Without a
        // digit after the colon, or without a place for the port, the port is left alone, but the
        // name is still cut at the colon.
        if (colon + 1 < r->name.size() && r->name[colon + 1] >= '0' && r->name[colon + 1] <= '9' && r->port) {
          long p = std::strtol(r->name.c_str() + colon + 1, nullptr, 10);
          *r->port = socket_api.htons(uint16_t(p));
        }
        r->name.resize(colon);
      }
      uint32_t dotted = socket_api.inet_addr(r->name.c_str());
      // A numeric address becomes a list of one and touches neither the cache nor the name
      // service.
      if (dotted != SOCK_INADDR_NONE && dotted != 0) {
        *r->list = AddressList{};
        r->list->count = 1;
        r->list->addresses[0] = dotted;
        *r->result = 0;
        return STEP_DONE;
      }
      if (!host_cache_used) {
        host_cache_reset();
        host_cache_used = true;
      } else {
        for (HostCacheEntry& e : host_cache) {
          // Host names ignore case, so the cache does too. A hit renews last_use and so protects
          // the entry from being replaced.
          if (!e.name.empty() && str_equal_nocase(e.name, r->name)) {
            *r->list = e.list;
            e.last_use = now_seconds();
            *r->result = 0;
            return STEP_DONE;
          }
        }
      }
      status_push(window, format_message(TXT_FINDING_ADDRESS, r->name.c_str(), nullptr));
      r->status_pushed = true;
      auto* resolve = new ResolveRequest;
      resolve->name = r->name;
      resolve->list = r->list;
      // The pushed step writes straight into this record and the caller's list, so both must
      // outlive it.
      resolve->result = &r->resolve_result;
      // Set in advance, so that a resolve step which ends without storing a result counts as
      // failed.
      r->resolve_result = -1;
      task_push(resolve_name_step, resolve);
      return 1;
    }
    case 1: {
      if (r->status_pushed) status_pop(window);
      r->status_pushed = false;
      if (r->resolve_result < 0) {
        report_error(window, TXT_NO_ADDRESS, r->name.c_str());
        *r->result = r->resolve_result;
        return STEP_DONE;
      }
      // Longer names are resolved but not cached. Otherwise the least recently used entry is
      // replaced: with last_use values 50, 20 and 30 it is the second, and among equal values the
      // first.
      if (r->name.size() < HOST_CACHE_NAME_SIZE) {
        HostCacheEntry* oldest = &host_cache[0];
        for (HostCacheEntry& e : host_cache)
          if (e.last_use < oldest->last_use) oldest = &e;
        oldest->name = r->name;
        oldest->list = *r->list;
        oldest->last_use = now_seconds();
      }
      *r->result = 0;
      return STEP_DONE;
    }
    case STEP_ABORT:
    default:
      if (r->status_pushed) status_pop(window);
      r->status_pushed = false;
      *r->result = -1;
      return STEP_DONE;
  }
}

int32_t resolve_name_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<ResolveRequest*>(*data);
  switch (state) {
    case STEP_START:
      *r->result = -1;
      // The synchronous call holds up the whole thread until the answer is there, so this branch
      // needs no waiting state.
      if (!prefs.use_async_dns) {
        copy_host_addresses(socket_api.gethostbyname(r->name.c_str()), r->list);
        *r->result = r->list->count > 0 ? 0 : -1;
        return STEP_DONE;
      }
      r->answer = new (std::nothrow) char[SOCK_MAXGETHOSTSTRUCT];
      if (!r->answer) return STEP_DONE;
      // The system writes into answer while the lookup runs, so the buffer must stay until the
      // lookup has finished or been cancelled.
      r->handle = socket_api.WSAAsyncGetHostByName(notify_window(), MSG_LOOKUP_DONE, r->name.c_str(), r->answer,
                                                   SOCK_MAXGETHOSTSTRUCT);
      if (r->handle == 0) return STEP_DONE;
      if (wait_for_lookup(r->handle) != 0) {
        socket_api.WSACancelAsyncRequest(r->handle);
        r->handle = 0;
        return STEP_DONE;
      }
      return 1;
    case 1: {
      uint32_t word;
      if (!lookup_ready(r->handle, word)) return 1;
      r->handle = 0;
      // The host entry and the addresses it points to lie inside answer, so they are copied out
      // before the buffer is deleted.
      if (error_of(word) == 0) copy_host_addresses(reinterpret_cast<const HostEnt*>(r->answer), r->list);
      else r->list->count = 0;
      *r->result = (error_of(word) == 0 && r->list->count > 0) ? 0 : -1;
      delete[] r->answer;
      r->answer = nullptr;
      return STEP_DONE;
    }
    case STEP_ABORT:
    default:
      // The cancel must come before the record is destroyed, since the destructor frees the buffer
      // the lookup writes to.
      if (r->handle) {
        forget_lookup(r->handle);
        socket_api.WSACancelAsyncRequest(r->handle);
        r->handle = 0;
      }
      *r->result = -1;
      return STEP_DONE;
  }
}

// ---- connect ----

namespace {

enum : int32_t { CONNECT_WOKEN = 1, CONNECT_ATTEMPT = 2 };

// Does not touch the timer. Callers stop it beforehand, while r->attempt still holds the handle
// that is the timer's id.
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

// Hands the open socket to the caller. Clearing r->attempt afterwards keeps a later close_attempt
// from closing it.
int32_t connect_succeeded(ConnectRequest* r) {
  select_events(r->attempt, 0);
  *r->result = 0;
  if (r->socket) *r->socket = r->attempt;
  r->attempt = INVALID_SOCKET_HANDLE;
  uint32_t answered = r->list->addresses[r->index];
  if (r->answered) *r->answered = answered;
  // Another address than the preferred one answered, so it becomes the preferred one, both in the
  // caller's list and in the first cache entry that contains the list's first address. Later
  // connects to that host then start with it.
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
  // Wraps around the list: with 3 addresses and a start at 2 the order is 2, 0, 1, and the return
  // to 2 ends the search. With one address it ends at once.
  r->index = (r->index + 1) % r->list->count;
  return r->index != r->start_index;
}

// One attempt after another until one waits, succeeds or all failed.
int32_t connect_attempts(ConnectRequest* r) {
  for (;;) {
    r->attempt = make_socket();
    // Failing to get a socket ends the whole connect; the other addresses are not tried.
    if (r->attempt < 0) {
      r->attempt = INVALID_SOCKET_HANDLE;
      return connect_failed(r);
    }
    // Chosen before connect is called, so that its completion is announced.
    select_events(r->attempt, FD_CONNECT);
    r->address.addr = r->list->addresses[r->index];
    if (socket_api.connect(r->attempt, &r->address, int(sizeof r->address)) == 0) return connect_succeeded(r);
    if (would_block()) {
      if (wait_for_socket(r->attempt) != 0) return connect_failed(r);
      // Started only after the slot is claimed, because the time-out is delivered through that
      // slot.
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
      // A preferred index outside the list falls back to the first address.
      if (r->list->current < 0 || r->list->current >= r->list->count) r->list->current = 0;
      r->start_index = r->index = r->list->current;
      r->timeout_ms = connect_timeout_per_address(r->list->count);
      return connect_attempts(r);
    case CONNECT_ATTEMPT:
      return connect_attempts(r);
    case CONNECT_WOKEN: {
      uint32_t word;
      if (!socket_event_ready(r->attempt, word)) return CONNECT_WOKEN;
      if (word == EVENT_TIMED_OUT) {
        stop_socket_timer(r->attempt, r->timer_running);
        if (!next_address(r)) return connect_failed(r);
        return connect_attempts(r);
      }
      // Some other wake-up: wait again for the same attempt. The timer keeps running, so the time
      // already spent still counts.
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
      // These errors concern the one address, so the next is tried. Any other error ends the
      // connect, even if addresses remain.
      if (err == WSAENETUNREACH || err == WSAENOTCONN || err == WSAETIMEDOUT || err == WSAECONNREFUSED) {
        if (!next_address(r)) return connect_failed(r);
        return connect_attempts(r);
      }
      return connect_failed(r);
    }
    case STEP_ABORT:
    default:
      if (r->attempt != INVALID_SOCKET_HANDLE) stop_socket_timer(r->attempt, r->timer_running);
      return connect_failed(r);
  }
}

int32_t connect_one_step(BrowserWindow* window, int32_t state, void** data) {
  // Tries a single address on a socket the caller already owns: the socket is not closed on
  // failure, and no time-out is set here.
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

int32_t send_all_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<SendRequest*>(*data);
  switch (state) {
    case STEP_START:
      // The first call and each wake-up both leave the switch for the sending loop below; r->sent
      // carries the progress across waits.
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
  // send may take only part of the data: with 10000 bytes and 4096 taken, the next call starts at
  // offset 4096. A length of 0 gives result 0 without sending.
  while (r->sent < r->length) {
    int n = socket_api.send(r->socket, r->buffer + r->sent, r->length - r->sent, 0);
    if (n < 0) {
      // After a send that would block, the system posts FD_WRITE once there is room again, which
      // wakes the step in state 1.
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
    // Each wait starts the time-out anew, so it limits silence and not the whole transfer.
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
      // Stopped whatever the event was, since the next wait starts its own timer.
      stop_socket_timer(r->socket, r->timer_running);
      if (word == EVENT_TIMED_OUT) {
        *r->result = -1;
        return STEP_DONE;
      }
      if (event_of(word) == FD_CLOSE) {
        // Data may still be queued when the close is announced, so one last read is made. It does
        // not wait, because no further event will follow the close.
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
  // The block's old contents are given up here, so they must have been used before a refill.
  b->read = b->end = 0;
  // Reads into this one block only, when the caller allows no more or no multi-buffer receive is
  // available.
  if (r->more_blocks <= 0 || !socket_recv_many) {
    int n = socket_api.recv(b->socket, b->data, NET_BLOCK_SIZE, 0);
    if (n < 0) return would_block() ? NET_WOULD_BLOCK : -1;
    b->end = n;
    return n;
  }
  NetBuffer* blocks[1 + FILL_MANY_BLOCKS];
  char* buffers[1 + FILL_MANY_BLOCKS];
  int lengths[1 + FILL_MANY_BLOCKS];
  int count = 1 + (r->more_blocks < FILL_MANY_BLOCKS ? r->more_blocks : FILL_MANY_BLOCKS);
  blocks[0] = b;
  for (int i = 1; i < count; ++i) {
    blocks[i] = net_buffer_new(b->socket);
    if (!blocks[i]) {
      // Running out of memory only means reading into fewer blocks; the first one is always there.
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
    int left = n;
    for (int i = 0; i < count && left > 0; ++i) {
      // Buffers are filled in order, so all but the last used one are full: two and a half blocks
      // of data give full, full, half and used = 3.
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
  // Blocks that followed the first one before the read stay in the chain, behind the new ones.
  prev->next = tail_next;
  if (n < 0) return would_block() ? NET_WOULD_BLOCK : -1;
  return n;
}

}  // namespace

// A single attempt without waiting, for use inside a running step. NET_WOULD_BLOCK means nothing
// has arrived yet; 0 means the peer closed.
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
        *r->result = -1;
        return STEP_DONE;
      }
      n = fill_read(r);
      // The peer has closed and nothing is left to read. Waiting again would only run into the
      // time-out, as no more events come, so this counts as a failure.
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
  // Both the first call and a wake-up arrive here; the slot is claimed before the timer starts, as
  // the timer signals through it.
  if (n == NET_WOULD_BLOCK) {
    if (wait_for_socket(r->block->socket) != 0) {
      *r->result = -1;
      return STEP_DONE;
    }
    start_socket_timer(r->block->socket, read_timeout_ms(), timer_running);
    return 1;
  }
  *r->result = n;
  return STEP_DONE;
}

// ---- response head ----

namespace {

// The result is preset to -1, so a fill that never reports counts as failed. Block and result must
// stay valid until the pushed step has run.
void push_fill(NetBuffer* block, int32_t* result) {
  auto* f = new FillBlockRequest;
  f->block = block;
  f->result = result;
  *result = -1;
  task_push(fill_block_step, f);
}

// Feeds new bytes to the two end-of-head matchers; true once the head ends.
bool head_complete(HeadRequest* r, const char* p, int32_t n) {
  // The match counts live in the request, so an end split over blocks is found: CR LF at the end
  // of one block sets crlf_match to 2, and CR LF at the start of the next brings it to 4. Two LFs
  // in a row count as an end as well.
  static const char crlf[] = "\r\n\r\n";
  for (int32_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == crlf[r->crlf_match]) {
      if (++r->crlf_match == 4) return true;
    } else {
      // A CR that breaks the match may begin a new one: in CR CR LF CR LF the second CR sets the
      // count back to 1, and the rest completes it.
      r->crlf_match = (c == '\r') ? 1 : 0;
    }
    if (c == '\n') {
      if (++r->lf_match == 2) return true;
    } else {
      r->lf_match = 0;
    }
  }
  return false;
}

}  // namespace

int32_t read_head_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<HeadRequest*>(*data);
  switch (state) {
    case STEP_START:
      if (!r->first) {
        *r->result = -1;
        return STEP_DONE;
      }
      // Each fill goes into a block of its own, chained after the last, until the head is
      // complete. On success the result is the number of bytes received, including any body bytes
      // that came along.
      r->filling = r->first;
      r->crlf_match = r->lf_match = 0;
      r->total = 0;
      push_fill(r->first, &r->fill_result);
      return 3;
    case 3: {
      NetBuffer* b = r->filling;
      *r->result = r->fill_result;
      // High-bit bytes near the start mean this is not a plain text head; the step ends with the
      // fill's own result.
      if (b == r->first && has_high_bit_bytes(b)) return STEP_DONE;
      if (r->fill_result <= 0) {
        // The newest block got no data, so it is unlinked and deleted. The first block belongs to
        // the caller and stays.
        if (b != r->first) {
          NetBuffer* prev = r->first;
          while (prev->next && prev->next != b) prev = prev->next;
          prev->next = b->next;
          delete b;
          r->filling = prev;
        }
        return STEP_DONE;
      }
      // A response that does not start with a status line has no head to
      // wait for (HTTP/0.9): its bytes are all body.
      if (b == r->first && b->end >= 5 && !str_starts_with_nocase(std::string_view(b->data, 5), "HTTP/"))
        return STEP_DONE;
      r->total += b->unread();
      if (head_complete(r, b->data + b->read, b->unread())) {
        *r->result = r->total;
        return STEP_DONE;
      }
      // Bounds the memory spent on a response whose head does not end.
      if (r->total >= RESPONSE_HEAD_MAX) {
        *r->result = HEAD_TOO_LONG;
        return STEP_DONE;
      }
      NetBuffer* next = net_buffer_new(b->socket);
      if (!next) {
        report_error(window, TXT_NO_MEMORY_TASK);
        *r->result = -1;
        return STEP_DONE;
      }
      next->next = b->next;
      b->next = next;
      r->filling = next;
      push_fill(next, &r->fill_result);
      return 3;
    }
    case STEP_ABORT:
    default:
      *r->result = -1;
      return STEP_DONE;
  }
}

// ---- pumping into a Stream ----

PumpRequest::~PumpRequest() { net_buffer_free(chain); }

namespace {
// Limits how long one step may go on reading. The piece that woke the step counts, so at most 15
// direct reads follow before a fill step is pushed.
constexpr int PUMP_READS_PER_STEP = 16;
}

int32_t pump_to_stream_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<PumpRequest*>(*data);
  switch (state) {
    case STEP_START: {
      r->stream = choose_converter(window, r->input_format, r->request);
      if (!r->stream) {
        *r->result = LOAD_NO_CONVERTER;
        return STEP_DONE;
      }
      // Text is passed through a converter unless the request asks for raw data. If wrapping
      // fails, the inner stream is still held here and has to be aborted.
      if (!(r->request->flags & REQ_RAW) && encoding_is_text(r->request->encoding)) {
        Stream* wrapped = wrap_net_to_text(r->stream);
        if (!wrapped) {
          stream_abort(r->stream, 0);
          r->stream = nullptr;
          *r->result = LOAD_NO_MEMORY;
          return STEP_DONE;
        }
        r->stream = wrapped;
      }
      set_receive_status(window, r->stream, r->request);
      r->total = 0;
      r->chain = net_buffer_new(r->socket);
      if (!r->chain) {
        stream_abort(r->stream, 0);
        r->stream = nullptr;
        report_error(window, TXT_NO_MEMORY_TASK);
        *r->result = LOAD_NO_MEMORY;
        return STEP_DONE;
      }
      r->step_result = -1;
      // If the stream has preparing to do, no fill is pushed and state 2 takes step_result as its
      // outcome. With a positive value and a chain still empty, state 2 writes nothing and goes
      // straight on to reading.
      if (!stream_push_prepare(r->stream, r->request, &r->step_result)) {
        auto* f = new FillBlockRequest;
        f->block = r->chain;
        f->result = &r->step_result;
        f->more_blocks = FILL_MANY_BLOCKS;
        task_push(fill_block_step, f);
      }
      return 2;
    }
    case 2: {
      int32_t n = r->step_result;
      bool more = false;
      int rounds = 0;
    next_piece:
      // n is the last read's result: negative aborts the stream, 0 ends it normally because the
      // peer closed, and positive means the chain holds data.
      if (n < 0) {
        stream_abort(r->stream, 0);
        r->stream = nullptr;
        *r->result = -1;
      } else if (n > 0) {
        more = true;
        for (NetBuffer* b = r->chain; b; b = b->next) {
          int32_t count = b->unread();
          if (count <= 0) continue;
          r->total += count;
          if (r->request->expected_length > 0 && window) progress_advance(window, r->total);
          // A return of 0 means the stream takes no more; the load then ends as done, not as
          // failed.
          if (stream_put_block(r->stream, b->data + b->read, count) == 0) {
            more = false;
            break;
          }
          // Once the expected length is reached, no further read is made, so a peer that keeps the
          // connection open does not hold up the end. With 1000 expected, blocks of 600 and 400
          // finish the load.
          if (r->request->expected_length > 0 && r->total >= r->request->expected_length) more = false;
        }
        // The extra blocks are released and the first one is emptied for the next read.
        net_buffer_free(r->chain->next);
        r->chain->next = nullptr;
        r->chain->read = r->chain->end = 0;
        if (!more) {
          stream_end(r->stream);
          r->stream = nullptr;
          *r->result = LOAD_DONE;
        }
      } else {
        stream_end(r->stream);
        r->stream = nullptr;
        *r->result = LOAD_DONE;
      }
      if (more) {
        // While data is there, read on within this step.
        if (++rounds < PUMP_READS_PER_STEP) {
          int32_t got = net_fill_now(r->chain, FILL_MANY_BLOCKS);
          if (got != NET_WOULD_BLOCK) {
            n = got;
            // Cleared before the jump, because the branches for n of 0 or less end the stream
            // without setting it; left true, it would cause another read with no stream.
            more = false;
            goto next_piece;
          }
        }
        auto* f = new FillBlockRequest;
        f->block = r->chain;
        f->result = &r->step_result;
        f->more_blocks = FILL_MANY_BLOCKS;
        r->step_result = -1;
        task_push(fill_block_step, f);
        return 2;
      }
      net_buffer_free(r->chain);
      r->chain = nullptr;
      return STEP_DONE;
    }
    case STEP_ABORT:
    default:
      // The stream pointer is null once the stream was ended or aborted, so it is not finished
      // twice. The socket is left to its owner.
      if (r->stream) stream_abort(r->stream, LOAD_ABORT);
      r->stream = nullptr;
      net_buffer_free(r->chain);
      r->chain = nullptr;
      *r->result = -1;
      return STEP_DONE;
  }
}

// ---- start-up and shutdown ----

void network_start(bool wanted) {
  // The wait table is emptied so that no slot from an earlier run can match a new handle.
  socket_api_load(wanted);
  wait_table_clear();
}

void network_stop() { socket_api_unload(); }
