#include "html/font_cache.h"

#include <memory>
#include <vector>

#include "core/prefs.h"
#include "core/strings.h"
#include "html/document.h"

namespace {

constexpr int POINTS_BY_SIZE[14] = {0, 9, 10, 12, 14, 18, 24, 36, 24, 20, 18, 16, 14, 14};
constexpr int LARGEST_SIZE = 13;
// Faces used when the [Fonts] preferences are empty.
constexpr const char* DEFAULT_MAIN_FACE = "Times New Roman";
constexpr const char* DEFAULT_HEADER_FACE = "Arial";
constexpr const char* DEFAULT_MONOSPACE_FACE = "Courier New";
constexpr const char* SHIFT_JIS_CHARSET = "x-sjis";

struct FontCache {
  std::vector<FontEntry> entries;
  ~FontCache() {
    for (auto& e : entries) font_free(e.font);
  }
};
FontCache& cache() {
  static FontCache c;
  return c;
}

}  // namespace

int32_t font_points(int size, uint8_t font_flags, uint8_t base_size) {
  if (font_flags & FF_MONOSPACE) size -= 1;
  if (size < 1) size = 1;
  if (size > LARGEST_SIZE) size = LARGEST_SIZE;
  return int32_t(double(POINTS_BY_SIZE[size]) * double(base_size) / 9.0);
}

int32_t font_pixel_height(int32_t points, int32_t resolution) {
  int64_t product = int64_t(points) * resolution;
  return int32_t((product + 36) / 72);
}

int16_t font_cache_find(int size, uint8_t font_flags, uint8_t base_size, Atom charset, int32_t resolution) {
  int32_t points = font_points(size, font_flags, base_size);
  std::string face;
  if (font_flags & FF_MONOSPACE)
    face = prefs.font_monospace.empty() ? DEFAULT_MONOSPACE_FACE : prefs.font_monospace;
  else if (font_flags & FF_HEADER)
    face = prefs.font_header.empty() ? DEFAULT_HEADER_FACE : prefs.font_header;
  else
    face = prefs.font_main.empty() ? DEFAULT_MAIN_FACE : prefs.font_main;
  const char* charset_text = atom_text(charset);
  std::string key = face + str_format(",%x,%d,%d,%s", unsigned(font_flags), points, resolution, charset_text);
  auto& entries = cache().entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key != key) continue;
    // Made before the toolkit ran (a tool or test that builds pages first):
    // the real font replaces the estimate once it can be had.
    FontEntry& found = entries[i];
    if (font_is_estimated(found.font) && fonts_available()) {
      FontSpec wanted = font_spec_of(found.font);
      font_free(found.font);
      found.font = font_create(wanted);
      found.metrics = font_metrics(found.font);
    }
    return int16_t(i);
  }
  if (entries.size() >= 0x7fff) return -1;
  FontSpec wanted;
  wanted.face = face;
  wanted.pixel_height = font_pixel_height(points, resolution);
  wanted.weight = (font_flags & FF_BOLD) ? 700 : 400;
  wanted.italic = font_flags & FF_ITALIC;
  wanted.underline = font_flags & FF_UNDERLINE;
  wanted.strike_out = font_flags & FF_STRIKE;
  wanted.shift_jis = str_equal_nocase(charset_text, SHIFT_JIS_CHARSET);
  FontEntry entry;
  entry.key = std::move(key);
  entry.font = font_create(wanted);
  entry.metrics = font_metrics(entry.font);
  entries.push_back(std::move(entry));
  return int16_t(entries.size() - 1);
}

const FontEntry* font_cache_entry(int16_t index) {
  auto& entries = cache().entries;
  if (index < 0 || size_t(index) >= entries.size()) return nullptr;
  return &entries[size_t(index)];
}

int16_t font_for_element(Document* document, Element* element) {
  if (element->kind != EK_TEXT)
    return font_cache_find(FONT_SIZE_NORMAL, 0, document->base_size, document->charset, document->screen_dpi);
  if (element->data.run.font >= 0) return element->data.run.font;
  uint8_t flags = element->data.run.font_flags;
  if ((element->flags & EF_LINK) && prefs.anchor_underline) flags |= FF_UNDERLINE;
  element->data.run.font =
      font_cache_find(element->data.run.size, flags, document->base_size, document->charset, document->screen_dpi);
  return element->data.run.font;
}

int16_t font_default_monospace(uint8_t base_size, Atom charset, int32_t resolution) {
  return font_cache_find(FONT_SIZE_NORMAL, FF_MONOSPACE, base_size, charset, resolution);
}

int32_t font_cache_count() { return int32_t(cache().entries.size()); }

void font_cache_free() {
  auto& entries = cache().entries;
  for (auto& e : entries) font_free(e.font);
  entries.clear();
}
