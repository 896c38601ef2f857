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

// A lookup already answered, by the numbers it was asked with: every new
// text run asks, and formatting the key each time showed up in profiles of
// long pages.
struct Answered {
  int size;
  uint8_t font_flags, base_size;
  Atom charset;
  int32_t resolution;
  int16_t index;
};
// Far more than the sizes, flags and resolutions a run meets; a page that
// asks with more distinct numbers goes the long way for the rest.
constexpr size_t ANSWERED_MAX = 256;

struct FontCache {
  std::vector<FontEntry> entries;
  std::vector<Answered> answered;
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

namespace {

std::string_view face_or(const std::string& preference, const char* fallback) {
  return preference.empty() ? std::string_view(fallback) : std::string_view(preference);
}

std::string_view face_for(uint8_t font_flags) {
  if (font_flags & FF_MONOSPACE) return face_or(prefs.font_monospace, DEFAULT_MONOSPACE_FACE);
  if (font_flags & FF_HEADER) return face_or(prefs.font_header, DEFAULT_HEADER_FACE);
  return face_or(prefs.font_main, DEFAULT_MAIN_FACE);
}

// Made before the toolkit ran (a tool or test that builds pages first):
// the real font replaces the estimate once it can be had.
int16_t found(FontEntry& entry, size_t index) {
  if (font_is_estimated(entry.font) && fonts_available()) {
    FontSpec wanted = font_spec_of(entry.font);
    font_free(entry.font);
    entry.font = font_create(wanted);
    entry.metrics = font_metrics(entry.font);
  }
  return int16_t(index);
}

// The face preferences may change between pages (tests do), so an answer
// counts only while its entry is still of the face asked for now.
bool of_face(const FontEntry& entry, std::string_view face) {
  return entry.key.size() > face.size() && entry.key.compare(0, face.size(), face) == 0 &&
         entry.key[face.size()] == ',';
}

}  // namespace

int16_t font_cache_find(int size, uint8_t font_flags, uint8_t base_size, Atom charset, int32_t resolution) {
  std::string_view face = face_for(font_flags);
  FontCache& c = cache();
  auto& entries = c.entries;
  for (const Answered& a : c.answered)
    if (a.size == size && a.font_flags == font_flags && a.base_size == base_size && a.charset == charset &&
        a.resolution == resolution && of_face(entries[size_t(a.index)], face))
      return found(entries[size_t(a.index)], size_t(a.index));
  int32_t points = font_points(size, font_flags, base_size);
  const char* charset_text = atom_text(charset);
  std::string key =
      std::string(face) + str_format(",%x,%d,%d,%s", unsigned(font_flags), points, resolution, charset_text);
  auto remember = [&](size_t index) {
    if (c.answered.size() < ANSWERED_MAX)
      c.answered.push_back({size, font_flags, base_size, charset, resolution, int16_t(index)});
    return found(entries[index], index);
  };
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].key == key) return remember(i);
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
  if (c.answered.size() < ANSWERED_MAX)
    c.answered.push_back({size, font_flags, base_size, charset, resolution, int16_t(entries.size() - 1)});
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
  cache().answered.clear();
}
