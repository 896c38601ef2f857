/*
 * Reads lines out of a chain of input blocks by way of its head block. When the head's bytes are
 * used up, net_buffer_shift copies the next block into it and frees that one. The head thus stays
 * at one address while net_read_line crosses block borders.
 */
#include "load/net_buffer.h"

#include <cstring>
#include <new>

NetBuffer* net_buffer_new(SocketHandle socket) {
  NetBuffer* b = new (std::nothrow) NetBuffer;
  if (b) b->socket = socket;
  return b;
}

void net_buffer_free(NetBuffer* chain) {
  while (chain) {
    NetBuffer* next = chain->next;
    delete chain;
    chain = next;
  }
}

// A next block with read 100 and end 300 leaves this one with read 0 and end 200. Bytes still
// unread here are overwritten, so peek_byte shifts only once the head is drained. An empty next
// block gives 0, not -1.
int32_t net_buffer_shift(NetBuffer* block) {
  if (!block || !block->next) return -1;
  NetBuffer* n = block->next;
  int32_t count = n->unread();
  if (count > 0) std::memcpy(block->data, n->data + n->read, size_t(count));
  block->read = 0;
  block->end = count;
  block->socket = n->socket;
  block->next = n->next;
  delete n;
  return count;
}

namespace {
// The next unread byte, moving along the chain; -1 at its end.
int peek_byte(NetBuffer* block) {
  while (block->read >= block->end)
    if (net_buffer_shift(block) < 0) return -1;
  // Through a signed char the byte 0xFF would come out as -1 and pass for the end of the chain.
  return static_cast<unsigned char>(block->data[block->read]);
}
}  // namespace

bool net_read_line(NetBuffer* block, bool join_continuations, std::string& line) {
  line.clear();
  if (!block) return false;
  for (;;) {
    int c = peek_byte(block);
    if (c < 0) return true;
    if (c == 0) return false;
    // Copy a run of ordinary bytes at once.
    const char* start = block->data + block->read;
    const char* stop = block->data + block->end;
    const char* p = start;
    while (p < stop && *p != '\n' && *p != '\0') ++p;
    line.append(start, size_t(p - start));
    block->read += int32_t(p - start);
    if (p == stop) continue;
    // The NUL stays unread, so another call on the same chain fails at once.
    if (*p == '\0') return false;
    ++block->read;  // the LF
    // Done on the collected line rather than the block, so a CR that ended the previous block is
    // removed too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "A: b", LF, " c" gives "A: b c": the blank is only peeked at and is copied on the next
    // round. An empty line is never continued, so the blank line after a header block stays
    // separate from a body starting with a space.
    if (join_continuations && !line.empty()) {
      int next = peek_byte(block);
      if (next == ' ' || next == '\t') continue;
    }
    return true;
  }
}

bool has_high_bit_bytes(const NetBuffer* block) {
  if (!block) return false;
  int n = block->end < 20 ? block->end : 20;
  for (int i = 0; i < n; ++i)
    if (static_cast<unsigned char>(block->data[i]) & 0x80) return true;
  return false;
}

