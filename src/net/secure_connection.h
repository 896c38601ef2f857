#pragma once
// Making a connected socket secure: the TLS handshake as a step, with the
// read time-out and Esc like every other wait of the socket layer. When
// the step succeeds the server's certificate has been verified for the
// host, and the socket's reads and writes are encrypted from then on.
#include <cstdint>
#include <string>

#include "platform/socket.h"

struct BrowserWindow;

struct SecureRequest {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  std::string host;           // the name (or dotted address) the certificate must carry, without port
  int32_t* result = nullptr;  // 0, or -1 after the reason was reported
  bool timer_running = false;
};
int32_t secure_connection_step(BrowserWindow* window, int32_t state, void** data);
