// Decodes each input through the PNG decoder whole and again as a stream
// cut at places drawn from the input itself. Neither may crash, overrun or
// hang, whole files must agree, and a picture that comes out has exactly
// the buffer its size needs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/png.h"

namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

void check(const PngDecoder& d, const std::vector<uint8_t>& pixels) {
  if (d.state != PNG_ROWS && d.state != PNG_DONE) return;
  size_t stride = (size_t(d.width) * size_t(d.channels) + 3) & ~size_t(3);
  if (pixels.size() != stride * size_t(d.height) || pixels.size() > PNG_MAX_PIXELS) abort();
  if (d.rows_ready < 0 || d.rows_ready > d.height) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
  seed = mix(seed);

  PngDecoder whole;
  png_decoder_init(whole);
  png_decoder_feed(whole, data, size);
  png_decoder_end(whole);
  check(whole, whole.pixels);

  PngDecoder d;
  png_decoder_init(d);
  size_t at = 0;
  while (at < size && d.state != PNG_FAILED && d.state != PNG_DONE) {
    seed = mix(seed + at);
    size_t piece = 1 + size_t(seed % (seed & 1 ? 7 : 900));
    if (piece > size - at) piece = size - at;
    png_decoder_feed(d, data + at, piece);
    at += piece;
  }
  png_decoder_end(d);
  check(d, d.pixels);
  // A file read to its end gives the same picture in pieces or whole (a
  // broken one may lose a row more or less to where its data was cut).
  if (d.state == PNG_DONE && whole.state == PNG_DONE && d.pixels != whole.pixels) abort();
  return 0;
}
