#pragma once
// The 32-slot wait table: a step that has to wait for a socket or a host
// lookup registers it here and blocks its Task; the hidden window's
// notifications and the connect timer wake it again.
#include <cstdint>

#include "core/task.h"
#include "platform/socket.h"

// The wait table.
constexpr int WAIT_TABLE_SIZE = 32;
// The event word a connect or read time-out stores.
constexpr uint32_t EVENT_TIMED_OUT = 0xABADFACE;
struct WaitSlot {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  LookupHandle handle = 0;
  Task* task = nullptr;
  uint32_t event = 0;
  bool signalled = false;
};
extern WaitSlot wait_table[WAIT_TABLE_SIZE];
void wait_table_clear();
int wait_table_used();
// Each registers the current Task and blocks it; -1 (nothing blocked, the
// Task keeps running) when all 32 slots are in use, reported with 20055.
int wait_for_socket(SocketHandle socket);
int wait_for_lookup(LookupHandle handle);
// The stored event word; the slot is freed.
uint32_t take_socket_event(SocketHandle socket);
uint32_t take_lookup_result(LookupHandle handle);
void forget_socket(SocketHandle socket);
void forget_lookup(LookupHandle handle);
// Notifications: messages 1424 and 1425 of the hidden window and the
// socket's timer. An event for a socket with no slot is dropped.
void on_socket_event(SocketHandle socket, uint32_t event);
void on_lookup_done(LookupHandle handle, uint32_t event);
void on_connect_timeout(SocketHandle socket);

