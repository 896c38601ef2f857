// Decodes each input whole and again fed in pieces cut at places drawn from
// the input itself; both must agree on the outcome and on every pixel.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/prefs.h"
#include "media/gif.h"
#include "media/palette.h"

namespace {

bool usable(int32_t state) {
  return state == GIF_IMAGE_DATA || state == GIF_IMAGE_COMPLETE || state == GIF_DONE;
}

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
  seed = mix(seed);
  // Cover the colour-cube paths as well as the plain one.
  set_display_depth((seed & 1) ? 8 : 24);
  prefs.dither_colors = (seed & 2) != 0;
  prefs.progressive_images = (seed & 4) != 0;

  int width = 0, height = 0, transparent = -1;
  RgbQuad whole_table[256];
  std::vector<uint8_t> whole = decode_gif_buffer(data, size, width, height, whole_table, transparent);

  auto decoder = std::make_unique<GifDecoder>();
  RgbQuad table[256];
  decoder->out_table = table;
  GifInput empty;
  if (decoder->run(empty) != GIF_SIGNATURE) __builtin_trap();
  size_t at = 0;
  uint64_t random = seed;
  while (at < size && decoder->state != GIF_DONE && decoder->state != GIF_FAILED) {
    random = mix(random + 1);
    // Mostly tiny pieces, sometimes large ones.
    size_t piece = (random & 3) ? 1 + (random >> 8) % 8 : 1 + (random >> 8) % 4096;
    piece = std::min(piece, size - at);
    GifInput input{data + at, piece, 0, false};
    decoder->run(input);
    if (input.position > piece) __builtin_trap();
    at += piece;
  }
  if (decoder->state != GIF_DONE) {
    GifInput last{nullptr, 0, 0, true};
    decoder->run(last);
  }
  bool split_usable = usable(decoder->state) && size > 0;
  if (split_usable != !whole.empty()) __builtin_trap();
  if (!whole.empty()) {
    if (decoder->width != width || decoder->height != height || decoder->transparent != transparent)
      __builtin_trap();
    if (decoder->pixels != whole) __builtin_trap();
    if (whole.size() != size_t(height) * size_t((width + 3) & ~3)) __builtin_trap();
    if (std::memcmp(table, whole_table, sizeof table) != 0) __builtin_trap();
  }
  return 0;
}
