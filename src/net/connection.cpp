/*
 * Keeps the state that outlives a single load: the host cache, and the connection a window holds
 * on to. It also makes the sockets that other code connects, and starts and stops the socket
 * layer. A window's Connection record is created on demand, emptied by close_connection for reuse,
 * and deleted only with its window.
 */
#include "net/connection.h"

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
#include "net/wait_table.h"

HostCacheEntry host_cache[HOST_CACHE_SIZE];
bool host_cache_used = false;

int32_t now_seconds() { return int32_t(time(nullptr)); }

bool address_in_list(uint32_t address, const AddressList* list) {
  if (!list) return false;
  for (int i = 0; i < list->count && i < ADDRESS_LIST_MAX; ++i)
    if (list->addresses[i] == address) return true;
  return false;
}

void host_cache_reset() {
  for (HostCacheEntry& e : host_cache) e = HostCacheEntry{};
  host_cache_used = false;
}


void net_window_freed(BrowserWindow* window) {
  if (!window || !window->connection) return;
  // Closing first releases the socket and the buffer chain, which deleting the record is not
  // relied on to do.
  close_connection(window->connection);
  delete window->connection;
  window->connection = nullptr;
}

Connection* window_connection(BrowserWindow* window) {
  if (!window) return nullptr;
  if (!window->connection) {
    window->connection = new (std::nothrow) Connection;
  }
  return window->connection;
}

// Returns 0 while the peer holds the connection open, -1 once it closed or failed. Pending bytes
// are read and thrown away, so call it only between exchanges.
int connection_alive(SocketHandle socket) {
  if (socket == INVALID_SOCKET_HANDLE) return -1;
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

void close_connection(Connection* connection) {
  if (!connection) return;
  if (connection->socket != INVALID_SOCKET_HANDLE) {
    // Done before the close, because the system may give the same handle number to a new socket.
    forget_socket(connection->socket);
    socket_api.closesocket(connection->socket);
  }
  connection->socket = INVALID_SOCKET_HANDLE;
  connection->peer = 0;
  connection->port = 0;
  connection->login.clear();
  connection->kind = CONNECTION_NONE;
  connection->in_use = false;
  connection->secure = false;
  connection->host.clear();
  net_buffer_free(connection->chain);
  connection->chain = nullptr;
}

SocketHandle make_socket() {
  SocketHandle s = socket_api.socket(SOCK_AF_INET, SOCK_STREAM_TYPE, SOCK_PROTO_TCP);
  if (s < 0) return s < 0 ? s : -1;
  uint32_t on = 1;
  socket_api.ioctlsocket(s, SOCK_FIONBIO, &on);
  // Lingering for zero seconds makes a close drop unsent data, so everything must be sent before
  // closing.
  SockLinger linger{1, 0};
  socket_api.setsockopt(s, SOCK_SOL_SOCKET, SOCK_SO_LINGER, reinterpret_cast<const char*>(&linger),
                        int(sizeof linger));
  return s;
}

int32_t socket_error_result() {
  int e = errno;
  return e > 0 ? -e : -1;
}

int32_t connect_timeout_per_address(int address_count) {
  int n = address_count > 0 ? address_count : 1;
  int64_t ms = int64_t(prefs.socket_connect_timeout) * 1000 / n;
  // A setting of 60 gives three addresses 20000 ms each. Eight would get 7500, raised to 15000, so
  // all together may take longer than the setting.
  return ms < 15000 ? 15000 : int32_t(ms > INT32_MAX ? INT32_MAX : ms);
}


void network_start(bool wanted) {
  socket_api_load(wanted);
  wait_table_clear();
}

void network_stop() { socket_api_unload(); }

