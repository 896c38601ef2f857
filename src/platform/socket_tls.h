#pragma once
// Between the system sockets and the secure sessions on them; used only
// inside the platform folder.
#include "platform/socket.h"

// The plain reads and writes of a descriptor, with the system entries'
// error numbers and re-arming of readiness events.
int plain_recv(SocketHandle s, char* buffer, int length);
int plain_send(SocketHandle s, const char* buffer, int length);
void socket_set_last_error(int error);
// Turns the descriptor's notifiers on again for the events asked, so a
// reader that stops while data is still waiting is told at once.
void socket_rearm(SocketHandle s);

// The secure side of recv, send and closesocket for an attached socket.
int tls_recv(SocketHandle s, char* buffer, int length);
int tls_recv_many(SocketHandle s, char* const* buffers, const int* lengths, int count);
int tls_send(SocketHandle s, const char* buffer, int length);
void tls_detach(SocketHandle s);
