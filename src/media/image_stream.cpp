/*
 * Turns the bytes of inline GIF, JPEG, PNG and XBM pictures into pixels in the shared image cache.
 * A converter function makes a stream whose class table gives the loader its block, end and abort
 * handlers; end and abort both settle the cache entry and then delete the stream, so one of them
 * has to be the last call. GIF, JPEG and PNG run a decoder on each block, and with progressive
 * images on the decoder's buffer moves into the entry early, so that pages can draw while rows
 * still arrive. XBM gathers its text and decodes it at the end.
 */
#include "media/image_stream.h"

#include <algorithm>
#include <memory>
#include <string>
#include <new>

#include "core/errors.h"
#include "core/prefs.h"
#include "load/convert.h"
#include "load/protocol.h"
#include "load/request.h"
#include "load/stream.h"
#include "media/gif.h"
#include "media/image_cache.h"
#include "platform/files.h"
#include "core/runtime.h"
#include "media/xbm.h"
#include "media/jpeg.h"
#include "media/png.h"
#include "platform/draw.h"
#include "resources/string_ids.h"
#include "core/browser_window.h"

// Starts with null members, so note_rows tests rows_arrived before calling it.
MediaHooks media_hooks = {};

namespace {

// A picture's pixels are made only within the pictures' budget; one beyond
// it fails quietly and shows its placeholder.
bool within_budget(void* request, size_t bytes) {
  auto* r = static_cast<Request*>(request);
  // Without a Request or a target there is no address to ask the budget about, so the allocation
  // is allowed.
  return !r || !r->target || image_budget_reserve(r->target->first_address.c_str(), bytes);
}

}  // namespace

