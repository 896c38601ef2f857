/*
 * Builds GIF files in memory from a plain description of their frames. gif_encode writes the
 * header, the screen and the global table, then for each frame an optional transparency block, its
 * descriptor, an optional local table and the image data. Pixels pass through the interlace order
 * if asked for, then the LZW encoder, then the cut into sub-blocks; ready-made data skips the
 * first two steps. The same table size calculation serves the flags and the tables, so the two
 * agree.
 */
#include "support/gif_writer.h"

#include <algorithm>
#include <cstring>

namespace {

void put_u16(std::vector<uint8_t>& out, int value) {
  out.push_back(uint8_t(value & 255));
  out.push_back(uint8_t((value >> 8) & 255));
}

// Gives the size field of a colour table, where the table has 2 << bits entries. Five colours give
// 2, a table of 8; the cap of 7 stands for 256.
int table_bits(size_t count) {
  int bits = 0;
  while ((size_t(2) << bits) < count && bits < 7) ++bits;
  return bits;
}

// The format allows only powers of two, so the missing entries are written as black. Entries past
// 256 are left out.
void put_table(std::vector<uint8_t>& out, const std::vector<GifColour>& table) {
  size_t size = size_t(2) << table_bits(table.size());
  for (size_t i = 0; i < size; ++i) {
    GifColour c = i < table.size() ? table[i] : GifColour{};
    out.push_back(c.red);
    out.push_back(c.green);
    out.push_back(c.blue);
  }
}

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t buffer = 0;
  int count = 0;
  // New bits go above those still waiting. Codes 4, 1 and 5 of width 3 make 4 + 8 + 320 = 332:
  // byte 76 goes out and one bit, a 1, stays for the next code or the flush. Fewer than 8 bits
  // wait between calls, so a 12-bit code fits easily.
  void put(int code, int width) {
    buffer |= uint32_t(code) << count;
    count += width;
    while (count >= 8) {
      bytes.push_back(uint8_t(buffer & 255));
      buffer >>= 8;
      count -= 8;
    }
  }
  void flush() {
    if (count > 0) bytes.push_back(uint8_t(buffer & 255));
    buffer = 0;
    count = 0;
  }
};

}  // namespace

std::vector<uint8_t> gif_lzw_encode(const uint8_t* pixels, size_t count, int min_code_size) {
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  // Open-addressed table of (prefix, pixel) -> code.
  constexpr int SLOTS = 1 << 14;
  // Real keys are never negative, so -1 can mark a free slot.
  std::vector<int32_t> keys(SLOTS, -1);
  std::vector<int16_t> values(SLOTS, 0);
  BitWriter out;
  int code_size = min_code_size + 1;
  int next_code = clear + 2;
  out.put(clear, code_size);
  if (count == 0) {
    out.put(end, code_size);
    out.flush();
    return out.bytes;
  }
  int prefix = pixels[0] & (clear - 1);
  for (size_t i = 1; i < count; ++i) {
    int pixel = pixels[i] & (clear - 1);
    int32_t key = (prefix << 8) | pixel;
    // The shift leaves 14 bits, the number of slots. Fewer than 4096 codes are ever stored in the
    // 16384 slots, so the probe below finds a free one.
    uint32_t slot = (uint32_t(key) * 2654435761u) >> 18;
    bool found = false;
    while (keys[slot] != -1) {
      if (keys[slot] == key) {
        found = true;
        break;
      }
      slot = (slot + 1) & (SLOTS - 1);
    }
    if (found) {
      prefix = values[slot];
      continue;
    }
    out.put(prefix, code_size);
    if (next_code < 4096) {
      keys[slot] = key;
      values[slot] = int16_t(next_code);
      ++next_code;
      // The decoder is one entry behind, so the width grows only when next_code has passed the
      // power of two. With a minimum size of 2 the width starts at 3 and becomes 4 when next_code
      // reaches 9, not 8.
      if (next_code > (1 << code_size) && code_size < 12) ++code_size;
    } else {
      // All 4096 codes are in use. The clear code must still go out at the old width, because the
      // decoder resets its own width only after reading it.
      out.put(clear, code_size);
      std::fill(keys.begin(), keys.end(), -1);
      code_size = min_code_size + 1;
      next_code = clear + 2;
    }
    prefix = pixel;
  }
  out.put(prefix, code_size);
  // The decoder adds one more entry for this last code, which may widen it.
  if (next_code < 4096 && next_code + 1 > (1 << code_size) && code_size < 12) ++code_size;
  out.put(end, code_size);
  out.flush();
  return out.bytes;
}

std::vector<uint8_t> gif_pack_codes(const std::vector<std::pair<int, int>>& codes) {
  BitWriter out;
  for (auto [code, width] : codes) out.put(code, width);
  out.flush();
  return out.bytes;
}

