#include "media/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// Progressive files: where the output side of buffered-image mode is.
constexpr int PASS_CONSUME = 0;
constexpr int PASS_START = 1;
constexpr int PASS_LINES = 2;
constexpr int PASS_FINISH = 3;

constexpr int BATCH_ROWS = 8;
// Bytes held back for libjpeg before a stream counts as hostile: a marker
// is at most 64 KiB and one MCU row far less.
constexpr size_t SOURCE_LIMIT = size_t(16) << 20;

const JOCTET END_OF_IMAGE[2] = {0xFF, JPEG_EOI};

}  // namespace

struct JpegLibrary {
  struct Errors {
    jpeg_error_mgr pub;
    jmp_buf jump;
  };
  jpeg_decompress_struct cinfo;
  Errors errors;
  jpeg_source_mgr source;
  JpegDecoder* owner = nullptr;
  bool created = false;
  int pass_state = PASS_CONSUME;
  int last_output_scan = 0;
  std::vector<uint8_t> samples;  // BATCH_ROWS rows for outputs that are mapped after reading
  JpegLibrary() {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&errors, 0, sizeof errors);
    std::memset(&source, 0, sizeof source);
  }
};

namespace {

JpegLibrary* library_of(j_decompress_ptr c) { return reinterpret_cast<JpegLibrary*>(c->client_data); }

// Library errors return to the state machine instead of ending the program.
[[noreturn]] void error_exit(j_common_ptr c) {
  auto* errors = reinterpret_cast<JpegLibrary::Errors*>(c->err);
  longjmp(errors->jump, 1);
}
// Corrupt-data warnings are expected on the network; nothing is printed.
void quiet_message(j_common_ptr, int) {}
void quiet_output(j_common_ptr) {}

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

// A dry source suspends the library until the next block, except once the
// input has ended: then an end marker closes the picture.
boolean source_fill(j_decompress_ptr c) {
  JpegDecoder* d = library_of(c)->owner;
  if (!d->input_ended) return FALSE;
  c->src->next_input_byte = END_OF_IMAGE;
  c->src->bytes_in_buffer = sizeof END_OF_IMAGE;
  return TRUE;
}

// A skip may reach past what has arrived; the rest is taken off the
// blocks still to come.
void source_skip(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* s = c->src;
  if (size_t(count) <= s->bytes_in_buffer) {
    s->next_input_byte += count;
    s->bytes_in_buffer -= size_t(count);
    return;
  }
  JpegDecoder* d = library_of(c)->owner;
  d->skip_pending += size_t(count) - s->bytes_in_buffer;
  s->next_input_byte += s->bytes_in_buffer;
  s->bytes_in_buffer = 0;
}

int32_t fail(JpegDecoder& d) {
  jpeg_decoder_abandon(d);
  std::vector<uint8_t>().swap(d.pixels);
  d.pixel_base = nullptr;
  d.state = JPEG_FAILED;
  return d.state;
}

size_t bytes_per_pixel(const JpegDecoder& d) { return d.mode == JPEG_MODE_TRUE ? 3 : 1; }

// Whether scan lines are read into the sample rows and mapped from there.
bool mapped_output(const JpegDecoder& d) { return d.greyscale && d.mode != JPEG_MODE_TRUE; }

// Output colour space, quantization and DCT for the storage mode.
void choose_output(JpegDecoder& d, JpegLibrary& L) {
  jpeg_decompress_struct& c = L.cinfo;
  d.greyscale = c.num_components == 1;
  c.dct_method = JDCT_IFAST;
  c.dither_mode = JDITHER_FS;
  c.two_pass_quantize = FALSE;
  // In 24-bit storage the library spreads grey over three bytes itself.
  if (d.mode == JPEG_MODE_TRUE) c.out_color_space = JCS_EXT_BGR;
  else c.out_color_space = d.greyscale ? JCS_GRAYSCALE : JCS_RGB;
  if (d.mode == JPEG_MODE_CUBE) {
    c.quantize_colors = TRUE;
    c.desired_number_of_colors = d.greyscale ? 6 : 216;
  } else if (d.mode == JPEG_MODE_SIXTEEN) {
    c.quantize_colors = TRUE;
    if (d.greyscale) {
      c.desired_number_of_colors = 3;
    } else {
      JSAMPARRAY map = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, 16, 3);
      for (int i = 0; i < 16; ++i) {
        map[0][i] = SIXTEEN_COLOURS[i].red;
        map[1][i] = SIXTEEN_COLOURS[i].green;
        map[2][i] = SIXTEEN_COLOURS[i].blue;
      }
      c.colormap = map;
      c.actual_number_of_colors = 16;
    }
  } else {
    c.quantize_colors = FALSE;
  }
  d.progressive = jpeg_has_multiple_scans(&c);
  c.buffered_image = d.progressive ? TRUE : FALSE;
}

