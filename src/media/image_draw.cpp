#include "media/image_draw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/prefs.h"
#include "media/image_cache.h"
#include "media/image_entry.h"
#include "platform/draw.h"
#include "resources/string_ids.h"

namespace {

constexpr uint32_t BMP_FILE_HEADER = 14;
constexpr uint32_t BMP_INFO_HEADER = 40;
constexpr uint32_t BMP_COLOURS_8 = 256;

bool ready(const ImageEntry* e) {
  return e && !(e->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED)) && e->width > 0 && e->height > 0 && e->bitmap_header &&
         !e->pixels.empty();
}

BitmapColour quad(Colour c) {
  BitmapColour q;
  q.red = uint8_t(colour_red(c));
  q.green = uint8_t(colour_green(c));
  q.blue = uint8_t(colour_blue(c));
  return q;
}

int64_t floor_multiple(int64_t v, int64_t step) { return v >= 0 ? v / step * step : -((-v + step - 1) / step) * step; }

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Draws `source` rows of a picture into `dest`, letting what is already
// drawn show through its transparent colour: first ANDed with a table that
// is white only at the transparent index, then ORed with the true colours
// and black at that index.
void blit(DrawContext* dc, const Rect& dest, const ImageEntry& e, const Rect& source,
          const PageBackdrop* backdrop = nullptr) {
  BitmapHeader mono;
  const BitmapHeader* header = e.bitmap_header.get();
  if ((e.flags & IMAGE_MONO) && backdrop && backdrop->page_colours && header->bits == 1) {
    mono = *header;
    mono.colour_use = BITMAP_RGB_COLOURS;
    mono.indices.clear();
    mono.colours = {quad(backdrop->colour), quad(backdrop->text)};
    header = &mono;
  }
  const BitmapHeader& h = *header;
  if (e.transparent < 0 || h.bits >= 24) {
    draw_bitmap(dc, dest, source, e.pixels.data(), e.pixels.size(), h);
    return;
  }
  size_t t = size_t(e.transparent);
  BitmapHeader mask = h;
  mask.colour_use = BITMAP_RGB_COLOURS;
  mask.indices.clear();
  mask.colours.assign(size_t(1) << std::min(h.bits, 8), quad(rgb(0, 0, 0)));
  if (t < mask.colours.size()) mask.colours[t] = quad(rgb(255, 255, 255));
  draw_bitmap(dc, dest, source, e.pixels.data(), e.pixels.size(), mask, RASTER_AND);
  BitmapHeader colours = h;
  if (colours.colour_use == BITMAP_PALETTE_INDICES) {
    if (t < colours.indices.size()) colours.indices[t] = 0;  // cube entry 0 is black
  } else if (t < colours.colours.size()) {
    colours.colours[t] = quad(rgb(0, 0, 0));
  }
  draw_bitmap(dc, dest, source, e.pixels.data(), e.pixels.size(), colours, RASTER_OR);
}

const ImageEntry* usable_background(const PageBackdrop* d) { return d && ready(d->tile) ? d->tile : nullptr; }

Colour backdrop_colour(const PageBackdrop* d) { return d ? d->colour : prefs.background_color; }

// Tiles of `bg` over `area`, laid from the document origin; the picture's
// transparent colour shows the page background colour.
void tile_into(DrawContext* dc, const PageBackdrop* d, const ImageEntry& bg, const Rect& area, int doc_x, int doc_y) {
  OffscreenBitmap* tile = offscreen_create(bg.width, bg.height, backdrop_colour(d));
  if (!tile) return;
  DrawContext* tdc = offscreen_context(tile);
  draw_realize_palette(tdc, draw_current_palette(dc));
  blit(tdc, Rect{0, 0, bg.width, bg.height}, bg, Rect{0, 0, bg.width, bg.height});
  int64_t first_x = floor_multiple(doc_x, bg.width), first_y = floor_multiple(doc_y, bg.height);
  draw_offscreen_tiled(dc, area, tile, int(area.left + (first_x - doc_x)), int(area.top + (first_y - doc_y)));
  offscreen_free(tile);
}

// `source` of a picture into `dest`; with a transparent colour or alpha
// composed off-screen over what lies behind it and copied in one step, so
// nothing flickers and earlier rows or passes never show through. Only the
// part of `dest` inside the context's clip is composed: a picture scaled
// far past the view costs no more than the view.
void compose(DrawContext* dc, const PageBackdrop* d, const ImageEntry& e, const Rect& dest, const Rect& source,
             int doc_x, int doc_y) {
  bool alpha = e.bitmap_header->bits == 32;
  if (!alpha && (e.transparent < 0 || e.bitmap_header->bits == 24)) {
    blit(dc, dest, e, source, d);
    return;
  }
  Rect clip = draw_clip_box(dc);
  Rect part{std::max(dest.left, clip.left), std::max(dest.top, clip.top), std::min(dest.right, clip.right),
            std::min(dest.bottom, clip.bottom)};
  if (part.width() <= 0 || part.height() <= 0) return;
  int w = part.width(), h = part.height();
  OffscreenBitmap* off = offscreen_create(w, h, backdrop_colour(d));
  if (!off) {
    blit(dc, dest, e, source, d);
    return;
  }
  DrawContext* odc = offscreen_context(off);
  draw_realize_palette(odc, draw_current_palette(dc));
  if (const ImageEntry* bg = usable_background(d); bg && bg != &e)
    tile_into(odc, d, *bg, Rect{0, 0, w, h}, doc_x + (part.left - dest.left), doc_y + (part.top - dest.top));
  Rect moved{dest.left - part.left, dest.top - part.top, dest.right - part.left, dest.bottom - part.top};
  blit(odc, moved, e, source, d);
  draw_offscreen(dc, part.left, part.top, off, Rect{0, 0, w, h});
  offscreen_free(off);
}

}  // namespace

