// Answer heads from a hostile server: status line, header fields with
// continuations, parameters and dates, read from a chain of input blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/http.h"
#include "net/netio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the block size, so lines cross block ends anywhere.
  size_t block = 1 + data[0] % 64;
  if (data[0] & 0x80) block = NET_BLOCK_SIZE;
  ++data;
  --size;
  NetBuffer* first = net_buffer_new(-1);
  NetBuffer* b = first;
  size_t pos = 0;
  while (pos < size) {
    size_t n = size - pos < block ? size - pos : block;
    std::memcpy(b->data, data + pos, n);
    b->end = int32_t(n);
    pos += n;
    if (pos < size) {
      b->next = net_buffer_new(-1);
      b = b->next;
    }
  }
  has_high_bit_bytes(first);
  if (auto status = read_status_line(first)) status_code_of(*status);
  auto head = read_response_headers(first);
  for (const HeaderField& f : head->fields) {
    HeaderField p = parse_header_params(f);
    if (f.value) parse_http_date(f.value->c_str());
    for (const HeaderParam& q : p.params)
      if (q.value) parse_http_date(q.value->c_str());
  }
  find_header(head.get(), "Content-Type");
  std::string line;
  while (first->unread() > 0 || first->next) {
    if (!net_read_line(first, true, line)) break;
  }
  net_buffer_free(first);
  return 0;
}
