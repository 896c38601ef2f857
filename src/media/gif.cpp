/*
 * Turns GIF bytes that arrive in pieces into bottom-up 8-bit pixel rows. GifDecoder::run steps a
 * state machine through headers, colour tables and extensions, makes the buffers in set_up_image,
 * then lets the LZW decoder fill rows and call next_row for the place of the following one.
 * Whatever a step needs to resume lives in the GifDecoder, so a helper that runs out of input
 * returns false and run hands back the unchanged state. On 8-bit displays finished rows are
 * dithered in batches, or pixels are mapped through cube_map while decoding. decode_gif_buffer
 * drives the same machine once over a complete file.
 */
#include "media/gif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/prefs.h"
#include "resources/string_ids.h"

namespace {

// Copies what is available towards n bytes. True once all n are there; also
// true when the file ends first, with the missing bytes zeroed, so a cut
// field reads the same however the file was split.
bool read_exact(GifDecoder& d, GifInput& in, size_t n) {
  GifReadTarget& target = d.read_target;
  size_t available = in.length - in.position;
  // A 7-byte field cut after 3 bytes resumes with copied at 3 and takes at most 4 more. The
  // destination is not moved, so the caller sets it before a read into another buffer.
  size_t take = std::min(available, n - target.copied);
  if (take) {
    std::memcpy(target.destination + target.copied, in.data + in.position, take);
    in.position += take;
    target.copied += take;
  }
  if (target.copied < n && !in.final) {
    target.in_progress = true;
    return false;
  }
  if (target.copied < n) std::memset(target.destination + target.copied, 0, n - target.copied);
  target.copied = 0;
  target.in_progress = false;
  return true;
}

bool read_byte(GifInput& in, int& value) {
  if (in.position >= in.length) return false;
  value = in.data[in.position++];
  return true;
}

void release_work(GifDecoder& d) {
  lzw_release(d.lzw);
  for (auto& errors : d.error_rows) std::vector<int32_t>().swap(errors);
  std::vector<uint8_t>().swap(d.raw_pixels);
}

int32_t fail(GifDecoder& d) {
  d.state = GIF_FAILED;
  release_work(d);
  return GIF_FAILED;
}

int32_t fail_memory(GifDecoder& d) {
  report_error(nullptr, TXT_IMAGE_NO_MEMORY);
  return fail(d);
}

bool dithering(const GifDecoder& d) { return d.dither && d.map_mode == GIF_MAP_CUBE; }

uint8_t* pixel_row(const GifDecoder& d, int y) {
  return d.pixel_base + size_t(d.height - y - 1) * size_t(d.stride);
}

// Rows are decoded into raw_pixels when it exists, else straight into pixels.
uint8_t* decode_row(GifDecoder& d, int y) {
  uint8_t* base = d.raw_pixels.empty() ? d.pixel_base : d.raw_pixels.data();
  return base + size_t(d.height - y - 1) * size_t(d.stride);
}

// Floyd-Steinberg error diffusion of the first `columns` pixels of row y
// into the cube.
void dither_row(GifDecoder& d, int y, int columns) {
  // For a picture that is not interlaced, source and out are the same row, so a row may be
  // dithered just once; last_dithered and tail_converted see to that.
  const uint8_t* source = decode_row(d, y);
  uint8_t* out = pixel_row(d, y);
  // The pointers start one past the front so that index -1, written for the first pixel, is still
  // inside the vector.
  int32_t* errors[3] = {d.error_rows[0].data() + 1, d.error_rows[1].data() + 1,
                        d.error_rows[2].data() + 1};
  for (int c = 0; c < 3; ++c) d.error_right[c] = d.error_carry[c] = 0;
  for (int x = 0; x < columns; ++x) {
    int index = source[x];
    if (index == d.transparent) {
      out[x] = uint8_t(PALETTE_BACKGROUND_INDEX);
      for (int c = 0; c < 3; ++c) {
        d.error_right[c] = 0;
        errors[c][x] = 0;
      }
      continue;
    }
    const uint8_t* colour = d.active_table + 3 * index;
    int levels[3];
    for (int c = 0; c < 3; ++c) {
      int value = colour[c] + errors[c][x] + d.error_right[c];
      int level = cube_level(value);
      int error = value - CUBE_STEP * level;
      // One array serves two rows: entry x is read for this row above, then overwritten with its
      // share for the row below. An error of 16 gives 3 to below left, 5 to below, 1 to below
      // right by way of error_carry, and 7 to the next pixel.
      errors[c][x - 1] += error * 3 / 16;
      errors[c][x] = error * 5 / 16 + d.error_carry[c];
      d.error_carry[c] = error / 16;
      d.error_right[c] = error - error * 9 / 16;
      levels[c] = level;
    }
    out[x] = uint8_t(levels[0] * 36 + levels[1] * 6 + levels[2]);
  }
}

// Converts the rows that became final in this pass since the last time.
void dither_ready_rows(GifDecoder& d) {
  // last_dithered moves forward with the rows, so a second call with no new rows does nothing.
  // Errors flow downwards, hence the strict top-to-bottom order.
  if (!dithering(d)) return;
  int last = std::min(d.ready_row, d.height - 1);
  for (int y = d.last_dithered + 1; y <= last; ++y) dither_row(d, y, d.width);
  if (last > d.last_dithered) d.last_dithered = last;
}

void clear_errors(GifDecoder& d) {
  for (auto& errors : d.error_rows) std::fill(errors.begin(), errors.end(), 0);
}

// Moves on to the next interlace pass; false when there is none.
bool end_pass(GifDecoder& d) {
  // The old pass is converted first, because the fields below forget how far it got. The passes
  // go: 0 from row 0 by 8, 1 from row 4 by 8, 2 from row 2 by 4, 3 from row 1 by 2, with a
  // pass_fill of 7, 3, 1 and 0.
  dither_ready_rows(d);
  ++d.pass;
  if (d.pass > 3) return false;
  if (d.pass != 1) d.pass_step /= 2;
  d.row = d.pass_step / 2;
  d.pass_fill = d.pass_step / 2 - 1;
  d.first_pass = 0;
  d.last_dithered = -1;
  d.ready_row = -1;
  clear_errors(d);
  return true;
}

// A progress_row equal to the height, one past the last row, marks the picture as complete.
void complete(GifDecoder& d) {
  d.progress_row = d.height;
  d.ready_row = d.height - 1;
  dither_ready_rows(d);
}

// Called by the LZW decoder each time the current row is full.
uint8_t* next_row(void* context) {
  GifDecoder& d = *static_cast<GifDecoder*>(context);
  int y = d.row;
  ++d.rows_done;
  if (!d.interlaced) {
    d.progress_row = y;
    d.ready_row = y;
    if (d.rows_done >= d.height) {
      complete(d);
      return nullptr;
    }
    d.row = y + 1;
    return decode_row(d, d.row);
  }
  if (d.progressive) {
    // In pass 0 row 8 is copied down to rows 9 to 15, giving a coarse picture that later passes
    // overwrite with their own rows.
    int last = std::min(y + d.pass_fill, d.height - 1);
    const uint8_t* source = decode_row(d, y);
    for (int copy = y + 1; copy <= last; ++copy)
      std::memcpy(decode_row(d, copy), source, size_t(d.width));
    d.progress_pass = d.pass;
    d.progress_row = last;
  } else {
    d.progress_row = y;
  }
  d.ready_row = d.progress_row;
  // Counting rows finds the end, as position cannot: with height 9 the last row decoded is 7,
  // while row 8 came in pass 0.
  if (d.rows_done >= d.height) {
    complete(d);
    return nullptr;
  }
  d.row = y + d.pass_step;
  // A low picture can skip whole passes: with height 3, after row 0 come row 8 and then row 4 of
  // pass 1, both outside, and row 2 of pass 2 is taken.
  while (d.row >= d.height) {
    if (!end_pass(d)) {
      complete(d);
      return nullptr;
    }
  }
  return decode_row(d, d.row);
}

bool allocate(std::vector<uint8_t>& buffer, size_t size, uint8_t fill) {
  try {
    buffer.assign(size, fill);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// State GIF_SETUP: the colours in force and the pixel buffers.
int32_t set_up_image(GifDecoder& d) {
  if (d.width <= 0 || d.height <= 0) return fail(d);
  // Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8.
  d.stride = (d.width + 3) & ~3;
  size_t size = size_t(d.height) * size_t(d.stride);
  if (size > GIF_MAX_PIXELS) return fail_memory(d);

  const uint8_t* table = d.use_global ? d.global_table : d.local_table;
  d.active_count = d.use_global ? d.global_count : d.local_count;
  // An index beyond the file's table then reads as black rather than as leftover bytes.
  std::memset(d.active_table, 0, sizeof d.active_table);
  std::memcpy(d.active_table, table, size_t(3 * d.active_count));
  if (d.out_table) {
    for (int i = 0; i < 256; ++i) {
      d.out_table[i].red = d.active_table[3 * i];
      d.out_table[i].green = d.active_table[3 * i + 1];
      d.out_table[i].blue = d.active_table[3 * i + 2];
      d.out_table[i].reserved = 0;
    }
  }
  d.palette.reset(new (std::nothrow) LogicalPalette);
  if (d.palette) {
    d.palette->count = 256;
    for (int i = 0; i < 256; ++i) {
      d.palette->entries[i] = {d.active_table[3 * i], d.active_table[3 * i + 1],
                               d.active_table[3 * i + 2], 0};
    }
  }

  d.display_depth = ::display_depth();
  d.map_mode = d.display_depth == PALETTE_DISPLAY_DEPTH ? GIF_MAP_CUBE : GIF_MAP_INDICES;
  // Untouched pixels must read as transparent once drawn, and on an 8-bit
  // display that is the cube's background entry, not the file's index.
  uint8_t fill = 0;
  if (d.transparent >= 0)
    fill = uint8_t(d.map_mode == GIF_MAP_CUBE ? PALETTE_BACKGROUND_INDEX : d.transparent);
  // An interlaced picture is dithered again in later passes and so needs its file indices kept in
  // a second buffer of equal size; both are asked for together.
  size_t wanted = (d.interlaced && dithering(d)) ? 2 * size : size;
  if (d.may_allocate && !d.may_allocate(d.allocate_context, wanted)) return fail(d);
  if (!allocate(d.pixels, size, fill)) return fail_memory(d);
  // The block's address outlives a move of the vector, so rows still land in the right place once
  // the owner has taken pixels.
  d.pixel_base = d.pixels.data();
  if (d.interlaced && dithering(d)) {
    // dither_row turns this index into the background entry, so rows not yet decoded come out
    // transparent.
    if (!allocate(d.raw_pixels, size, uint8_t(d.transparent >= 0 ? d.transparent : 0)))
      return fail_memory(d);
  }
  if (d.map_mode == GIF_MAP_CUBE && !d.dither) {
    for (int i = 0; i < 256; ++i) {
      const uint8_t* colour = d.active_table + 3 * i;
      d.cube_map[i] = uint8_t(cube_index(colour[0], colour[1], colour[2]));
    }
    // Set after the loop, as it must replace the entry computed from the transparent index's
    // colour.
    if (d.transparent >= 0) d.cube_map[d.transparent] = uint8_t(PALETTE_BACKGROUND_INDEX);
  }
  d.state = GIF_LZW_START;
  return d.state;
}

// State GIF_LZW_START, once the minimum code size is known.
int32_t start_image_data(GifDecoder& d, int min_code_size) {
  // Such a code size leaves no room for any code: nothing could ever be
  // decoded, so the file is as broken as a bad signature.
  if (min_code_size > LZW_MAX_MIN_CODE_SIZE) return fail(d);
  if (!lzw_start(d.lzw, min_code_size)) return fail_memory(d);
  d.column = 0;
  d.row = 0;
  d.rows_done = 0;
  d.progress_pass = 0;
  d.progress_row = 0;
  d.first_pass = 1;
  d.last_dithered = -1;
  d.ready_row = -1;
  d.tail_converted = false;
  d.pass = 0;
  d.pass_step = 8;
  d.pass_fill = 7;
  if (dithering(d)) {
    try {
      for (auto& errors : d.error_rows) errors.assign(size_t(d.width) + 2, 0);
    } catch (const std::bad_alloc&) {
      return fail_memory(d);
    }
  }
  d.state = GIF_IMAGE_DATA;
  return d.state;
}

// State GIF_IMAGE_DATA. True when the last row has been placed.
bool decode_image_data(GifDecoder& d, GifInput& in) {
  int result = LZW_END;
  // Once the code stream has ended no input is taken, and a picture short of rows stays in
  // GIF_IMAGE_DATA, which decode_gif_buffer accepts as usable.
  if (!d.lzw.ended) {
    LzwRows rows;
    rows.row = decode_row(d, d.row);
    rows.column = d.column;
    rows.width = d.width;
    // With dithering the rows must keep file indices, because dither_row looks up their colours
    // later.
    rows.map = d.map_mode == GIF_MAP_CUBE && !d.dither ? d.cube_map : nullptr;
    rows.next_row = next_row;
    rows.context = &d;
    result = lzw_decode(d.lzw, in.data, in.length, in.position, rows);
    d.column = rows.column;
  }
  if (result == LZW_ROWS_FULL) return true;
  dither_ready_rows(d);
  // The file has ended inside a row: convert what of it was decoded, so no
  // file index is left among cube entries.
  if (in.final && !d.interlaced && dithering(d) && !d.tail_converted && d.column > 0 &&
      d.row > d.last_dithered) {
    dither_row(d, d.row, d.column);
    d.tail_converted = true;
  }
  return false;
}

// States GIF_EXTENSION_BODY: true once the extension's terminator is read.
bool read_extension_body(GifDecoder& d, GifInput& in) {
  if (d.extension_phase == 0) {
    // in_progress tells that the length byte has been read already, so a resumed block does not
    // take a data byte for its length.
    if (!d.read_target.in_progress) {
      int length;
      if (!read_byte(in, length)) return false;
      if (length == 0) return true;
      d.read_target.block_length = length;
      d.read_target.copied = 0;
      d.read_target.in_progress = true;
    }
    if (!read_exact(d, in, size_t(d.read_target.block_length))) return false;
    // The block 01 0A 00 07 has bit 0 set in its first byte, so its fourth byte makes index 7
    // transparent.
    if (d.extension_label == GIF_LABEL_GRAPHIC_CONTROL && d.read_target.block_length >= 4 &&
        (d.header_buffer[0] & 1))
      d.transparent = d.header_buffer[3];
    d.extension_phase = 1;
    d.skip_left = 0;
  }
  for (;;) {
    if (d.skip_left == 0) {
      int length;
      if (!read_byte(in, length)) return false;
      if (length == 0) return true;
      d.skip_left = length;
    }
    // With 200 bytes to skip and 50 at hand, 50 are consumed and skip_left stays at 150 for the
    // next run.
    size_t n = std::min(size_t(d.skip_left), in.length - in.position);
    in.position += n;
    d.skip_left -= int(n);
    if (d.skip_left > 0) return false;
  }
}

void start(GifDecoder& d) {
  std::vector<uint8_t>().swap(d.pixels);
  d.pixel_base = nullptr;
  d.image_count = 0;
  d.transparent = -1;
  d.dither = prefs.dither_colors;
  d.progressive = prefs.progressive_images;
  d.read_target = GifReadTarget{d.header_buffer, 0, 0, false};
}

}  // namespace

int32_t GifDecoder::run(GifInput& in) {
  for (;;) {
    switch (state) {
      case GIF_START:
        start(*this);
        state = GIF_SIGNATURE;
        if (in.position >= in.length) return state;
        break;

      case GIF_SIGNATURE:
        if (!read_exact(*this, in, 6)) return state;
        if (std::memcmp(header_buffer, "GIF", 3) != 0 ||
            (std::memcmp(header_buffer + 3, "87a", 3) != 0 &&
             std::memcmp(header_buffer + 3, "89a", 3) != 0))
          return fail(*this);
        state = GIF_SCREEN;
        break;

      case GIF_SCREEN:
        if (!read_exact(*this, in, 7)) return state;
        // The low three bits give 2 to 256 colours: 7 gives 2 << 7 = 256, which fills the 768
        // bytes of global_table exactly.
        global_count = 2 << (header_buffer[4] & 7);
        aspect = header_buffer[6];
        if (header_buffer[4] & 0x80) {
          read_target.destination = global_table;
          state = GIF_GLOBAL_TABLE;
        } else {
          state = GIF_BLOCK;
        }
        break;

      case GIF_GLOBAL_TABLE:
        if (!read_exact(*this, in, size_t(3 * global_count))) return state;
        // Later headers are read into header_buffer again; left alone, the next read would
        // overwrite the table.
        read_target.destination = header_buffer;
        state = GIF_BLOCK;
        break;

      case GIF_BLOCK: {
        int introducer;
        if (!read_byte(in, introducer)) return state;
        if (introducer == GIF_TRAILER) {
          if (image_count == 0) return fail(*this);
          state = GIF_DONE;
        } else if (introducer == GIF_EXTENSION_INTRODUCER) {
          state = GIF_EXTENSION_LABEL;
        } else if (introducer == GIF_IMAGE_SEPARATOR) {
          ++image_count;
          state = GIF_IMAGE_DESCRIPTOR;
        }
        // Any other byte is stray and skipped.
        break;
      }

      case GIF_EXTENSION_LABEL:
        if (!read_byte(in, extension_label)) return state;
        extension_phase = 0;
        read_target.in_progress = false;
        read_target.copied = 0;
        state = GIF_EXTENSION_BODY;
        break;

      case GIF_EXTENSION_BODY:
        if (!read_extension_body(*this, in)) return state;
        state = GIF_BLOCK;
        break;

      case GIF_IMAGE_DESCRIPTOR: {
        if (!read_exact(*this, in, 9)) return state;
        const uint8_t* b = header_buffer;
        // Sizes are stored low byte first: the bytes 40 01 (hex) make 0x0140, or 320.
        width = b[4] | (b[5] << 8);
        height = b[6] | (b[7] << 8);
        interlaced = (b[8] & 0x40) != 0;
        local_count = 1 << ((b[8] & 7) + 1);
        use_global = (b[8] & 0x80) == 0;
        if (use_global) {
          state = GIF_SETUP;
        } else {
          read_target.destination = local_table;
          state = GIF_LOCAL_TABLE;
        }
        break;
      }

      case GIF_LOCAL_TABLE:
        if (!read_exact(*this, in, size_t(3 * local_count))) return state;
        read_target.destination = header_buffer;
        state = GIF_SETUP;
        break;

      case GIF_SETUP:
        if (set_up_image(*this) == GIF_FAILED) return GIF_FAILED;
        break;

      case GIF_LZW_START: {
        int min_code_size;
        if (!read_byte(in, min_code_size)) return state;
        if (start_image_data(*this, min_code_size) == GIF_FAILED) return GIF_FAILED;
        break;
      }

      case GIF_IMAGE_DATA:
        if (!decode_image_data(*this, in)) return state;
        state = GIF_IMAGE_COMPLETE;
        break;

      case GIF_IMAGE_COMPLETE:
        state = GIF_DONE;
        break;

      case GIF_DONE:
        release_work(*this);
        return state;

      default:
        return fail(*this);
    }
  }
}

std::vector<uint8_t> decode_gif_buffer(const uint8_t* data, size_t length, int& width, int& height,
                                       RgbQuad* out_table, int& transparent) {
  width = height = 0;
  transparent = -1;
  if (!data || length == 0) return {};
  std::unique_ptr<GifDecoder> decoder(new (std::nothrow) GifDecoder);
  if (!decoder) {
    report_error(nullptr, TXT_IMAGE_NO_MEMORY);
    return {};
  }
  decoder->out_table = out_table;
  // With final set, one run goes as far as the data allows, and cut headers read as zeros.
  GifInput input{data, length, 0, true};
  int32_t state = decoder->run(input);
  // GIF_LZW_START is refused although its pixels exist, because no row has been decoded.
  if (state != GIF_IMAGE_DATA && state != GIF_IMAGE_COMPLETE && state != GIF_DONE) return {};
  width = decoder->width;
  height = decoder->height;
  transparent = decoder->transparent;
  return std::move(decoder->pixels);
}
