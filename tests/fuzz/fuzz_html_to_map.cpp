// Reads each input as a document of maps, in pieces cut where the input
// says, then asks every map for the targets under a grid of points.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "html/dtd.h"
#include "html/image_map.h"
#include "html/parser.h"
#include "load/request.h"
#include "load/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  map_table_free();
  TargetUrl* target = target_url_new("http://h/maps.html");
  Request* request = request_new();
  request->target = target;
  Stream* parser = html_to_map_converter(nullptr, request, nullptr, 0, 0, nullptr);
  if (!parser) return 0;
  size_t step = size ? size_t(data[0] % 61) + 1 : 1;
  for (size_t at = 0; at < size; at += step)
    stream_put_block(parser, reinterpret_cast<const char*>(data) + at, int32_t(std::min(step, size - at)));
  stream_end(parser);
  for (const char* name : {"http://h/maps.html#a", "http://h/maps.html#m", "http://h/maps.html#"}) {
    MapRecord* m = map_reference(name);
    for (int y = -5; y < 300; y += 37)
      for (int x = -5; x < 300; x += 29) (void)map_target_at(m, x, y);
  }
  request->target = nullptr;
  request_free(request);
  target_url_free(target);
  map_table_free();
  return 0;
}
