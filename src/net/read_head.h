#pragma once
// Reading an HTTP-style response head (up to the empty line) into blocks.
#include <cstdint>

#include "load/net_buffer.h"

struct BrowserWindow;

// The result of read_head_step for a head that grew past the limit below.
constexpr int32_t HEAD_TOO_LONG = -2;
constexpr int32_t RESPONSE_HEAD_MAX = 64 * 1024;
struct HeadRequest {
  NetBuffer* first = nullptr;
  NetBuffer* filling = nullptr;
  int32_t* result = nullptr;
  int crlf_match = 0;
  int lf_match = 0;
  int32_t fill_result = 0;
  int32_t total = 0;
};
int32_t read_head_step(BrowserWindow* window, int32_t state, void** data);