bool image_ready(const ImageEntry* entry) { return ready(entry); }

bool tile_background(DrawContext* dc, const PageBackdrop* d, const Rect& area, int doc_x, int doc_y) {
  const ImageEntry* bg = usable_background(d);
  if (!dc || !bg || area.right <= area.left || area.bottom <= area.top) return false;
  tile_into(dc, d, *bg, area, doc_x, doc_y);
  return true;
}

bool draw_image(DrawContext* dc, const PageBackdrop* d, const ImageEntry* e, const Rect& rect, int doc_x, int doc_y) {
  if (!dc || !ready(e) || rect.right <= rect.left || rect.bottom <= rect.top) return false;
  compose(dc, d, *e, rect, Rect{0, 0, e->width, e->height}, doc_x, doc_y);
  return true;
}

void draw_image_rows(DrawContext* dc, const PageBackdrop* d, const ImageEntry* e, const Rect& inner, int row0, int row1,
                     int doc_x, int doc_y) {
  if (!dc || !ready(e)) return;
  row0 = std::clamp(row0, 0, e->height);
  row1 = std::clamp(row1, 0, e->height);
  if (row1 <= row0) return;
  // Rows of a picture shown at another size land where its scale puts them.
  int64_t shown = inner.height();
  int top = inner.top + int(int64_t(row0) * shown / e->height);
  int bottom = inner.top + int(int64_t(row1) * shown / e->height);
  if (bottom <= top) return;
  Rect dest{inner.left, top, inner.right, bottom};
  compose(dc, d, *e, dest, Rect{0, row0, e->width, row1}, doc_x, doc_y + (top - inner.top));
}

bool save_image_bmp(BrowserWindow* window, const ImageEntry* e, const std::string& path) {
  if (!ready(e)) {
    report_error(window, TXT_DISK_FULL, path.c_str());
    return false;
  }
  const BitmapHeader& h = *e->bitmap_header;
  uint32_t bits = uint32_t(h.bits);
  uint32_t width = uint32_t(h.width), height = uint32_t(h.height);
  uint32_t row = (bits * width + 31) / 32 * 4;
  // One-bit pictures carry their two colours as well, or no reader could
  // tell ink from paper.
  uint32_t table = bits == 8 ? BMP_COLOURS_8 : (bits == 1 ? 2 : 0);
  uint32_t offset = BMP_FILE_HEADER + BMP_INFO_HEADER + table * 4;
  uint64_t image_bytes = uint64_t(height) * row;
  std::vector<uint8_t> head;
  head.reserve(offset);
  head.push_back('B');
  head.push_back('M');
  put32(head, uint32_t(image_bytes + offset));
  put16(head, 0);
  put16(head, 0);
  put32(head, offset);
  put32(head, BMP_INFO_HEADER);
  put32(head, width);
  put32(head, height);
  put16(head, 1);
  put16(head, uint16_t(bits));
  put32(head, 0);  // no compression
  put32(head, uint32_t(image_bytes));
  put32(head, 0);
  put32(head, 0);
  put32(head, 0);
  put32(head, 0);
  for (uint32_t i = 0; i < table; ++i) {
    BitmapColour c;
    if (h.colour_use == BITMAP_PALETTE_INDICES) {
      if (i < h.indices.size()) c = quad(browser_palette_colour(h.indices[i]));
    } else if (i < h.colours.size()) {
      c = h.colours[i];
    }
    head.push_back(c.blue);
    head.push_back(c.green);
    head.push_back(c.red);
    head.push_back(0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    report_error(window, TXT_DISK_FULL, path.c_str());
    return false;
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  size_t have = std::min<uint64_t>(e->pixels.size(), image_bytes);
  if (ok && have) ok = std::fwrite(e->pixels.data(), 1, have, f) == have;
  // A buffer shorter than the header says is padded, so the file stays whole.
  std::vector<uint8_t> zeros(4096, 0);
  for (uint64_t left = image_bytes - have; ok && left > 0;) {
    size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
    ok = std::fwrite(zeros.data(), 1, n, f) == n;
    left -= n;
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::remove(path.c_str());
    report_error(window, TXT_DISK_FULL, path.c_str());
  }
  return ok;
}
