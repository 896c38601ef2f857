/*
 * Keeps decoded pictures by address, so that pages showing the same picture share one ImageEntry,
 * and looks after the display palette. image_cache_get finds or makes an entry and counts a user,
 * image_budget_reserve grants room for the pixels, image_cache_publish puts them in, and
 * image_cache_release takes the user off again. An entry without users stays for reuse until
 * evict_one or trim_unshown drops it. set_budget keeps budget_in_use equal to the sum of the
 * entries' budget_bytes. make_bitmap_header describes the pixels to the drawing code for the
 * current colour depth.
 */
#include "media/image_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/keyed_table.h"
#include "core/prefs.h"
#include "load/request.h"
#include "media/image_stream.h"
#include "media/jpeg.h"
#include "platform/draw.h"
#include "resources/string_ids.h"

namespace {

KeyedTable* cache = nullptr;
DrawPalette* palette_8 = nullptr;
// What palette_8 holds, for those who write its colours out.
Colour palette_mirror[BROWSER_PALETTE_SIZE] = {};

constexpr int MONO_WIDTH_STEP = 16;

ImageEntry* entry_at(int index) { return reinterpret_cast<ImageEntry*>(keyed_table_data(cache, index)); }

// Lookups and additions must cut alike, or a long address would not be found again; two addresses
// that differ only beyond IMAGE_URL_MAX characters share an entry.
std::string cut_url(const char* url) {
  std::string s = url ? url : "";
  if (s.size() > IMAGE_URL_MAX) s.resize(IMAGE_URL_MAX);
  return s;
}

// Bytes the entries hold of the pictures' budget, all together.
size_t budget_in_use = 0;

// Moves the total by the difference, so an entry going from 3 MB to 5 MB adds 2 MB. Changing
// budget_bytes elsewhere would break the sum.
void set_budget(ImageEntry* e, size_t bytes) {
  budget_in_use = budget_in_use - e->budget_bytes + bytes;
  e->budget_bytes = bytes;
}

size_t budget_limit() { return prefs.image_budget_mb > 0 ? size_t(prefs.image_budget_mb) << 20 : 0; }

void drop_pixels(ImageEntry* e) {
  std::vector<uint8_t>().swap(e->pixels);
  e->palette.reset();
  e->bitmap_header.reset();
  set_budget(e, 0);
}

// The pointer is fetched before the removal, since the index then no longer refers to this entry.
void remove_entry(int index) {
  ImageEntry* e = entry_at(index);
  keyed_table_remove(cache, index);
  if (!e) return;
  set_budget(e, 0);
  delete e;
}

bool evictable(const ImageEntry* e) { return e && e->refcount == 0 && !(e->flags & IMAGE_LOADING); }

// Makes room under the soft limit: the oldest entry nobody shows goes. An
// entry that is still being fetched keeps its pixels for its decoder.
void evict_one() {
  // When every entry is shown or loading, none goes, and the cache grows past the limit.
  int limit = std::max(prefs.image_cache_count, 0);
  if (keyed_table_count(cache) < limit) return;
  for (int i = 0; i < keyed_table_count(cache); ++i) {
    if (evictable(entry_at(i))) {
      remove_entry(i);
      return;
    }
  }
}

// Pictures no page shows go, oldest first, until the budget in use is at
// most `target` or none is left to drop (`keep` stays).
void trim_unshown(size_t target, const ImageEntry* keep) {
  // After a removal i stays, because the next entry has moved into its place.
  for (int i = 0; cache && budget_in_use > target && i < keyed_table_count(cache);) {
    ImageEntry* e = entry_at(i);
    if (e != keep && evictable(e) && e->budget_bytes > 0) remove_entry(i);
    else ++i;
  }
}

bool ensure_cache() {
  if (cache) return true;
  cache = keyed_table_new();
  return cache != nullptr;
}

BitmapColour quad(int red, int green, int blue) {
  BitmapColour q;
  q.red = uint8_t(red);
  q.green = uint8_t(green);
  q.blue = uint8_t(blue);
  return q;
}
BitmapColour quad(Colour c) { return quad(colour_red(c), colour_green(c), colour_blue(c)); }

PaletteColour palette_colour(Colour c) {
  return PaletteColour{uint8_t(colour_red(c)), uint8_t(colour_green(c)), uint8_t(colour_blue(c))};
}

// The picture's own colours: two preference colours for one-bit pictures,
// else its colour table with the transparent entry in the background colour.
void own_colours(ImageEntry* e, BitmapHeader& h) {
  if (e->flags & IMAGE_MONO) {
    h.bits = 1;
    // One-bit rows are padded to 16 pixels: a width of 20 becomes 32.
    h.width = (e->width + MONO_WIDTH_STEP - 1) / MONO_WIDTH_STEP * MONO_WIDTH_STEP;
    h.colours = {quad(prefs.background_color), quad(prefs.text_color)};
    return;
  }
  h.bits = 8;
  h.colours.assign(256, BitmapColour{});
  if (e->palette) {
    int n = std::clamp(e->palette->count, 0, 256);
    for (int i = 0; i < n; ++i) {
      const PaletteEntry& p = e->palette->entries[i];
      h.colours[size_t(i)] = quad(p.red, p.green, p.blue);
    }
  }
  // Painting this entry in the background colour is what makes the transparent pixels seem clear,
  // so a new background needs refresh_image_colours.
  if (e->transparent >= 0 && e->transparent < 256) h.colours[size_t(e->transparent)] = quad(prefs.background_color);
}

}  // namespace

