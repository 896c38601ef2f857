#pragma once
// The GIF decoder: GIF 87a and 89a files in, 8-bit pixel rows out. It is
// incremental: it takes the file in pieces of any size as they arrive and
// keeps all of its parsing state between them, so a piece may end anywhere,
// even inside a two-byte field or an LZW code. Only the first image of a
// file is decoded; a graphic control extension before it may name a
// transparent colour. On 8-bit displays the pixels are mapped (or dithered)
// into the colour cube while they are decoded; on all other displays they
// keep the file's colour indices and the colour table is handed on.
//
// Pixel rows are stored bottom-up, each padded to a multiple of 4 bytes:
// image row y starts at byte (height - y - 1) * stride.
//
// Feeding a decoder:
//   start:   value-initialise it, set out_table, set state GIF_START and run
//            it once with an empty, non-final input; the result is
//            GIF_SIGNATURE.
//   pieces:  for each piece run it with {data, length, 0, false}.
//   end:     unless the state is GIF_DONE, run once more with an empty final
//            input. GIF_IMAGE_DATA, GIF_IMAGE_COMPLETE and GIF_DONE all mean
//            a usable (maybe incomplete) picture; anything else failed.
//   abandon: set state GIF_FAILED and run it once; that only frees the
//            working buffers.
// Publishing while decoding: the owner may move `pixels` out into its own
// record once the state is above GIF_SETUP; the decoder keeps writing into
// that same block (through pixel_base), which must then stay alive and
// unresized until the decoder has finished or been abandoned.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/lzw.h"
#include "media/palette.h"

struct ImageEntry;

// Decoder states (the value every run returns). States above GIF_SETUP mean
// the pixel buffer exists.
constexpr int32_t GIF_START = 0;
constexpr int32_t GIF_SIGNATURE = 1;
constexpr int32_t GIF_SCREEN = 2;
constexpr int32_t GIF_GLOBAL_TABLE = 3;
constexpr int32_t GIF_BLOCK = 4;
constexpr int32_t GIF_EXTENSION_LABEL = 5;
constexpr int32_t GIF_EXTENSION_BODY = 6;
constexpr int32_t GIF_IMAGE_DESCRIPTOR = 7;
constexpr int32_t GIF_LOCAL_TABLE = 8;
constexpr int32_t GIF_SETUP = 9;
constexpr int32_t GIF_LZW_START = 10;
constexpr int32_t GIF_IMAGE_DATA = 11;
constexpr int32_t GIF_IMAGE_COMPLETE = 12;
constexpr int32_t GIF_DONE = 32767;
constexpr int32_t GIF_FAILED = -1;

// How pixel values are stored.
constexpr int GIF_MAP_CUBE = 0;     // colour-cube entries (8-bit displays)
constexpr int GIF_MAP_INDICES = 2;  // the file's own colour indices

// The largest pixel buffer (height x stride bytes) a file may ask for; a
// bigger image fails as if memory had run out.
constexpr size_t GIF_MAX_PIXELS = size_t(1) << 26;

// Block introducers and extension labels.
constexpr uint8_t GIF_TRAILER = 0x3B;
constexpr uint8_t GIF_EXTENSION_INTRODUCER = 0x21;
constexpr uint8_t GIF_IMAGE_SEPARATOR = 0x2C;
constexpr uint8_t GIF_LABEL_GRAPHIC_CONTROL = 0xF9;

// The window onto the bytes available for one run.
struct GifInput {
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t position = 0;  // bytes of this piece already consumed
  bool final = false;   // no more bytes will ever come
};

// A fixed-size read or a sub-block read that may be interrupted and resumed.
struct GifReadTarget {
  uint8_t* destination = nullptr;
  size_t copied = 0;
  int block_length = 0;
  bool in_progress = false;
};

struct GifDecoder {
  GifDecoder() = default;
  // Asked before the pixel buffers are made, with their size in bytes;
  // false fails the picture quietly (it is beyond the pictures' budget).
  bool (*may_allocate)(void* context, size_t bytes) = nullptr;
  void* allocate_context = nullptr;
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;

  // Runs the state machine over the input until it needs bytes that are not
  // there, the picture is complete (GIF_DONE) or the file fails
  // (GIF_FAILED); returns the state. In GIF_DONE and GIF_FAILED the working
  // buffers are freed; pixels, out_table and palette stay with the owner.
  int32_t run(GifInput& input);

  uint8_t header_buffer[256] = {};
  uint8_t global_table[768] = {};
  int global_count = 0;
  int aspect = 0;  // read, not used
  uint8_t local_table[768] = {};
  int local_count = 0;
  bool use_global = false;
  int image_count = 0;
  int transparent = -1;
  bool interlaced = false;
  int width = 0;  // of the image, not of the logical screen
  int height = 0;
  int stride = 0;
  bool published = false;  // set by the owner
  ImageEntry* entry = nullptr;
  int map_mode = GIF_MAP_INDICES;
  std::vector<uint8_t> pixels;
  // Undithered indices of an interlaced picture that is dithered.
  std::vector<uint8_t> raw_pixels;
  // What is ready for drawing: with progressive display, the pass and the
  // last row that holds final or copied pixels; height once complete.
  int progress_pass = 0;
  int progress_row = 0;
  int first_pass = 1;
  int last_dithered = -1;
  bool dither = false;
  int32_t state = GIF_START;
  LzwDecoder lzw;
  int extension_label = 0;
  GifReadTarget read_target;
  int column = 0;
  int row = 0;
  int rows_done = 0;
  int pass = 0;
  int pass_step = 8;
  int pass_fill = 7;
  uint8_t active_table[768] = {};
  int active_count = 0;
  // Error carried into the next row, per channel, for columns -1..width.
  std::vector<int32_t> error_rows[3];
  int error_right[3] = {};
  int error_carry[3] = {};
  // Caller's table of 256 entries that receives the colours in force.
  RgbQuad* out_table = nullptr;
  std::unique_ptr<LogicalPalette> palette;

  // Working state of this implementation.
  uint8_t* pixel_base = nullptr;  // the pixel block, wherever it is owned
  bool progressive = false;       // copy of the progressive-display setting
  int display_depth = 0;          // taken when the buffers are made
  int ready_row = -1;             // last row final for this pass, -1 for none
  int extension_phase = 0;        // 0: first sub-block, 1: skipping the rest
  int skip_left = 0;
  bool tail_converted = false;    // the partial last row has been dithered
  uint8_t cube_map[256] = {};     // index -> cube entry when not dithering
};

// Decodes a whole file held in memory. Returns the pixels (empty on
// failure) with the size and transparent index; the colours are written to
// out_table (256 entries) when it is given. A truncated file gives the rows
// that could be decoded.
std::vector<uint8_t> decode_gif_buffer(const uint8_t* data, size_t length, int& width, int& height,
                                       RgbQuad* out_table, int& transparent);