bool picture_fits(const JpegDecoder& d, JDIMENSION width, JDIMENSION height) {
  if (width == 0 || height == 0) return false;
  size_t stride = (size_t(width) * bytes_per_pixel(d) + 3) & ~size_t(3);
  return stride <= JPEG_MAX_PIXELS / size_t(height);
}

bool make_buffers(JpegDecoder& d, JpegLibrary& L) {
  d.stride = int((size_t(d.width) * bytes_per_pixel(d) + 3) & ~size_t(3));
  try {
    d.pixels.assign(size_t(d.stride) * size_t(d.height), 0);
    if (mapped_output(d)) L.samples.assign(size_t(d.width) * BATCH_ROWS, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  d.pixel_base = d.pixels.data();
  d.rows_ready = 0;
  d.pass = 0;
  d.first_pass = 1;
  return true;
}

uint8_t* row_address(JpegDecoder& d, int y) { return d.pixel_base + size_t(d.height - y - 1) * size_t(d.stride); }

// Reads up to BATCH_ROWS scan lines of the current output pass; 0 when the
// library has suspended for more input.
int read_batch(JpegDecoder& d, JpegLibrary& L) {
  jpeg_decompress_struct& c = L.cinfo;
  int y = int(c.output_scanline);
  int want = std::min(BATCH_ROWS, d.height - y);
  if (want <= 0) return 0;
  JSAMPROW rows[BATCH_ROWS];
  bool mapped = mapped_output(d);
  for (int i = 0; i < want; ++i)
    rows[i] = mapped ? L.samples.data() + size_t(i) * size_t(d.width) : row_address(d, y + i);
  int got = int(jpeg_read_scanlines(&c, rows, JDIMENSION(want)));
  if (mapped) {
    for (int i = 0; i < got; ++i) {
      const uint8_t* in = rows[i];
      uint8_t* out = row_address(d, y + i);
      if (d.mode == JPEG_MODE_CUBE) {
        for (int x = 0; x < d.width; ++x) out[x] = JPEG_CUBE_GREYS[std::min<int>(in[x], 5)];
      } else {
        for (int x = 0; x < d.width; ++x) out[x] = JPEG_SIXTEEN_GREYS[std::min<int>(in[x], 2)];
      }
    }
  }
  d.rows_ready = int(c.output_scanline);
  return got;
}

// True when the current output pass has all its rows.
bool read_pass(JpegDecoder& d, JpegLibrary& L) {
  while (int(L.cinfo.output_scanline) < d.height)
    if (read_batch(d, L) == 0) return false;
  return true;
}

// State JPEG_SCANLINES of a progressive file: passes over the latest scan
// while the input grows, and a last one once it is complete.
bool progressive_passes(JpegDecoder& d, JpegLibrary& L) {
  jpeg_decompress_struct& c = L.cinfo;
  for (;;) {
    switch (L.pass_state) {
      case PASS_CONSUME: {
        int r;
        do {
          r = jpeg_consume_input(&c);
        } while (r != JPEG_SUSPENDED && r != JPEG_REACHED_EOI);
        bool complete = jpeg_input_complete(&c);
        // Nothing new to show: wait for the next block.
        if (!complete && c.input_scan_number == L.last_output_scan) return false;
        L.pass_state = PASS_START;
        break;
      }
      case PASS_START:
        if (!jpeg_start_output(&c, c.input_scan_number)) return false;
        L.last_output_scan = c.output_scan_number;
        d.pass = c.output_scan_number;
        d.rows_ready = 0;
        L.pass_state = PASS_LINES;
        break;
      case PASS_LINES:
        if (!read_pass(d, L)) return false;
        L.pass_state = PASS_FINISH;
        break;
      case PASS_FINISH:
        if (!jpeg_finish_output(&c)) return false;
        d.first_pass = 0;
        if (jpeg_input_complete(&c) && c.output_scan_number == c.input_scan_number) return true;
        L.pass_state = PASS_CONSUME;
        break;
    }
  }
}

// The steps between library calls; a library error leaves from inside any
// of them through the error exit, so no value here needs unwinding.
int32_t run_steps(JpegDecoder& d, JpegLibrary& L) {
  jpeg_decompress_struct& c = L.cinfo;
  for (;;) {
    switch (d.state) {
      case JPEG_START:
        c.err = jpeg_std_error(&L.errors.pub);
        L.errors.pub.error_exit = error_exit;
        L.errors.pub.emit_message = quiet_message;
        L.errors.pub.output_message = quiet_output;
        d.state = JPEG_CREATE;
        break;
      case JPEG_CREATE:
        jpeg_create_decompress(&c);
        L.created = true;
        c.client_data = &L;
        c.mem->max_memory_to_use = JPEG_MAX_LIBRARY_MEMORY;
        L.source.init_source = source_init;
        L.source.fill_input_buffer = source_fill;
        L.source.skip_input_data = source_skip;
        L.source.resync_to_restart = jpeg_resync_to_restart;
        L.source.term_source = source_term;
        if (d.streaming) {
          L.source.next_input_byte = d.source.data();
          L.source.bytes_in_buffer = d.source.size();
        } else {
          L.source.next_input_byte = d.buffer;
          L.source.bytes_in_buffer = d.buffer_length;
        }
        c.src = &L.source;
        d.state = JPEG_HEADER;
        break;
      case JPEG_HEADER: {
        int r = jpeg_read_header(&c, TRUE);
        if (r == JPEG_SUSPENDED) return d.state;
        if (r != JPEG_HEADER_OK) return fail(d);
        if (!picture_fits(d, c.image_width, c.image_height)) {
          d.out_of_memory = true;
          return fail(d);
        }
        choose_output(d, L);
        d.state = JPEG_START_DECOMPRESS;
        break;
      }
      case JPEG_START_DECOMPRESS:
        if (!jpeg_start_decompress(&c)) return d.state;
        d.width = int(c.output_width);
        d.height = int(c.output_height);
        d.state = JPEG_BUFFERS;
        break;
      case JPEG_BUFFERS:
        if (d.may_allocate && picture_fits(d, c.output_width, c.output_height) &&
            !d.may_allocate(d.allocate_context,
                            ((size_t(c.output_width) * bytes_per_pixel(d) + 3) & ~size_t(3)) * c.output_height))
          return fail(d);
        if (!picture_fits(d, c.output_width, c.output_height) || !make_buffers(d, L)) {
          d.out_of_memory = true;
          return fail(d);
        }
        d.state = JPEG_SCANLINES;
        break;
      case JPEG_SCANLINES:
        if (d.progressive ? !progressive_passes(d, L) : !read_pass(d, L)) return d.state;
        d.rows_ready = d.height;
        d.state = JPEG_FINISH;
        break;
      case JPEG_FINISH:
        if (!jpeg_finish_decompress(&c)) return d.state;
        jpeg_decoder_abandon(d);
        d.state = JPEG_DONE;
        return d.state;
      default:
        return d.state;
    }
  }
}

}  // namespace

JpegDecoder::JpegDecoder() = default;
JpegDecoder::~JpegDecoder() { jpeg_decoder_abandon(*this); }

int jpeg_mode_for_depth(int depth) {
  if (depth == 8) return JPEG_MODE_CUBE;
  if (depth == 4) return JPEG_MODE_SIXTEEN;
  return JPEG_MODE_TRUE;
}

void jpeg_decoder_init(JpegDecoder& d, int mode, const uint8_t* data, size_t length) {
  jpeg_decoder_abandon(d);
  d.state = JPEG_START;
  d.mode = mode;
  d.buffer = data;
  d.buffer_length = data ? length : 0;
  d.streaming = data == nullptr;
  d.input_ended = !d.streaming;
  d.source.clear();
  if (d.streaming) d.source.reserve(JPEG_SOURCE_BUFFER);
  d.skip_pending = 0;
  d.width = d.height = d.stride = 0;
  d.greyscale = d.progressive = false;
  std::vector<uint8_t>().swap(d.pixels);
  d.pixel_base = nullptr;
  d.rows_ready = d.pass = 0;
  d.first_pass = 1;
  d.out_of_memory = false;
  d.library.reset(new (std::nothrow) JpegLibrary);
  if (d.library) d.library->owner = &d;
}

bool jpeg_decoder_feed(JpegDecoder& d, const uint8_t* data, size_t length) {
  if (!d.streaming || d.input_ended) return false;
  if (!data) length = 0;
  size_t skip = std::min(d.skip_pending, length);
  d.skip_pending -= skip;
  data += skip;
  length -= skip;
  JpegLibrary* L = d.library.get();
  bool installed = L && L->created && L->cinfo.src == &L->source;
  // The bytes libjpeg has not consumed move to the front; the buffer grows
  // past its first size when they and the new block need more.
  size_t keep = d.source.size();
  size_t from = 0;
  if (installed) {
    keep = L->source.bytes_in_buffer;
    from = keep ? size_t(L->source.next_input_byte - d.source.data()) : 0;
  }
  if (keep + length > SOURCE_LIMIT) return false;
  try {
    if (from > 0) std::memmove(d.source.data(), d.source.data() + from, keep);
    d.source.resize(keep);
    d.source.insert(d.source.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (installed) {
    L->source.next_input_byte = d.source.data();
    L->source.bytes_in_buffer = d.source.size();
  }
  return true;
}

void jpeg_decoder_end_input(JpegDecoder& d) { d.input_ended = true; }

int32_t jpeg_decoder_run(JpegDecoder& d) {
  if (d.state == JPEG_DONE || d.state == JPEG_FAILED) return d.state;
  JpegLibrary* L = d.library.get();
  if (!L) {
    d.out_of_memory = true;
    return fail(d);
  }
  if (setjmp(L->errors.jump)) return fail(d);
  return run_steps(d, *L);
}

void jpeg_decoder_abandon(JpegDecoder& d) {
  if (!d.library) return;
  if (d.library->created) jpeg_destroy_decompress(&d.library->cinfo);
  d.library.reset();
}

std::vector<uint8_t> decode_jpeg_buffer(const uint8_t* data, size_t length, int mode, int& width, int& height) {
  width = height = 0;
  if (!data || length == 0) return {};
  JpegDecoder d;
  jpeg_decoder_init(d, mode, data, length);
  int32_t state = jpeg_decoder_run(d);
  if (state != JPEG_SCANLINES && state != JPEG_FINISH && state != JPEG_DONE) return {};
  width = d.width;
  height = d.height;
  return std::move(d.pixels);
}
