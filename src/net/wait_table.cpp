/*
 * Lets a Task wait for a socket or a host lookup while the rest of the program runs on.
 * wait_for_socket or wait_for_lookup puts the Task in a slot of wait_table and blocks it; a
 * notification or the socket timer later stores an event word there and unblocks it. The step, run
 * again, calls socket_event_ready or lookup_ready, which hands over the word and frees the slot,
 * or blocks once more. A notification that matches no slot is dropped, so the slot has to be
 * registered before the notification is handled.
 */
#include "net/wait_table.h"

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

WaitSlot wait_table[WAIT_TABLE_SIZE];




Window notify_window() { return hidden_window(); }

void status_push(BrowserWindow* window, const std::string& text) {
  if (window) progress_push(window, -1, text.c_str());
}
void status_pop(BrowserWindow* window) {
  if (window) progress_pop(window);
}

void select_events(SocketHandle s, long events) {
  socket_api.WSAAsyncSelect(s, notify_window(), MSG_SOCKET_EVENT, events);
}

// The timer's id is the socket number given in start_socket_timer, which is how the slot is found
// again. Stopping it first makes the time-out fire once.
void timer_fired(Window window, uint32_t id) {
  timer_stop(window, id);
  on_connect_timeout(SocketHandle(id));
}

void start_socket_timer(SocketHandle s, int32_t ms, bool& running) {
  // A time of zero or less becomes 1 ms. `running` records whether the timer really started, and
  // stop_socket_timer relies on it.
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
  // A setting of zero or less means 120 seconds, which gives 120000 ms.
  int seconds = prefs.socket_connect_timeout > 0 ? prefs.socket_connect_timeout : 120;
  return seconds * 1000;
}

WaitSlot* slot_of_socket(SocketHandle s) {
  // Free and lookup slots hold INVALID_SOCKET_HANDLE themselves, so without the second test a
  // search for that value would return one of them.
  for (WaitSlot& slot : wait_table)
    if (slot.socket == s && s != INVALID_SOCKET_HANDLE) return &slot;
  return nullptr;
}

WaitSlot* slot_of_lookup(LookupHandle h) {
  for (WaitSlot& slot : wait_table)
    if (slot.handle == h && h != 0) return &slot;
  return nullptr;
}

WaitSlot* free_slot() {
  // Both keys have to be unset, as a slot that waits for a lookup also has no socket.
  for (WaitSlot& slot : wait_table)
    if (slot.socket == INVALID_SOCKET_HANDLE && slot.handle == 0) return &slot;
  return nullptr;
}

void free_wait_slot(WaitSlot* slot) { *slot = WaitSlot{}; }

// A waiting step, called again, asks here whether its notification has
// come; when the Task was woken by something else it simply blocks again.
bool socket_event_ready(SocketHandle s, uint32_t& word) {
  WaitSlot* slot = slot_of_socket(s);
  // Without a slot nothing could ever wake the Task, so the step goes on with the word 0 instead
  // of blocking.
  if (!slot) {
    word = 0;
    return true;
  }
  if (!slot->signalled) {
    if (Task* t = task_current()) task_block(t);
    return false;
  }
  word = take_socket_event(s);
  return true;
}

bool lookup_ready(LookupHandle h, uint32_t& word) {
  WaitSlot* slot = slot_of_lookup(h);
  if (!slot) {
    // A lookup that has no slot counts as failed with WSANO_RECOVERY, unlike a socket, which gets
    // 0.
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

bool would_block() { return socket_api.WSAGetLastError() == WSAEWOULDBLOCK; }

void copy_host_addresses(const HostEnt* he, AddressList* list) {
  list->count = 0;
  list->current = 0;
  // Only 4-byte addresses fit the list; a null result or another address length leaves it empty.
  if (!he || !he->addr_list || he->length != 4) return;
  for (int i = 0; i < ADDRESS_LIST_MAX && he->addr_list[i]; ++i) {
    // The bytes are copied unchanged, so the addresses stay in network byte order.
    std::memcpy(&list->addresses[i], he->addr_list[i], 4);
    list->count = int16_t(i + 1);
  }
}




void wait_table_clear() {
  for (WaitSlot& slot : wait_table) slot = WaitSlot{};
}

int wait_table_used() {
  int n = 0;
  for (const WaitSlot& slot : wait_table)
    if (slot.socket != INVALID_SOCKET_HANDLE || slot.handle != 0) ++n;
  return n;
}

int wait_for_socket(SocketHandle socket) {
  Task* task = task_current();
  // A socket that already has a slot reuses it, so there is at most one slot per socket and an old
  // event is wiped before the new wait.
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

int wait_for_lookup(LookupHandle handle) {
  Task* task = task_current();
  WaitSlot* slot = free_slot();
  // Handle 0 marks an unused slot, so a wait registered under it could not be found again; it is
  // refused like a full table.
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

uint32_t take_socket_event(SocketHandle socket) {
  WaitSlot* slot = slot_of_socket(socket);
  if (!slot) return 0;
  // Read before the slot is freed, because freeing resets the word to 0.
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

void forget_socket(SocketHandle socket) {
  if (WaitSlot* slot = slot_of_socket(socket)) free_wait_slot(slot);
}

void forget_lookup(LookupHandle handle) {
  if (WaitSlot* slot = slot_of_lookup(handle)) free_wait_slot(slot);
}

namespace {
void signal_slot(WaitSlot* slot, uint32_t event) {
  slot->event = event;
  slot->signalled = true;
  // A slot can outlive its Task, so the Task is checked before it is woken. A further event that
  // comes before the word is taken replaces the earlier one.
  if (slot->task && task_exists(slot->task)) task_unblock(slot->task);
}
}  // namespace

void on_socket_event(SocketHandle socket, uint32_t event) {
  if (WaitSlot* slot = slot_of_socket(socket)) signal_slot(slot, event);
}

void on_lookup_done(LookupHandle handle, uint32_t event) {
  if (WaitSlot* slot = slot_of_lookup(handle)) signal_slot(slot, event);
}

void on_connect_timeout(SocketHandle socket) {
  // Uses the same path as a real event, so the waiting step learns of the time-out from the word
  // alone.
  if (WaitSlot* slot = slot_of_socket(socket)) signal_slot(slot, EVENT_TIMED_OUT);
}

