#include "media/png.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

struct PngLibrary {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngDecoder* owner = nullptr;
};

namespace {

// Library errors return to the feeding call instead of ending the
// program, and nothing is printed: broken files are expected on the network.
constexpr size_t FEED_SLICE = 8192;

[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

PngDecoder* owner_of(png_structp png) {
  return static_cast<PngLibrary*>(png_get_progressive_ptr(png))->owner;
}

uint8_t* row_at(PngDecoder& d, int y) { return d.pixel_base + size_t(d.height - y - 1) * size_t(d.stride); }

// Sets the transforms that turn every colour type and depth into 8-bit
// blue-green-red (and alpha), then makes the pixel buffer.
bool set_up(PngDecoder& d, png_structp png, png_infop info) {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (width > PNG_MAX_SIDE || height > PNG_MAX_SIDE || uint64_t(width) * height * 4 > PNG_MAX_PIXELS * 2) {
    d.out_of_memory = true;
    return false;
  }
  d.palette_file = colour == PNG_COLOR_TYPE_PALETTE;
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  d.interlaced = interlace != PNG_INTERLACE_NONE;
  if (d.interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d.channels = png_get_channels(png, info);
  if (d.channels != 3 && d.channels != 4) return false;
  if (png_get_rowbytes(png, info) != size_t(width) * size_t(d.channels)) return false;
  d.alpha = d.channels == 4;
  d.width = int(width);
  d.height = int(height);
  d.stride = int((size_t(width) * size_t(d.channels) + 3) & ~size_t(3));
  size_t bytes = size_t(d.stride) * size_t(height);
  if (width == 0 || height == 0 || bytes / size_t(height) != size_t(d.stride) || bytes > PNG_MAX_PIXELS) {
    d.out_of_memory = true;
    return false;
  }
  try {
    // Zero is black for opaque pictures and clear for those with alpha.
    d.pixels.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    d.out_of_memory = true;
    return false;
  }
  d.pixel_base = d.pixels.data();
  d.rows_ready = 0;
  d.pass = 0;
  d.first_pass = 1;
  d.state = PNG_ROWS;
  return true;
}

void on_info(png_structp png, png_infop info) {
  if (!set_up(*owner_of(png), png, info)) png_error(png, "picture refused");
}

void on_row(png_structp png, png_bytep new_row, png_uint_32 row_number, int pass) {
  PngDecoder& d = *owner_of(png);
  // Rows outside the pass come too, without pixels.
  if (!new_row || d.state != PNG_ROWS || row_number >= png_uint_32(d.height)) return;
  int y = int(row_number);
  uint8_t* dest = row_at(d, y);
  if (!d.interlaced) {
    std::memcpy(dest, new_row, size_t(d.width) * size_t(d.channels));
    d.rows_ready = y + 1;
    return;
  }
  pass = std::clamp(pass, 0, PNG_PASSES - 1);
  if (pass != d.pass) {
    d.pass = pass;
    d.rows_ready = 0;
    if (pass > 0) d.first_pass = 0;
  }
  // The library hands each pass's pixels to every row they stand for, and
  // spread over the columns they stand for.
  png_progressive_combine_row(png, dest, new_row);
  d.rows_ready = y + 1;
}

void on_end(png_structp png, png_infop) {
  PngDecoder& d = *owner_of(png);
  d.rows_ready = d.height;
  d.first_pass = 0;
  d.state = PNG_DONE;
}

int32_t fail(PngDecoder& d) {
  png_decoder_abandon(d);
  std::vector<uint8_t>().swap(d.pixels);
  d.pixel_base = nullptr;
  d.state = PNG_FAILED;
  return d.state;
}

// The setjmp lives in a frame of its own that holds nothing with a
// destructor, so a library error skips nothing that needs cleaning up.
bool process(PngLibrary& L, const uint8_t* data, size_t length) {
  if (setjmp(png_jmpbuf(L.png))) return false;
  png_process_data(L.png, L.info, const_cast<png_bytep>(data), length);
  return true;
}

}  // namespace

PngDecoder::PngDecoder() = default;
PngDecoder::~PngDecoder() { png_decoder_abandon(*this); }

void png_decoder_init(PngDecoder& d) {
  png_decoder_abandon(d);
  d.state = PNG_START;
  d.pixels.clear();
  d.pixel_base = nullptr;
  d.width = d.height = d.stride = 0;
  d.rows_ready = d.pass = 0;
  d.first_pass = 1;
  d.out_of_memory = false;
  auto* L = new (std::nothrow) PngLibrary;
  if (!L) {
    d.out_of_memory = true;
    d.state = PNG_FAILED;
    return;
  }
  d.library.reset(L);
  L->owner = &d;
  L->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, L, quiet_error, quiet_warning);
  if (L->png) L->info = png_create_info_struct(L->png);
  if (!L->png || !L->info) {
    d.out_of_memory = true;
    fail(d);
    return;
  }
  // Sides are checked when the header is known, so a picture too big to
  // keep fails as out of memory, like a GIF or JPEG of that size.
  png_set_user_limits(L->png, 0x7fffffffu, 0x7fffffffu);
  png_set_chunk_malloc_max(L->png, PNG_MAX_CHUNK);
  png_set_chunk_cache_max(L->png, 256);
  png_set_progressive_read_fn(L->png, L, on_info, on_row, on_end);
  d.state = PNG_HEADER;
}

int32_t png_decoder_feed(PngDecoder& d, const uint8_t* data, size_t length) {
  if (d.state != PNG_HEADER && d.state != PNG_ROWS) return d.state;
  if (!d.library || !data || length == 0) return d.state;
  // The progressive reader is markedly slower on one huge block than on
  // blocks of network size (measured by bench_png), so big blocks go in
  // slices.
  for (size_t at = 0; at < length && d.state != PNG_DONE;) {
    size_t n = std::min(length - at, FEED_SLICE);
    if (!process(*d.library, data + at, n)) return fail(d);
    at += n;
  }
  if (d.state == PNG_DONE) png_decoder_abandon(d);
  return d.state;
}

int32_t png_decoder_end(PngDecoder& d) {
  if (d.state == PNG_HEADER || d.state == PNG_START) return fail(d);
  png_decoder_abandon(d);
  return d.state;
}

void png_decoder_abandon(PngDecoder& d) {
  if (!d.library) return;
  PngLibrary& L = *d.library;
  if (L.png) png_destroy_read_struct(&L.png, L.info ? &L.info : nullptr, nullptr);
  d.library.reset();
}

std::vector<uint8_t> decode_png_buffer(const uint8_t* data, size_t length, int& width, int& height, bool& alpha) {
  PngDecoder d;
  png_decoder_init(d);
  png_decoder_feed(d, data, length);
  png_decoder_end(d);
  width = height = 0;
  alpha = false;
  if (d.state != PNG_ROWS && d.state != PNG_DONE) return {};
  width = d.width;
  height = d.height;
  alpha = d.alpha;
  return std::move(d.pixels);
}
