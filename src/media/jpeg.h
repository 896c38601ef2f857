#pragma once
// JPEG decoding through libjpeg, as one resumable state machine for whole
// buffers and for files that arrive block by block. Pixels come out in the
// display's format (cube indices, 16-colour indices or 24-bit), rows
// bottom-up, each padded to a multiple of 4 bytes: image row y starts at
// byte (height - y - 1) * stride.
//
// Feeding a decoder:
//   whole buffer: jpeg_decoder_init with the data, then jpeg_decoder_run
//                 once (or call decode_jpeg_buffer).
//   streaming:    jpeg_decoder_init without data; for each block
//                 jpeg_decoder_feed then jpeg_decoder_run; at the end
//                 jpeg_decoder_end_input then jpeg_decoder_run.
//   abandon:      jpeg_decoder_abandon frees libjpeg's state; the pixels
//                 stay with the owner.
// JPEG_SCANLINES, JPEG_FINISH and JPEG_DONE all mean a usable (maybe
// incomplete) picture; JPEG_FAILED means the file was refused.
//
// Publishing while decoding: once the state is JPEG_SCANLINES the owner may
// move `pixels` into its own record; the decoder keeps writing through
// pixel_base, which must stay alive and unresized until the decoder is done
// or abandoned.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// How the decoded samples are stored (chosen from the display depth).
constexpr int JPEG_MODE_CUBE = 0;     // depth 8: colour-cube entries 0..215
constexpr int JPEG_MODE_SIXTEEN = 1;  // depth 4: indices of the 16-colour table
constexpr int JPEG_MODE_TRUE = 2;     // other depths: blue, green, red bytes

// Decoder states (the value every run returns). States from JPEG_SCANLINES
// on mean the pixel buffer exists.
constexpr int32_t JPEG_START = 0;
constexpr int32_t JPEG_CREATE = 1;
constexpr int32_t JPEG_HEADER = 2;
constexpr int32_t JPEG_START_DECOMPRESS = 3;
constexpr int32_t JPEG_BUFFERS = 4;
constexpr int32_t JPEG_SCANLINES = 5;
constexpr int32_t JPEG_FINISH = 6;
constexpr int32_t JPEG_DONE = 32767;
constexpr int32_t JPEG_FAILED = -1;

// The streaming source starts with this much room and grows when the bytes
// not yet consumed plus a new block need more.
constexpr size_t JPEG_SOURCE_BUFFER = 6144;
// The largest pixel buffer (height x stride bytes) a file may ask for.
constexpr size_t JPEG_MAX_PIXELS = size_t(1) << 26;
// What libjpeg may allocate for one picture (progressive files keep every
// coefficient of the picture).
constexpr long JPEG_MAX_LIBRARY_MEMORY = 512L << 20;

// The cube entries of the six grey levels (mode 0) and the 16-colour table
// entries of the three grey levels (mode 1).
constexpr uint8_t JPEG_CUBE_GREYS[6] = {0, 43, 86, 129, 172, 215};
constexpr uint8_t JPEG_SIXTEEN_GREYS[3] = {0, 7, 15};

// The fixed 16-colour table of 4-bit displays (red, green, blue).
struct SixteenColour {
  uint8_t red, green, blue;
};
constexpr SixteenColour SIXTEEN_COLOURS[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128},   {128, 128, 128}, {192, 192, 192}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// The display depth's storage mode.
int jpeg_mode_for_depth(int depth);

struct JpegLibrary;  // libjpeg's objects, private to jpeg.cpp

struct JpegDecoder {
  JpegDecoder();
  // Asked before the pixel buffers are made, with their size in bytes;
  // false fails the picture quietly (it is beyond the pictures' budget).
  bool (*may_allocate)(void* context, size_t bytes) = nullptr;
  void* allocate_context = nullptr;
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  int32_t state = JPEG_START;
  int mode = JPEG_MODE_TRUE;
  // Whole-buffer input (not owned), or the streaming source's bytes.
  const uint8_t* buffer = nullptr;
  size_t buffer_length = 0;
  bool streaming = false;
  std::vector<uint8_t> source;  // unconsumed bytes first
  size_t skip_pending = 0;      // bytes libjpeg asked to skip that have not come yet
  bool input_ended = false;     // no more blocks: a dry source gives an end marker
  // The picture.
  int width = 0, height = 0, stride = 0;
  bool greyscale = false;
  bool progressive = false;
  std::vector<uint8_t> pixels;
  uint8_t* pixel_base = nullptr;
  // Progress: complete rows of the current output pass, the pass (scan)
  // number and whether the first pass is still arriving.
  int rows_ready = 0;
  int pass = 0;
  int first_pass = 1;
  bool out_of_memory = false;  // the picture was too big or memory ran out
  std::unique_ptr<JpegLibrary> library;
};

// Sets the decoder up for a whole buffer (data given) or for streaming
// (data null), with the storage mode.
void jpeg_decoder_init(JpegDecoder& decoder, int mode, const uint8_t* data = nullptr, size_t length = 0);
// Appends a block to the streaming source; false when memory runs out.
bool jpeg_decoder_feed(JpegDecoder& decoder, const uint8_t* data, size_t length);
// No more blocks will come.
void jpeg_decoder_end_input(JpegDecoder& decoder);
// Runs until more input is needed, the picture is done or it fails;
// returns the state.
int32_t jpeg_decoder_run(JpegDecoder& decoder);
void jpeg_decoder_abandon(JpegDecoder& decoder);

// Decodes a whole file held in memory. Returns the pixels (empty on
// failure) with the size; a truncated file gives the rows it holds.
std::vector<uint8_t> decode_jpeg_buffer(const uint8_t* data, size_t length, int mode, int& width, int& height);
