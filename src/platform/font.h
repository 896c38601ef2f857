#pragma once
// Screen fonts and text metrics. Text is UTF-8 and is converted only
// inside; a character a font lacks is measured and drawn from the first
// fallback face that has it (DejaVu, then the CJK faces when installed).
#include <cstddef>
#include <cstdint>
#include <string>

struct PlatformFont;

struct FontSpec {
  std::string face;
  int32_t pixel_height = 16;  // character height in pixels (no internal leading)
  int32_t weight = 400;       // 400 normal, 700 bold
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  bool shift_jis = false;  // the document asked for the Japanese character set
};

struct FontMetrics {
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t height = 0;  // ascent + descent
  int32_t average_width = 0;
  int32_t external_leading = 0;
};

// Makes a font; never fails (the toolkit substitutes a face it has). Before
// the toolkit is started it gives a font with estimated metrics, so code
// that only counts pixels still works in tools without a display.
PlatformFont* font_create(const FontSpec& wanted);
void font_free(PlatformFont* font);
FontMetrics font_metrics(const PlatformFont* font);
// True for a font made before the toolkit was started (estimated metrics),
// and whether the toolkit can make real fonts now.
bool font_is_estimated(const PlatformFont* font);
// What the font was made from.
FontSpec font_spec_of(const PlatformFont* font);
bool fonts_available();
// Advance of one character in 1/unit pixels, as font_text_width counts it
// before rounding.
int32_t font_char_advance(const PlatformFont* font, char32_t c, int32_t unit);
// Width in pixels of `length` bytes of UTF-8 text, per character.
int32_t font_text_width(const PlatformFont* font, const char* text, size_t length);
// Vertical pixels per inch of the screen (96 when there is none).
int32_t screen_vertical_dpi();