namespace {

// What the picture streams have in common. `last_state` holds the decoder's own state number,
// which the block handlers test to turn away data after a failure.
struct ImageStream : Stream {
  Request* request = nullptr;
  BrowserWindow* window = nullptr;
  ImageEntry* entry = nullptr;  // once the incomplete picture is published
  int32_t last_state = 0;
  bool progressive = false;
};

struct GifImageStream : ImageStream {
  GifInput input;
  std::unique_ptr<GifDecoder> decoder;
  // The GIF decoder works through a pointer to this table, so the table has to live as long as the
  // decoder; both belong to the stream.
  RgbQuad out_table[256];
};

struct JpegImageStream : ImageStream {
  std::unique_ptr<JpegDecoder> decoder;
};

struct PngImageStream : ImageStream {
  std::unique_ptr<PngDecoder> decoder;
};

// The entry the stream may write through: published by this stream and
// still in the cache.
ImageEntry* live_entry(ImageStream* s) {
  // The entry can leave the cache between two blocks. The pointer is looked up there before it is
  // followed, and cleared when it is gone, so later calls take the path for an unpublished
  // picture.
  if (s->entry && !image_cache_holds(s->entry)) s->entry = nullptr;
  return s->entry;
}

// Passes the decoder's progress on to the entry and the pages. The drawn marks catch up only after
// the hook returns: when rows go from 10 to 25, the hook can still see rows_drawn 10 beside
// rows_ready 25 and draw just the difference. With no complete row there is nothing to report.
void note_rows(ImageStream* s, int pass, int rows, int first_pass) {
  ImageEntry* e = live_entry(s);
  if (!e || rows < 1) return;
  e->pass = pass;
  e->rows_ready = rows;
  e->first_pass = first_pass;
  make_bitmap_header(s->window, e);
  if (media_hooks.rows_arrived) media_hooks.rows_arrived(e);
  e->rows_drawn = e->rows_ready;
  e->pass_drawn = e->pass;
}

// The decoder's buffer goes into the entry the first time it exists, so
// pages draw from it while the rest arrives.
template <typename Pixels>
bool publish_incomplete(ImageStream* s, Pixels& pixels, int width, int height, std::unique_ptr<LogicalPalette> palette,
                        int transparent, int flags) {
  // Already published by this stream: `pixels` was emptied by the earlier move and must not be
  // published again.
  if (s->entry) return true;
  // Without an entry the buffer stays with the decoder, which writes on.
  if (!image_cache_find(s->request && s->request->target ? s->request->target->first_address.c_str() : ""))
    return false;
  s->entry = image_cache_publish(s->request, std::move(pixels), width, height, std::move(palette), transparent, flags);
  if (s->entry) {
    // The buffer has its full size but is still being filled, so the entry starts with no final
    // rows; note_rows raises the count as they come.
    s->entry->first_pass = 1;
    s->entry->rows_ready = 0;
  }
  return s->entry != nullptr;
}

void publish_nothing(Request* request, int flags) {
  image_cache_publish(request, {}, 0, 0, nullptr, IMAGE_NO_TRANSPARENT, flags);
}

// At the end of the data: a picture that never decoded fails; one already
// published while it arrived holds its buffer already; else it goes in
// whole. `progress` draws the last rows of a progressive one first.
template <typename Progress>
void publish_at_end(ImageStream* s, bool decoded, Progress progress, std::vector<uint8_t>& pixels, int width,
                    int height, std::unique_ptr<LogicalPalette>& palette, int transparent, int flags) {
  if (!decoded) {
    publish_nothing(s->request, IMAGE_FAILED);
    return;
  }
  // The last progress call may itself publish the picture, for instance when no earlier block got
  // far enough. The entry then owns the buffer and `pixels` is empty, so the function must return.
  // When there is no entry to publish into, the buffer is still here and goes on to the call
  // below.
  if (s->progressive) {
    progress();
    if (s->entry) return;
  }
  image_cache_publish(s->request, std::move(pixels), width, height, std::move(palette), transparent, flags);
}

// A stopped transfer keeps the rows a progressive picture already shows;
// otherwise the picture is not loaded (stopped) or failed.
void publish_aborted(ImageStream* s, int32_t reason, bool rows) {
  ImageEntry* e = live_entry(s);
  // Callers work out `rows` before they shut the decoder down. An entry that was evicted in the
  // meantime counts as none, so the state is then set by address instead of through a stale
  // pointer.
  if (s->progressive && reason == LOAD_ABORT && rows && e)
    e->flags |= IMAGE_PARTIAL;
  else
    publish_nothing(s->request, reason == LOAD_ABORT ? IMAGE_NOT_LOADED : IMAGE_FAILED);
}

// Makes a class table's single-character handler out of its block handler: the character becomes a
// block of length 1, and the block handler's answer is passed back.
template <int32_t (*PutBlock)(Stream*, const char*, int32_t)>
int32_t put_one_byte(Stream* stream, int32_t ch) {
  char byte = char(ch);
  return PutBlock(stream, &byte, 1);
}

// Text is dropped and answered with 0, the same answer the block handlers give when they refuse
// data.
int32_t image_put_string(Stream*, const char*) { return 0; }

template <typename S>
S* new_image_stream(const StreamClass* cls, BrowserWindow* window, Request* request) {
  auto* s = new (std::nothrow) S;
  if (!s) return nullptr;
  s->cls = cls;
  s->request = request;
  s->window = window;
  // Copied once, so a change of the preference during a transfer cannot switch this stream between
  // the two ways of publishing.
  s->progressive = prefs.progressive_images;
  return s;
}

// A stream that could not be set up: the picture shows its placeholder and
// can be loaded again.
template <typename S>
Stream* refuse_image_stream(S* s, Request* request) {
  // `s` may be null here, when the stream itself could not be allocated; delete accepts that, and
  // the entry's state is still set.
  delete s;
  publish_nothing(request, IMAGE_NOT_LOADED);
  return nullptr;
}

// --- GIF ---

void gif_progress(GifImageStream* s) {
  GifDecoder& d = *s->decoder;
  if (!s->entry) {
    // Until the decoder is past GIF_SETUP and has a buffer there is nothing to publish. The test
    // relies on the order of the state values.
    if (d.state <= GIF_SETUP || d.pixels.empty()) return;
    if (!publish_incomplete(s, d.pixels, d.width, d.height, std::move(d.palette), d.transparent, 0)) return;
    // Tells the decoder that its buffer now lives in the entry, since its own `pixels` was emptied
    // by the move.
    d.published = true;
    d.entry = s->entry;
  }
  note_rows(s, d.progress_pass, d.progress_row, d.first_pass);
}

int32_t gif_put_block(Stream* stream, const char* bytes, int32_t length) {
  auto* s = static_cast<GifImageStream*>(stream);
  // Bytes after the end of the picture are not asked for: a body that
  // never ends must not hold its connection.
  if (s->last_state == GIF_FAILED || s->last_state == GIF_DONE) return 0;
  if (length <= 0) return 1;
  // The input only borrows the caller's bytes for this call; the next block replaces it. The last
  // field stays false until the end or an abort.
  s->input = GifInput{reinterpret_cast<const uint8_t*>(bytes), size_t(length), 0, false};
  s->last_state = s->decoder->run(s->input);
  if (s->progressive) gif_progress(s);
  // The block that completes the picture still gets 1; only a block after it is refused by the
  // test at the top.
  return s->last_state == GIF_FAILED ? 0 : 1;
}

void gif_end(Stream* stream) {
  auto* s = static_cast<GifImageStream*>(stream);
  GifDecoder& d = *s->decoder;
  if (d.state != GIF_DONE) {
    s->input = GifInput{nullptr, 0, 0, true};
    s->last_state = d.run(s->input);
  }
  // Judged after the final run, so its result counts. A file cut off inside its image data still
  // passes as decoded and keeps the rows it has, while one that ended before any image data fails.
  bool decoded = d.state == GIF_IMAGE_DATA || d.state == GIF_IMAGE_COMPLETE || d.state == GIF_DONE;
  publish_at_end(s, decoded, [s] { gif_progress(s); }, d.pixels, d.width, d.height, d.palette, d.transparent, 0);
  delete s;
}

void gif_abort(Stream* stream, int32_t reason) {
  auto* s = static_cast<GifImageStream*>(stream);
  GifDecoder& d = *s->decoder;
  // Read before the decoder is forced into GIF_FAILED and run once more, so nothing that run
  // resets can hide rows already shown.
  bool rows = d.progress_pass > 0 || d.progress_row > 0;
  d.state = GIF_FAILED;
  s->input = GifInput{nullptr, 0, 0, true};
  d.run(s->input);
  publish_aborted(s, reason, rows);
  delete s;
}

// The handlers cast Stream back to GifImageStream. That holds because this table is only given to
// streams made as that type in gif_image_stream_new; the other tables follow the same rule.
const StreamClass GIF_CLASS = {
    "GIF", "Receiving inline GIF image: %s", "Receiving inline GIF image (%s): %s", nullptr, gif_end, gif_abort,
    put_one_byte<gif_put_block>, image_put_string, gif_put_block,
};

// --- JPEG ---

void jpeg_progress(JpegImageStream* s) {
  JpegDecoder& d = *s->decoder;
  if (!s->entry) {
    if (d.state < JPEG_SCANLINES || d.pixels.empty()) return;
    if (!publish_incomplete(s, d.pixels, d.width, d.height, nullptr, IMAGE_NO_TRANSPARENT, IMAGE_JPEG)) return;
  }
  note_rows(s, d.pass, d.rows_ready, d.first_pass);
}

// Leaves the flag set, unlike png_report_memory, so jpeg_put_block clears it itself after
// reporting.
void jpeg_report_memory(JpegImageStream* s) {
  if (s->decoder->out_of_memory) report_error(s->window, TXT_IMAGE_NO_MEMORY);
}

int32_t jpeg_put_block(Stream* stream, const char* bytes, int32_t length) {
  auto* s = static_cast<JpegImageStream*>(stream);
  JpegDecoder& d = *s->decoder;
  if (s->last_state == JPEG_FAILED || s->last_state == JPEG_DONE) return 0;
  if (length <= 0) return 1;
  // Input the decoder cannot take in is treated as running out of memory. The flag is set so that
  // the failure is reported, and JPEG_FAILED is set after the decoder is abandoned, so it is the
  // state the run below starts from.
  if (!jpeg_decoder_feed(d, reinterpret_cast<const uint8_t*>(bytes), size_t(length))) {
    d.out_of_memory = true;
    jpeg_decoder_abandon(d);
    d.state = JPEG_FAILED;
  }
  s->last_state = jpeg_decoder_run(d);
  if (s->last_state == JPEG_FAILED) {
    jpeg_report_memory(s);
    d.out_of_memory = false;  // reported once
    return 0;
  }
  if (s->progressive) jpeg_progress(s);
  return 1;
}

void jpeg_end(Stream* stream) {
  auto* s = static_cast<JpegImageStream*>(stream);
  JpegDecoder& d = *s->decoder;
  // A decoder that has already finished or failed is not run again, which also keeps a failure
  // reported in jpeg_put_block from being reported twice.
  if (d.state != JPEG_DONE && d.state != JPEG_FAILED) {
    jpeg_decoder_end_input(d);
    s->last_state = jpeg_decoder_run(d);
    jpeg_report_memory(s);
  }
  bool decoded = d.state == JPEG_SCANLINES || d.state == JPEG_FINISH || d.state == JPEG_DONE;
  std::unique_ptr<LogicalPalette> no_palette;
  publish_at_end(s, decoded, [s] { jpeg_progress(s); }, d.pixels, d.width, d.height, no_palette,
                 IMAGE_NO_TRANSPARENT, IMAGE_JPEG);
  // Comes after publishing, because publish_at_end still reads the decoder's progress and takes
  // its pixel buffer.
  jpeg_decoder_abandon(d);
  delete s;
}

void jpeg_abort(Stream* stream, int32_t reason) {
  auto* s = static_cast<JpegImageStream*>(stream);
  JpegDecoder& d = *s->decoder;
  bool rows = d.pass > 0 || d.rows_ready > 0;
  jpeg_decoder_abandon(d);
  publish_aborted(s, reason, rows);
  delete s;
}

const StreamClass JPEG_CLASS = {
    "JPEG", "Receiving inline JPEG image: %s", "Receiving inline JPEG image (%s): %s", nullptr, jpeg_end, jpeg_abort,
    put_one_byte<jpeg_put_block>, image_put_string, jpeg_put_block,
};

// --- PNG ---

int png_flags(const PngDecoder& d) { return IMAGE_PNG | (d.alpha ? IMAGE_ALPHA : 0); }

// Publishes once rows are being decoded, then reports them. The alpha flag is taken from the
// decoder at that moment, so it has to be known by PNG_ROWS.
void png_progress(PngImageStream* s) {
  PngDecoder& d = *s->decoder;
  if (!s->entry) {
    if (d.state < PNG_ROWS || d.pixels.empty()) return;
    if (!publish_incomplete(s, d.pixels, d.width, d.height, nullptr, IMAGE_NO_TRANSPARENT, png_flags(d))) return;
  }
  note_rows(s, d.pass, d.rows_ready, d.first_pass);
}

void png_report_memory(PngImageStream* s) {
  if (s->decoder->out_of_memory) report_error(s->window, TXT_IMAGE_NO_MEMORY);
  // Cleared here, so the call in png_end stays silent about a failure that png_put_block has
  // reported.
  s->decoder->out_of_memory = false;  // reported once
}

int32_t png_put_block(Stream* stream, const char* bytes, int32_t length) {
  auto* s = static_cast<PngImageStream*>(stream);
  if (s->last_state == PNG_FAILED) return 0;
  if (s->last_state == PNG_DONE || length <= 0) return 1;
  s->last_state = png_decoder_feed(*s->decoder, reinterpret_cast<const uint8_t*>(bytes), size_t(length));
  if (s->last_state == PNG_FAILED) {
    png_report_memory(s);
    return 0;
  }
  if (s->progressive) png_progress(s);
  return 1;
}

void png_end(Stream* stream) {
  auto* s = static_cast<PngImageStream*>(stream);
  PngDecoder& d = *s->decoder;
  s->last_state = png_decoder_end(d);
  png_report_memory(s);
  std::unique_ptr<LogicalPalette> no_palette;
  // PNG_ROWS counts as decoded too, so a file that ends early is shown with the rows it has.
  publish_at_end(s, d.state == PNG_ROWS || d.state == PNG_DONE, [s] { png_progress(s); }, d.pixels, d.width,
                 d.height, no_palette, IMAGE_NO_TRANSPARENT, png_flags(d));
  delete s;
}

void png_abort(Stream* stream, int32_t reason) {
  auto* s = static_cast<PngImageStream*>(stream);
  PngDecoder& d = *s->decoder;
  // Read before the decoder is abandoned, for publish_aborted to decide whether there is anything
  // worth keeping.
  bool rows = d.pass > 0 || d.rows_ready > 0;
  png_decoder_abandon(d);
  publish_aborted(s, reason, rows);
  delete s;
}

const StreamClass PNG_CLASS = {
    "PNG", "Receiving inline PNG image: %s", "Receiving inline PNG image (%s): %s", nullptr, png_end, png_abort,
    put_one_byte<png_put_block>, image_put_string, png_put_block,
};

// --- XBM ---

// The whole text is kept until it ends; more than this is not a bitmap
// anybody draws.
constexpr size_t XBM_FILE_MAX = 64u << 20;
constexpr size_t XBM_BUFFER_STEP = 32768;

struct XbmImageStream : ImageStream {
  std::string text;
  bool lost = false;  // memory ran out: the picture can be loaded again
};

// Adds a block to the text; false means the stream takes no more. Once `lost` is set it stays set,
// and later blocks are refused without touching the text.
bool xbm_append(XbmImageStream* s, const char* bytes, size_t length) {
  if (s->lost) return false;
  // Exactly XBM_FILE_MAX bytes are still accepted; one more gives the picture up through the same
  // flag as a failed allocation. The swap with an empty string releases the memory now, which
  // clear() need not do.
  if (s->text.size() + length > XBM_FILE_MAX) {
    s->lost = true;
    std::string().swap(s->text);
    return false;
  }
  try {
    // Grows by at least XBM_BUFFER_STEP, so small blocks do not each cause a new allocation: with
    // 32768 bytes held and no room left, a 100-byte block asks for 65536. A block larger than the
    // step asks for exactly what it needs.
    if (s->text.capacity() < s->text.size() + length)
      s->text.reserve(s->text.size() + std::max(length, XBM_BUFFER_STEP));
    s->text.append(bytes, length);
  } catch (const std::bad_alloc&) {
    // Caught here so that the failure becomes a refused block and not an exception passing through
    // the loader.
    s->lost = true;
    std::string().swap(s->text);
    return false;
  }
  // Only with a known length, the same condition under which xbm_image_stream_new set up the
  // progress range.
  if (s->request && s->request->expected_length > 0) progress_advance(s->window, int32_t(s->text.size()));
  return true;
}

int32_t xbm_put_block(Stream* stream, const char* bytes, int32_t length) {
  return length <= 0 || xbm_append(static_cast<XbmImageStream*>(stream), bytes, size_t(length)) ? 1 : 0;
}

// With -grab the received file is kept for whoever debugs the decoder:
// imgN.xbm in the configuration folder's grab/ folder, which images.txt
// names.
void xbm_grab(const std::string& text) {
  // Counts from 0 in each run of the program, and moves on even when a write fails.
  static int counter = 0;
  // The names are joined without a separator, so either folder has to end in a slash.
  std::string dir = (startup.config_dir.empty() ? platform_temp_dir() : startup.config_dir) + "grab/";
  if (!directory_exists(dir) && !directory_create_private(dir)) return;
  std::string name = "img" + std::to_string(counter++) + ".xbm";
  if (file_write_all(dir + name, text)) file_write_all(dir + "images.txt", name + "\n");
}

void xbm_end(Stream* stream) {
  auto* s = static_cast<XbmImageStream*>(stream);
  if (startup.xbm_dump && !s->lost) xbm_grab(s->text);
  int width = 0, height = 0;
  // Lost text is not decoded: the entry goes back to IMAGE_NOT_LOADED and can be fetched again,
  // whereas complete text that yields no pixels is marked IMAGE_FAILED.
  std::vector<uint8_t> pixels = s->lost ? std::vector<uint8_t>() : decode_xbm(s->text, &width, &height);
  if (s->lost || pixels.empty())
    publish_nothing(s->request, s->lost ? IMAGE_NOT_LOADED : IMAGE_FAILED);
  else
    image_cache_publish(s->request, std::move(pixels), width, height, nullptr, IMAGE_NO_TRANSPARENT, IMAGE_MONO);
  delete s;
}

// Nothing of an XBM is published before its end, so there are no partial rows to keep, whatever
// the reason.
void xbm_abort(Stream* stream, int32_t reason) {
  auto* s = static_cast<XbmImageStream*>(stream);
  publish_nothing(s->request, reason == LOAD_ABORT ? IMAGE_NOT_LOADED : IMAGE_FAILED);
  delete s;
}

const StreamClass XBM_CLASS = {
    "XBM", "Receiving inline XBM image: %s", "Receiving inline XBM image (%s): %s", nullptr, xbm_end, xbm_abort,
    put_one_byte<xbm_put_block>, image_put_string, xbm_put_block,
};

}  // namespace