void gif_put_sub_blocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data, int sub_block) {
  // A length must fit in one byte, and a length of 0 would end the image data early. With 255, 600
  // bytes become blocks of 255, 255 and 90.
  sub_block = std::clamp(sub_block, 1, 255);
  for (size_t at = 0; at < data.size(); at += size_t(sub_block)) {
    size_t n = std::min(size_t(sub_block), data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  out.push_back(0);
}

std::vector<uint8_t> gif_encode(const GifFile& file) {
  std::vector<uint8_t> out = {'G', 'I', 'F'};
  // The version takes exactly three bytes: a short one is filled with zeros and a long one is cut.
  for (int i = 0; i < 3; ++i) out.push_back(i < int(file.version.size()) ? uint8_t(file.version[i]) : 0);
  int screen_width = file.screen_width, screen_height = file.screen_height;
  if (!screen_width && !file.frames.empty()) screen_width = file.frames[0].width;
  if (!screen_height && !file.frames.empty()) screen_height = file.frames[0].height;
  put_u16(out, screen_width);
  put_u16(out, screen_height);
  uint8_t flags = 0;
  // 0x80 says that a table follows, 0x70 gives 8 bits per primary colour and the low three bits
  // give the table size. Four colours make 0xF1.
  if (!file.global_table.empty()) flags = uint8_t(0x80 | 0x70 | table_bits(file.global_table.size()));
  out.push_back(flags);
  out.push_back(0);  // background
  out.push_back(0);  // aspect
  if (!file.global_table.empty()) put_table(out, file.global_table);

  for (const GifFrame& frame : file.frames) {
    if (frame.transparent >= 0) {
      out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(frame.transparent), 0});
    }
    out.push_back(0x2C);
    put_u16(out, frame.left);
    put_u16(out, frame.top);
    put_u16(out, frame.width);
    put_u16(out, frame.height);
    uint8_t image_flags = frame.interlaced ? 0x40 : 0;
    if (!frame.local_table.empty()) image_flags |= uint8_t(0x80 | table_bits(frame.local_table.size()));
    out.push_back(image_flags);
    if (!frame.local_table.empty()) put_table(out, frame.local_table);
    size_t colours = !frame.local_table.empty() ? frame.local_table.size() : file.global_table.size();
    int min_code_size = frame.min_code_size;
    // 256 colours give 8. Two colours would give 1, which is raised to 2, the least the format
    // allows.
    if (min_code_size == 0) min_code_size = std::max(2, table_bits(colours) + 1);
    out.push_back(uint8_t(min_code_size));
    std::vector<uint8_t> data = frame.raw_data;
    if (data.empty()) {
      std::vector<uint8_t> order =
          frame.interlaced ? gif_interlace(frame.pixels, frame.width, frame.height) : frame.pixels;
      data = gif_lzw_encode(order.data(), order.size(), min_code_size);
    }
    gif_put_sub_blocks(out, data, frame.sub_block);
  }
  if (file.trailer) out.push_back(0x3B);
  return out;
}

std::vector<GifColour> gif_grey_table(int count) {
  // At least two entries keep the divisor below from being zero. Four greys come out as 0, 85, 170
  // and 255.
  std::vector<GifColour> table(size_t(std::max(count, 2)));
  for (size_t i = 0; i < table.size(); ++i) {
    uint8_t v = uint8_t(i * 255 / (table.size() - 1));
    table[i] = {v, v, v};
  }
  return table;
}

std::vector<GifColour> gif_cube_table() {
  std::vector<GifColour> table;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) table.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)});
  // The cube fills 216 entries, which leaves 40 greys from 8 to 242 in steps of 6.
  for (int i = 0; table.size() < 256; ++i) {
    uint8_t v = uint8_t(i * 6 + 8);
    table.push_back({v, v, v});
  }
  return table;
}

// Eight rows come out in the order 0, 4, 2, 6, 1, 3, 5, 7. The pixels must hold width * height
// entries, as whole rows are copied without a check.
std::vector<uint8_t> gif_interlace(const std::vector<uint8_t>& pixels, int width, int height) {
  std::vector<uint8_t> out;
  out.reserve(pixels.size());
  static const int starts[4] = {0, 4, 2, 1};
  static const int steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass])
      out.insert(out.end(), pixels.begin() + long(y) * width, pixels.begin() + long(y + 1) * width);
  return out;
}

std::vector<uint8_t> gif_bottom_up(const std::vector<uint8_t>& pixels, int width, int height,
                                   uint8_t fill) {
  // Rounds up to a multiple of 4: a width of 5 gives rows of 8 bytes, the last 3 holding the fill.
  int stride = (width + 3) & ~3;
  std::vector<uint8_t> out(size_t(stride) * size_t(height), fill);
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + size_t(height - y - 1) * size_t(stride), pixels.data() + size_t(y) * size_t(width),
                size_t(width));
  return out;
}
