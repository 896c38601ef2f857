#pragma once
// PNG decoding through libpng's progressive reader, as one state machine
// for whole buffers and for files that arrive block by block. Every colour
// type and depth comes out as 8-bit true colour: blue, green, red, and a
// fourth byte of alpha when the file has an alpha channel or a
// transparency chunk. Rows are stored bottom-up, each padded to a multiple
// of 4 bytes: image row y starts at byte (height - y - 1) * stride.
// Interlaced files are shown pass by pass: each pass's pixels are spread
// over the block they stand for, so the first pass already shows the whole
// picture, coarsely.
//
// Feeding a decoder:
//   png_decoder_init, then png_decoder_feed for each block (it decodes what
//   the block completes), then png_decoder_end once no more blocks come.
//   PNG_ROWS and PNG_DONE mean a usable (maybe incomplete) picture;
//   PNG_FAILED means the file was refused (bad signature, bad CRC of a
//   critical chunk, corrupt data, a picture larger than PNG_MAX_PIXELS).
//   png_decoder_abandon frees libpng's state at any point; the pixels stay
//   with the owner.
// Publishing while decoding: once the state is PNG_ROWS the owner may move
// `pixels` into its own record; the decoder keeps writing through
// pixel_base, which must stay alive and unresized until the decoder is done
// or abandoned.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Decoder states. From PNG_ROWS on the pixel buffer exists.
constexpr int32_t PNG_START = 0;
constexpr int32_t PNG_HEADER = 1;  // waiting for the signature and the header chunk
constexpr int32_t PNG_ROWS = 5;    // rows arriving
constexpr int32_t PNG_DONE = 32767;
constexpr int32_t PNG_FAILED = -1;

// The largest pixel buffer (height x stride bytes) a file may ask for, as
// for GIF and JPEG; a bigger picture fails as if memory had run out.
constexpr size_t PNG_MAX_PIXELS = size_t(1) << 26;
// The widest and tallest picture drawn at all.
constexpr uint32_t PNG_MAX_SIDE = 1u << 16;
// What one ancillary chunk may decompress to (text, colour profiles):
// a small file that inflates without end is refused there.
constexpr size_t PNG_MAX_CHUNK = size_t(1) << 20;

// Interlaced files have seven passes.
constexpr int PNG_PASSES = 7;

struct PngLibrary;  // libpng's objects, private to png.cpp

struct PngDecoder {
  PngDecoder();
  ~PngDecoder();
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  int32_t state = PNG_START;
  int width = 0, height = 0, stride = 0;
  int channels = 3;          // 3: blue, green, red; 4: with alpha
  bool alpha = false;        // channels == 4
  bool interlaced = false;
  bool palette_file = false; // the file's own colours were a palette (drawn unsmoothed)
  std::vector<uint8_t> pixels;
  uint8_t* pixel_base = nullptr;
  // Progress: top rows of the current pass that hold its pixels, the pass,
  // and 1 while the first pass is still arriving.
  int rows_ready = 0;
  int pass = 0;
  int first_pass = 1;
  bool out_of_memory = false;  // the picture was too big or memory ran out
  std::unique_ptr<PngLibrary> library;
};

void png_decoder_init(PngDecoder& decoder);
// Decodes what the block completes; returns the state.
int32_t png_decoder_feed(PngDecoder& decoder, const uint8_t* data, size_t length);
// No more blocks: a picture cut short keeps the rows it has.
int32_t png_decoder_end(PngDecoder& decoder);
void png_decoder_abandon(PngDecoder& decoder);

// Decodes a whole file held in memory. Returns the pixels (empty on
// failure) with the size and whether they carry alpha; a truncated file
// gives the rows it holds.
std::vector<uint8_t> decode_png_buffer(const uint8_t* data, size_t length, int& width, int& height, bool& alpha);
