#pragma once
// Connect with fall-back over a host's addresses and a time-out per
// address, send, receive, and filling input blocks.
#include <cstdint>
#include <string>

#include "load/net_buffer.h"
#include "load/pump.h"
#include "net/connection.h"
#include "platform/socket.h"

struct BrowserWindow;

struct ConnectRequest {
  SocketHandle* socket = nullptr;  // receives the connected socket (0 on failure)
  AddressList* list = nullptr;
  uint16_t port = 0;  // network order
  int32_t* result = nullptr;
  uint32_t* answered = nullptr;  // may be absent
  SockAddrIn address;
  int start_index = 0;
  int index = 0;
  int32_t timeout_ms = 0;
  SocketHandle attempt = INVALID_SOCKET_HANDLE;
  bool timer_running = false;
};
int32_t connect_step(BrowserWindow* window, int32_t state, void** data);

struct ConnectOneRequest {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  SockAddrIn address;
  int32_t* result = nullptr;
};
int32_t connect_one_step(BrowserWindow* window, int32_t state, void** data);

struct SendRequest {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  const char* buffer = nullptr;
  int32_t length = 0;
  int32_t* result = nullptr;
  int32_t sent = 0;
};
int32_t send_all_step(BrowserWindow* window, int32_t state, void** data);
// Pushes send_all_step for all of `text`, which must stay as it is until
// the step ends; *result is -1 until the whole text is sent.
void push_send_all(SocketHandle socket, const std::string& text, int32_t* result);

struct RecvRequest {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  char* buffer = nullptr;
  int32_t capacity = 0;
  int32_t* result = nullptr;
  bool timer_running = false;
};
int32_t recv_step(BrowserWindow* window, int32_t state, void** data);

// Fills one block (what it held unread is dropped). With more_blocks above
// 0 the same call may also chain up to that many fresh blocks after it and
// fill them from the same read, so a fast peer is drained in large pieces.
struct FillBlockRequest {
  NetBuffer* block = nullptr;
  int32_t* result = nullptr;  // bytes received in all, 0 at the end, -1 on error
  int more_blocks = 0;
  bool timer_running = false;
  bool* timed_out = nullptr;  // may be absent: set when the read time-out ended the wait
  // Adds to what the block holds instead of starting it afresh (one block,
  // no more_blocks): a peer that sends a byte at a time fills blocks, not
  // one block per byte.
  bool append = false;
  // A steady-clock time (milliseconds) by which the read must have ended,
  // whatever arrives meanwhile; 0: none.
  int64_t deadline_ms = 0;
};
// The steady clock the deadlines above are given in.
int64_t net_clock_ms();
int32_t fill_block_step(BrowserWindow* window, int32_t state, void** data);
// The same read without waiting: bytes, 0 at the end, -1 on error, or
// NET_WOULD_BLOCK when nothing is there yet (then push fill_block_step).
int32_t net_fill_now(NetBuffer* block, int more_blocks);

// What the pump needs to read a socket into its blocks.
extern const PumpSource socket_pump_source;