bool image_needs_loading(const ImageEntry* e) { return e && (e->flags & (IMAGE_NOT_LOADED | IMAGE_PARTIAL)); }

// Returns null when memory runs out, and otherwise adds one to refcount, so a successful call
// needs one image_cache_release with the same document and element.
ImageEntry* image_cache_get(const char* url, int width_hint, int height_hint, Document* document, int32_t element) {
  if (!ensure_cache()) return nullptr;
  std::string key = cut_url(url);
  uintptr_t data = 0;
  ImageEntry* e = nullptr;
  if (keyed_table_find(cache, key.c_str(), nullptr, &data) >= 0) {
    e = reinterpret_cast<ImageEntry*>(data);
    // A hint fills in a size only while none is known, so that it does not overwrite a real one.
    if (e->width == 0 && e->height == 0 && width_hint > 0 && height_hint > 0 && (e->flags & IMAGE_NOT_LOADED)) {
      e->width = width_hint;
      e->height = height_hint;
    }
  } else {
    e = new (std::nothrow) ImageEntry;
    if (!e) return nullptr;
    e->url = key;
    e->flags = IMAGE_NOT_LOADED;
    if (width_hint > 0 && height_hint > 0) {
      e->width = width_hint;
      e->height = height_hint;
    }
    // Run before the new entry is added: with its refcount still 0 it could be chosen itself.
    evict_one();
    if (keyed_table_add(cache, key.c_str(), nullptr, reinterpret_cast<uintptr_t>(e)) != 0) {
      delete e;  // it holds nothing of the budget yet
      return nullptr;
    }
  }
  if (element >= 0) {
    try {
      e->references.push_back(ImageReference{document, element});
    } catch (const std::bad_alloc&) {
      // Only progressive redraws of this element are lost.
    }
  }
  ++e->refcount;
  return e;
}

void image_cache_release(ImageEntry* e, Document* document, int32_t element) {
  // A pointer that outlived image_cache_free_all is turned away here before it is read.
  if (!image_cache_holds(e)) return;
  auto it = std::find_if(e->references.begin(), e->references.end(), [&](const ImageReference& r) {
    return r.document == document && r.element == element;
  });
  if (it != e->references.end()) e->references.erase(it);
  if (e->refcount > 0) --e->refcount;
  if (e->refcount == 0) image_budget_let_go(e);
}

// With a limit of 40 MB, unshown pictures go until 10 MB are in use, shown ones included in that
// count; the entry just released is spared.
void image_budget_let_go(const ImageEntry* released) {
  if (budget_limit() > 0) trim_unshown(budget_limit() / 4, released);
}

bool image_budget_reserve(const char* url, size_t bytes) {
  size_t limit = budget_limit();
  ImageEntry* e = image_cache_find(url);
  if (!e) return limit == 0 || budget_in_use + bytes <= limit;  // published nowhere
  // Just the growth counts: an entry holding 3 MB that asks for 5 needs 2 more. With a limit of 10
  // and 9 in use, the total is trimmed towards 8.
  size_t need = bytes > e->budget_bytes ? bytes - e->budget_bytes : 0;
  if (limit > 0 && budget_in_use + need > limit) {
    trim_unshown(limit > bytes ? limit - need : 0, e);
    if (budget_in_use + need > limit) return false;
  }
  set_budget(e, std::max(bytes, e->budget_bytes));
  return true;
}

size_t image_budget_in_use() { return budget_in_use; }

// The entry itself and its users stay, marked for loading again. One being loaded is left alone,
// as its decoder may be writing into the pixels.
void image_cache_unload(ImageEntry* e) {
  if (!image_cache_holds(e) || (e->flags & IMAGE_NOT_LOADED) || (e->flags & IMAGE_LOADING)) return;
  drop_pixels(e);
  e->flags = IMAGE_NOT_LOADED;
  e->width = e->height = 0;
  e->transparent = IMAGE_NO_TRANSPARENT;
  e->rows_ready = e->rows_drawn = e->pass = e->pass_drawn = e->first_pass = 0;
}

