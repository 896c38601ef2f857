#pragma once
// Reading an HTTP-style response head (up to the empty line) into blocks.
#include <cstdint>

#include "load/net_buffer.h"

struct BrowserWindow;

// The result of read_head_step for a head that grew past the limit below.
constexpr int32_t HEAD_TOO_LONG = -2;
constexpr int32_t RESPONSE_HEAD_MAX = 64 * 1024;
// ... and for a head that did not arrive whole in time: however slowly it
// trickles, it must be complete within the connect time-out times this.
constexpr int32_t HEAD_TIMED_OUT = -3;
constexpr int HEAD_TIME_FACTOR = 2;
struct HeadRequest {
  NetBuffer* first = nullptr;
  NetBuffer* filling = nullptr;
  int32_t* result = nullptr;
  int crlf_match = 0;
  int lf_match = 0;
  int32_t fill_result = 0;
  int32_t total = 0;
  int32_t scanned = 0;  // bytes of the block being filled already matched
  int64_t deadline_ms = 0;
  bool timed_out = false;
};
int32_t read_head_step(BrowserWindow* window, int32_t state, void** data);

