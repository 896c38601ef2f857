#pragma once
// Moves received bytes into the Stream chosen for their type, block by
// block, with progress. The protocol client says how its blocks are filled.
#include <cstdint>

#include "load/atom.h"
#include "load/net_buffer.h"
#include "platform/socket.h"

struct BrowserWindow;
struct Request;
struct Stream;

// The source's reads: fill_now reads without waiting (bytes, 0 at the end,
// -1 on error, NET_WOULD_BLOCK when nothing is there yet); push_fill pushes
// a step that waits and stores the same kind of result.
constexpr int32_t NET_WOULD_BLOCK = -2;
constexpr int FILL_MANY_BLOCKS = 15;
struct PumpSource {
  int32_t (*fill_now)(NetBuffer* block, int more_blocks);
  void (*push_fill)(NetBuffer* block, int32_t* result, int more_blocks);
};

struct PumpRequest {
  Atom input_format = NO_ATOM;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  const PumpSource* source = nullptr;  // how to fill the chain
  Request* request = nullptr;
  int32_t* result = nullptr;
  Stream* stream = nullptr;
  NetBuffer* chain = nullptr;
  int64_t total = 0;
  int32_t step_result = 0;
  ~PumpRequest();
};
int32_t pump_to_stream_step(BrowserWindow* window, int32_t state, void** data);