// Replaces what the entry holds and takes over pixels and palette; both are freed if the address
// has no entry. Empty pixels or a zero size mark it failed, unless flags says not loaded, and the
// entry is returned even then.
ImageEntry* image_cache_publish_url(const char* url, std::vector<uint8_t> pixels, int width, int height,
                                    std::unique_ptr<LogicalPalette> palette, int transparent, int flags) {
  ImageEntry* e = image_cache_find(url);
  if (!e) return nullptr;
  int keep = e->flags & (IMAGE_LOADING | IMAGE_PARTIAL);
  size_t held = e->budget_bytes;  // what its decoder was granted
  drop_pixels(e);
  if (width > 0 && height > 0 && !pixels.empty()) {
    // held was read before drop_pixels set the figure to 0. It may exceed the final size, and the
    // larger of the two stays charged.
    set_budget(e, std::max(held, pixels.size()));
    e->pixels = std::move(pixels);
    e->width = width;
    e->height = height;
    e->palette = std::move(palette);
    e->transparent = transparent;
    // A loading mark survives, because it protects the entry from eviction until the load itself
    // is over.
    e->flags = flags | (keep & IMAGE_LOADING);
    e->rows_ready = e->rows_drawn = e->pass = e->pass_drawn = e->first_pass = 0;
  } else {
    e->flags = (flags == IMAGE_NOT_LOADED ? IMAGE_NOT_LOADED : IMAGE_FAILED) | (keep & IMAGE_LOADING);
    e->width = e->height = 0;
    e->transparent = IMAGE_NO_TRANSPARENT;
    e->rows_ready = e->rows_drawn = e->pass = e->pass_drawn = e->first_pass = 0;
  }
  return e;
}

ImageEntry* image_cache_publish(Request* request, std::vector<uint8_t> pixels, int width, int height,
                                std::unique_ptr<LogicalPalette> palette, int transparent, int flags) {
  if (!request || !request->target) return nullptr;
  return image_cache_publish_url(request->target->first_address.c_str(), std::move(pixels), width, height,
                                 std::move(palette), transparent, flags);
}

// Deletes entries whatever their refcount; with no cache left, image_cache_holds then answers
// false for pointers still kept outside.
void image_cache_free_all() {
  if (!cache) return;
  for (int i = 0; i < keyed_table_count(cache); ++i) delete entry_at(i);
  keyed_table_free(cache);
  cache = nullptr;
  budget_in_use = 0;
}

ImageEntry* image_cache_find(const char* url) {
  if (!cache) return nullptr;
  std::string key = cut_url(url);
  uintptr_t data = 0;
  if (keyed_table_find(cache, key.c_str(), nullptr, &data) < 0) return nullptr;
  return reinterpret_cast<ImageEntry*>(data);
}

int image_cache_count() { return cache ? keyed_table_count(cache) : 0; }

bool image_cache_holds(const ImageEntry* e) {
  if (!cache || !e) return false;
  // Only pointers are compared: an entry that was freed is never read.
  for (int i = keyed_table_count(cache) - 1; i >= 0; --i)
    if (entry_at(i) == e) return true;
  return false;
}

// Picks a format from the entry's flags and the screen depth. A failed allocation drops the old
// header too, so one made for other pixels is not left behind; an entry without a size is not
// touched.
void make_bitmap_header(BrowserWindow*, ImageEntry* e) {
  if (!e || e->width <= 0 || e->height <= 0) return;
  std::unique_ptr<BitmapHeader> h(new (std::nothrow) BitmapHeader);
  if (!h) {
    e->bitmap_header.reset();
    return;
  }
  h->width = e->width;
  h->height = e->height;
  int depth = screen_colour_depth();
  try {
    if (e->flags & IMAGE_PNG) {
      // True colour at every depth: the display reduces it when drawing.
      h->bits = (e->flags & IMAGE_ALPHA) ? 32 : 24;
      h->smooth = true;
    } else if (depth == PALETTE_DISPLAY_DEPTH) {
      // The indices refer to the browser palette, so a later colour change there shows without a
      // new header.
      h->colour_use = BITMAP_PALETTE_INDICES;
      if (e->flags & IMAGE_MONO) {
        h->bits = 1;
        h->width = (e->width + MONO_WIDTH_STEP - 1) / MONO_WIDTH_STEP * MONO_WIDTH_STEP;
        h->indices = {uint16_t(PALETTE_BACKGROUND_INDEX), uint16_t(PALETTE_TEXT_INDEX)};
      } else {
        h->bits = 8;
        h->indices.assign(256, 0);
        for (int i = 0; i < BROWSER_PALETTE_SIZE; ++i) h->indices[size_t(i)] = uint16_t(i);
      }
      // The decoder put transparent pixels on the palette's background entry.
      if (!(e->flags & IMAGE_JPEG) && e->transparent >= 0) e->transparent = PALETTE_BACKGROUND_INDEX;
      e->flags |= IMAGE_PALETTE_MAPPED;
    } else if (e->flags & IMAGE_JPEG) {
      if (depth == 4) {
        h->bits = 8;
        for (const SixteenColour& c : SIXTEEN_COLOURS) h->colours.push_back(quad(c.red, c.green, c.blue));
      } else {
        h->bits = 24;
        h->smooth = true;
      }
    } else {
      own_colours(e, *h);
    }
  } catch (const std::bad_alloc&) {
    e->bitmap_header.reset();
    return;
  }
  e->bitmap_header = std::move(h);
}

