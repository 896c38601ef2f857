#pragma once
// The colour cube shared by every picture on 8-bit displays, and the colour
// records that decoders hand to the display code. Nothing here touches the
// platform: the display depth is told to this module at start-up.
#include <cstdint>

// The cube: entry r * 36 + g * 6 + b (r, g, b = 0..5) has the colour
// (r * 51, g * 51, b * 51).
constexpr int CUBE_LEVELS = 6;
constexpr int CUBE_STEP = 51;
constexpr int CUBE_COLOURS = 216;
// Entries after the cube in the browser's palette: the page background
// (also what transparent pixels become) and the text colour.
constexpr int PALETTE_BACKGROUND_INDEX = 216;
constexpr int PALETTE_TEXT_INDEX = 217;
constexpr int BROWSER_PALETTE_SIZE = 218;

// The depth at which pictures are mapped into the cube.
constexpr int PALETTE_DISPLAY_DEPTH = 8;

// One colour of a bitmap's colour table, in the display's byte order.
struct RgbQuad {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
};

// One colour of a logical palette.
struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
};

// A picture's own colours as the display code reads them back; where the
// platform has no logical palettes this plain table is all there is.
struct LogicalPalette {
  int count = 0;
  PaletteEntry entries[256];
};

// Cube level (0..5) nearest to a channel value; values outside 0..255 are
// clamped, so dithering may pass its running sums.
constexpr int cube_level(int value) {
  int level = (value + 25) / CUBE_STEP;
  return level < 0 ? 0 : (level > CUBE_LEVELS - 1 ? CUBE_LEVELS - 1 : level);
}

// The cube entry nearest to (red, green, blue).
constexpr int cube_index(int red, int green, int blue) {
  return cube_level(red) * 36 + cube_level(green) * 6 + cube_level(blue);
}

// Bits per pixel of the display (24 until start-up says otherwise; tests set
// 8 or 4 to exercise the palette paths).
int display_depth();
void set_display_depth(int depth);
