#pragma once
// Screen fonts of pages, made on first use and shared by all documents for
// the whole run. A font is chosen by size index, font flags, base size,
// character set and resolution.
#include <cstdint>
#include <string>

#include "load/atom.h"
#include "platform/font.h"

struct Document;
struct Element;

struct FontEntry {
  std::string key;  // face ",%x,%d,%d,%s" flags, points, resolution, charset
  PlatformFont* font = nullptr;
  FontMetrics metrics;
};

// Point size for a size index (1-13, 0 or below counts as 1) with the font
// flags and base size.
int32_t font_points(int size, uint8_t font_flags, uint8_t base_size);
// Pixel height for points at a resolution, rounded as MulDiv rounds.
int32_t font_pixel_height(int32_t points, int32_t resolution);
// The cache index of the font, made when missing (-1 only when the cache
// is full, which a page cannot cause: the key space is small).
int16_t font_cache_find(int size, uint8_t font_flags, uint8_t base_size, Atom charset, int32_t resolution);
const FontEntry* font_cache_entry(int16_t index);
// The font of an element of a Document: text runs by their own size and
// flags (underlined in links when Anchor Underline is on), everything else
// size 3 with no flags. Text runs remember the index.
int16_t font_for_element(Document* document, Element* element);
// The default monospace font (size 3, monospace) of a Document's settings.
int16_t font_default_monospace(uint8_t base_size, Atom charset, int32_t resolution);
int32_t font_cache_count();
// Releases every font (shutdown).
void font_cache_free();
