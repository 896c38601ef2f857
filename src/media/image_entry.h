#pragma once
// One picture of the shared image cache, as pages show it: its decoded
// size, its state, the pixels in the display's format with the header that
// says how to draw them, and how far a progressive load has got.
//
// Pixels are stored bottom-up (image row y starts at byte
// (height - y - 1) * row bytes), each row padded to a multiple of 4 bytes,
// as bitmap_header describes them. rows_ready counts the top rows that hold
// final pixels during the first interlace pass.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/palette.h"
#include "platform/draw.h"

struct Document;

// ImageEntry::flags.
constexpr int IMAGE_FAILED = 0x001;          // fetching or decoding failed: the broken-image placeholder
constexpr int IMAGE_NOT_LOADED = 0x004;      // nothing loaded yet (a new entry)
constexpr int IMAGE_PALETTE_MAPPED = 0x008;  // the header addresses the browser's palette (depth 8)
constexpr int IMAGE_MONO = 0x010;            // one bit per pixel
constexpr int IMAGE_JPEG = 0x020;            // pixels from the JPEG decoder
// Pixels from the PNG decoder: blue, green, red at every display depth,
// with a fourth byte of alpha under IMAGE_ALPHA.
constexpr int IMAGE_PNG = 0x040;
constexpr int IMAGE_ALPHA = 0x080;
constexpr int IMAGE_LOADING = 0x100;         // a fetch is in progress
constexpr int IMAGE_PARTIAL = 0x200;         // an interrupted progressive load left some rows

constexpr size_t IMAGE_URL_MAX = 1023;
constexpr int IMAGE_NO_TRANSPARENT = -1;

// An element of a Document that shows the picture.
struct ImageReference {
  Document* document = nullptr;
  int32_t element = -1;
};

struct ImageEntry {
  int refcount = 0;
  int width = 0, height = 0;
  int flags = IMAGE_NOT_LOADED;
  std::string url;  // at most IMAGE_URL_MAX characters
  int rows_ready = 0, rows_drawn = 0;
  int pass = 0, pass_drawn = 0;
  int first_pass = 0;  // 1 while the first interlace pass is still arriving
  std::vector<ImageReference> references;
  std::unique_ptr<LogicalPalette> palette;      // the picture's own colours (GIF)
  std::unique_ptr<BitmapHeader> bitmap_header;  // how to draw `pixels`
  std::vector<uint8_t> pixels;
  int transparent = IMAGE_NO_TRANSPARENT;  // transparent colour index
  // Bytes of the pictures' budget this entry holds: its pixels, or what
  // its decoder asked for while it fills them.
  size_t budget_bytes = 0;
};
