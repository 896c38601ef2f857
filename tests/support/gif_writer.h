#pragma once
// A small GIF writer for building test and benchmark files that read like
// the case they show: plain, interlaced, transparent, animated, or with
// hand-packed LZW codes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct GifColour {
  uint8_t red = 0, green = 0, blue = 0;
};

struct GifFrame {
  int left = 0, top = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height indices, top row first
  bool interlaced = false;
  std::vector<GifColour> local_table;  // empty: none (2 to 256 colours, a power of two)
  int transparent = -1;      // >= 0: a graphic control extension naming it comes first
  int min_code_size = 0;     // 0: from the colour count, at least 2
  int sub_block = 255;       // length of the image data sub-blocks
  // When not empty, written as the image data in place of the encoded
  // pixels (still cut into sub-blocks and terminated).
  std::vector<uint8_t> raw_data;
};

struct GifFile {
  std::string version = "89a";
  int screen_width = 0, screen_height = 0;  // 0: the first frame's size
  std::vector<GifColour> global_table;       // empty: none
  std::vector<GifFrame> frames;
  bool trailer = true;
};

std::vector<uint8_t> gif_encode(const GifFile& file);

// The LZW byte stream of `count` pixels (before it is cut into sub-blocks).
std::vector<uint8_t> gif_lzw_encode(const uint8_t* pixels, size_t count, int min_code_size);
// Codes packed least significant bit first, each pair being (code, width).
std::vector<uint8_t> gif_pack_codes(const std::vector<std::pair<int, int>>& codes);
// Appends data as sub-blocks of at most `sub_block` bytes and the terminator.
void gif_put_sub_blocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data, int sub_block);

// Colour tables: `count` greys from black to white, or a 6x6x6 cube
// followed by greys up to 256.
std::vector<GifColour> gif_grey_table(int count);
std::vector<GifColour> gif_cube_table();

// The pixels in the order an interlaced file stores its rows.
std::vector<uint8_t> gif_interlace(const std::vector<uint8_t>& pixels, int width, int height);
// Top-down indices turned into bottom-up rows padded to 4 bytes, as the
// decoder stores them; `fill` pads the rows.
std::vector<uint8_t> gif_bottom_up(const std::vector<uint8_t>& pixels, int width, int height,
                                   uint8_t fill = 0);
