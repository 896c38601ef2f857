// Decodes each input through the JPEG glue whole and again as a stream cut
// at places drawn from the input itself, in a storage mode drawn likewise.
// Neither may crash or overrun, and a picture that comes out has exactly
// the buffer its size needs, with values its mode allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/jpeg.h"

namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

void check(const JpegDecoder& d, const std::vector<uint8_t>& pixels, int mode) {
  if (d.state != JPEG_DONE && d.state != JPEG_FINISH && d.state != JPEG_SCANLINES) return;
  size_t bpp = mode == JPEG_MODE_TRUE ? 3 : 1;
  size_t stride = (size_t(d.width) * bpp + 3) & ~size_t(3);
  if (pixels.size() != stride * size_t(d.height)) abort();
  if (mode == JPEG_MODE_CUBE)
    for (uint8_t p : pixels)
      if (p > 215) abort();
  if (mode == JPEG_MODE_SIXTEEN)
    for (uint8_t p : pixels)
      if (p > 15) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
  seed = mix(seed);
  int mode = int(seed % 3);

  {
    JpegDecoder whole;
    jpeg_decoder_init(whole, mode, data, size);
    jpeg_decoder_run(whole);
    check(whole, whole.pixels, mode);
  }

  JpegDecoder d;
  jpeg_decoder_init(d, mode);
  jpeg_decoder_run(d);
  size_t at = 0;
  while (at < size && d.state != JPEG_FAILED && d.state != JPEG_DONE) {
    seed = mix(seed + at);
    size_t piece = 1 + size_t(seed % 700);
    if (piece > size - at) piece = size - at;
    if (!jpeg_decoder_feed(d, data + at, piece)) break;
    at += piece;
    jpeg_decoder_run(d);
  }
  jpeg_decoder_end_input(d);
  jpeg_decoder_run(d);
  check(d, d.pixels, mode);
  return 0;
}