void create_browser_palette() {
  if (screen_colour_depth() != PALETTE_DISPLAY_DEPTH) return;
  PaletteColour colours[BROWSER_PALETTE_SIZE];
  // The order matches the decoder's r * 36 + g * 6 + b: levels 1, 2 and 3 land on entry 51. The
  // two preference colours are written afterwards, so they win at their own indices.
  for (int r = 0; r < CUBE_LEVELS; ++r)
    for (int g = 0; g < CUBE_LEVELS; ++g)
      for (int b = 0; b < CUBE_LEVELS; ++b)
        colours[r * 36 + g * 6 + b] =
            PaletteColour{uint8_t(r * CUBE_STEP), uint8_t(g * CUBE_STEP), uint8_t(b * CUBE_STEP)};
  colours[PALETTE_BACKGROUND_INDEX] = palette_colour(prefs.background_color);
  colours[PALETTE_TEXT_INDEX] = palette_colour(prefs.text_color);
  for (int i = 0; i < BROWSER_PALETTE_SIZE; ++i) palette_mirror[i] = rgb(colours[i].red, colours[i].green, colours[i].blue);
  if (palette_8) draw_palette_free(palette_8);
  palette_8 = draw_palette_create(colours, BROWSER_PALETTE_SIZE);
}

void realize_browser_palette(DrawContext* dc) {
  if (palette_8 && dc && screen_colour_depth() == PALETTE_DISPLAY_DEPTH) draw_realize_palette(dc, palette_8);
}

void update_browser_palette_colours() {
  if (!palette_8) return;
  set_browser_palette_entry(PALETTE_BACKGROUND_INDEX, prefs.background_color);
  set_browser_palette_entry(PALETTE_TEXT_INDEX, prefs.text_color);
}

void free_browser_palette() {
  if (palette_8) draw_palette_free(palette_8);
  palette_8 = nullptr;
}

DrawPalette* browser_palette() { return palette_8; }

uint32_t browser_palette_colour(int index) {
  if (!palette_8 || index < 0 || index >= BROWSER_PALETTE_SIZE) return 0;
  return palette_mirror[index];
}

void set_browser_palette_entry(int index, uint32_t colour) {
  if (!palette_8 || index < 0 || index >= BROWSER_PALETTE_SIZE) return;
  PaletteColour c = palette_colour(colour);
  // The mirror must change with the palette, or browser_palette_colour would return the old
  // colour.
  palette_mirror[index] = colour & DRAW_COLOUR_BITS;
  draw_palette_set(palette_8, size_t(index), &c, 1);
}

void refresh_image_colours() {
  // On a palette display two entries change and the pictures follow; elsewhere the colours were
  // copied into the headers, which must be rebuilt.
  if (screen_colour_depth() == PALETTE_DISPLAY_DEPTH) {
    update_browser_palette_colours();
    return;
  }
  for (int i = 0; i < image_cache_count(); ++i) {
    ImageEntry* e = entry_at(i);
    if (!e) continue;
    bool coloured = e->palette && e->transparent >= 0;
    // Neither background nor text colour shows in an opaque coloured picture, so its header
    // stands.
    if (!coloured && !(e->flags & IMAGE_MONO)) continue;
    if (coloured && e->transparent < 256) {
      std::unique_ptr<LogicalPalette> fresh(new (std::nothrow) LogicalPalette(*e->palette));
      if (!fresh) {
        report_error(nullptr, TXT_NO_MEMORY_TASK);
        e->palette.reset();
      } else {
        PaletteEntry& t = fresh->entries[e->transparent];
        t.red = uint8_t(colour_red(prefs.background_color));
        t.green = uint8_t(colour_green(prefs.background_color));
        t.blue = uint8_t(colour_blue(prefs.background_color));
        e->palette = std::move(fresh);
      }
    }
    make_bitmap_header(nullptr, e);
  }
}