Stream* gif_image_stream_new(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  auto* s = new_image_stream<GifImageStream>(&GIF_CLASS, window, request);
  if (s) s->decoder.reset(new (std::nothrow) GifDecoder);
  if (!s || !s->decoder) return refuse_image_stream(s, request);
  // The decoder reads the depth it maps pixels for from here.
  set_display_depth(screen_colour_depth());
  GifDecoder& d = *s->decoder;
  // The decoder borrows the stream's colour table, and the Request as the context that
  // within_budget gets back.
  d.out_table = s->out_table;
  d.may_allocate = within_budget;
  d.allocate_context = request;
  d.state = GIF_START;
  // A run without bytes, and not marked as the end, takes the decoder through its start state. It
  // must then be waiting for the signature; any other state means the setup failed.
  s->input = GifInput{nullptr, 0, 0, false};
  s->last_state = d.run(s->input);
  if (s->last_state != GIF_SIGNATURE) return refuse_image_stream(s, request);
  return s;
}

Stream* jpeg_image_stream_new(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  auto* s = new_image_stream<JpegImageStream>(&JPEG_CLASS, window, request);
  if (s) s->decoder.reset(new (std::nothrow) JpegDecoder);
  if (!s || !s->decoder) return refuse_image_stream(s, request);
  jpeg_decoder_init(*s->decoder, jpeg_mode_for_depth(screen_colour_depth()));
  s->decoder->may_allocate = within_budget;
  s->decoder->allocate_context = request;
  // Run once before any data, so that a setup failure shows here and the stream is refused instead
  // of failing on its first block.
  s->last_state = jpeg_decoder_run(*s->decoder);
  if (s->last_state == JPEG_FAILED) return refuse_image_stream(s, request);
  return s;
}

