#pragma once
// The chain of 4096-byte input blocks a connection is read into, with line
// reading. The blocks are plain memory: the network fills them, the pump
// and the protocol parsers read them.
#include <cstdint>
#include <string>

#include "platform/socket.h"

// Input blocks.
constexpr int NET_BLOCK_SIZE = 4096;
struct NetBuffer {
  char data[NET_BLOCK_SIZE];
  int32_t read = 0;  // offsets into data; the bytes between them are unread
  int32_t end = 0;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  NetBuffer* next = nullptr;
  int32_t unread() const { return end - read; }
};
NetBuffer* net_buffer_new(SocketHandle socket);
void net_buffer_free(NetBuffer* chain);
// Moves the next block into this one; its byte count, or -1 at the end.
int32_t net_buffer_shift(NetBuffer* block);
// One line without its line end; joining continuation lines when asked.
// False (a NUL byte in the line) is a failed line; at the end of the chain
// what was collected is the line.
bool net_read_line(NetBuffer* block, bool join_continuations, std::string& line);
bool has_high_bit_bytes(const NetBuffer* block);

