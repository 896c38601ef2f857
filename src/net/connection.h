#pragma once
// A host's addresses, the ten-entry host cache, the one connection a window
// may keep open between loads, and the start and end of the socket layer.
#include <cstdint>
#include <string>

#include "load/net_buffer.h"
#include "platform/socket.h"

struct BrowserWindow;

constexpr int ADDRESS_LIST_MAX = 8;
struct AddressList {
  int16_t count = 0;    // 0 to 8
  int16_t current = 0;  // the address to try first
  uint32_t addresses[ADDRESS_LIST_MAX] = {};  // network order
};
bool address_in_list(uint32_t address, const AddressList* list);

constexpr int HOST_CACHE_SIZE = 10;
constexpr size_t HOST_CACHE_NAME_SIZE = 132;  // so at most 131 characters; longer names are not cached
struct HostCacheEntry {
  std::string name;
  AddressList list;
  int32_t last_use = 0;
};
extern HostCacheEntry host_cache[HOST_CACHE_SIZE];
// Empties the cache as at start-up (the next lookup starts from scratch).
void host_cache_reset();

// Connections a window keeps between loads.
constexpr int16_t CONNECTION_NONE = 0;
constexpr int16_t CONNECTION_FTP = 1;
constexpr int16_t CONNECTION_NNTP = 2;
constexpr int16_t CONNECTION_SMTP = 3;
constexpr int16_t CONNECTION_HTTP = 4;
struct Connection {
  int16_t kind = CONNECTION_NONE;
  uint32_t peer = 0;  // network order
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  NetBuffer* chain = nullptr;  // HTTP only
  uint16_t port = 0;           // network order
  std::string login;           // what a line-protocol connection logged in with; never shown
  // An exchange is reading or writing on it now. Several loads of one
  // window run side by side (the page, its pictures); only the one that
  // holds the connection may reuse, close or free it.
  bool in_use = false;
  // A secure connection serves only the host name its certificate was
  // checked for (HTTP only).
  bool secure = false;
  std::string host;
};
// The window's Connection, made on first use; none without a window.
Connection* window_connection(BrowserWindow* window);
int connection_alive(SocketHandle socket);
void close_connection(Connection* connection);

// A new non-blocking socket that resets on close, or a negative value.
SocketHandle make_socket();
// The failure result of a connect or send: errno negated (never 0).
int32_t socket_error_result();
// Connect time-out per address, milliseconds.
int32_t connect_timeout_per_address(int address_count);

// Closes a window's kept connection when its record goes away.
void net_window_freed(BrowserWindow* window);

// Start-up and shutdown of the layer (socket library, wait table, cache).
void network_start(bool wanted);
void network_stop();