Stream* png_image_stream_new(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  auto* s = new_image_stream<PngImageStream>(&PNG_CLASS, window, request);
  if (s) s->decoder.reset(new (std::nothrow) PngDecoder);
  if (!s || !s->decoder) return refuse_image_stream(s, request);
  png_decoder_init(*s->decoder);
  // png_decoder_init returns no result that is looked at; a decoder not waiting for its header
  // afterwards counts as not set up.
  if (s->decoder->state != PNG_HEADER) return refuse_image_stream(s, request);
  s->last_state = s->decoder->state;
  return s;
}

Stream* xbm_image_stream_new(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  auto* s = new_image_stream<XbmImageStream>(&XBM_CLASS, window, request);
  if (!s) return refuse_image_stream(s, request);
  int32_t expected = request ? request->expected_length : 0;
  if (expected > 0) {
    progress_set_subrange(window, 0, 100, expected);
    // A stated length at or above the limit reserves nothing in advance; the text then grows in
    // xbm_append until it ends or passes the limit. A stated 5000 bytes reserves 5001.
    if (size_t(expected) < XBM_FILE_MAX) s->text.reserve(size_t(expected) + 1);
  } else {
    s->text.reserve(XBM_BUFFER_STEP);
  }
  return s;
}

// Ties each type to its stream maker for FORMAT_INLINE_IMAGE only, so these registrations do not
// cover the same types asked for in another format.
void register_image_converters() {
  register_standard_converter("image/gif", FORMAT_INLINE_IMAGE, gif_image_stream_new);
  register_standard_converter("image/jpeg", FORMAT_INLINE_IMAGE, jpeg_image_stream_new);
  register_standard_converter("image/png", FORMAT_INLINE_IMAGE, png_image_stream_new);
  register_standard_converter("image/x-xbitmap", FORMAT_INLINE_IMAGE, xbm_image_stream_new);
}
