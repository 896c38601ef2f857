#pragma once
// Host-name lookup through the host cache; the name may carry a port.
#include <cstdint>
#include <string>

#include "net/connection.h"
#include "platform/socket.h"

struct BrowserWindow;

// Step data. Each record belongs to its frame; pointers name places in the
// caller's own data.
struct LookupRequest {
  AddressList* list = nullptr;
  uint16_t* port = nullptr;  // network order; set when the host text names one
  std::string host;          // "host" or "host:port"
  int32_t* result = nullptr;
  std::string name;  // at most 255 characters
  int32_t resolve_result = 0;
  bool status_pushed = false;
};
constexpr size_t LOOKUP_NAME_MAX = 255;
int32_t lookup_host_step(BrowserWindow* window, int32_t state, void** data);

struct ResolveRequest {
  std::string name;
  AddressList* list = nullptr;
  int32_t* result = nullptr;
  char* answer = nullptr;  // SOCK_MAXGETHOSTSTRUCT bytes while a lookup runs
  LookupHandle handle = 0;
  ~ResolveRequest() { delete[] answer; }
};
int32_t resolve_name_step(BrowserWindow* window, int32_t state, void** data);

