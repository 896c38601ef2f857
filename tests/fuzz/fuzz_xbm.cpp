// Decodes each input as an X bitmap: the result is empty or exactly the
// size its header gives, and every bit past the width is clear.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/xbm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels = decode_xbm(std::string_view(reinterpret_cast<const char*>(data), size), &width, &height);
  if (pixels.empty()) return 0;
  size_t row = size_t(xbm_row_bytes(width));
  if (width <= 0 || height <= 0 || pixels.size() != row * size_t(height)) std::abort();
  for (int y = 0; y < height; ++y)
    for (size_t x = size_t((width + 7) / 8); x < row; ++x)
      if (pixels[size_t(y) * row + x]) std::abort();
  return 0;
}
