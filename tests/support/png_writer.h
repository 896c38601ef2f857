#pragma once
// Small PNG files for tests and benchmarks: written with libpng from a
// picture given in the file's own sample layout (every colour type, bit
// depth, interlaced or not, palettes and transparency chunks), and hand-made
// chunk sequences for files that libpng would never write (hostile headers,
// bad checksums). Header only, so benchmarks can use it without the test
// support library.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

struct PngColour {
  uint8_t red = 0, green = 0, blue = 0;
};

struct PngPicture {
  int width = 0, height = 0;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  // Rows top first, each packed as the file stores it (16-bit samples
  // big-endian, sub-byte samples most significant bits first).
  std::vector<uint8_t> rows;
  std::vector<PngColour> palette;
  std::vector<uint8_t> palette_alpha;  // tRNS of a palette file
  bool has_key = false;                // tRNS of a grey or RGB file
  uint16_t key_red = 0, key_green = 0, key_blue = 0, key_grey = 0;
  int compression = 6;
};

inline size_t png_row_bytes(const PngPicture& p) {
  int channels = p.colour_type == PNG_COLOR_TYPE_RGB         ? 3
                 : p.colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                 : p.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                              : 1;
  return (size_t(p.width) * size_t(channels) * size_t(p.bit_depth) + 7) / 8;
}

inline std::vector<uint8_t> png_encode(const PngPicture& p) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp w, png_bytep data, size_t length) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(w));
        o->insert(o->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.bit_depth, p.colour_type,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, p.compression);
  if (!p.palette.empty()) {
    std::vector<png_color> colours;
    for (const PngColour& c : p.palette) colours.push_back(png_color{c.red, c.green, c.blue});
    png_set_PLTE(png, info, colours.data(), int(colours.size()));
  }
  if (!p.palette_alpha.empty()) {
    png_set_tRNS(png, info, p.palette_alpha.data(), int(p.palette_alpha.size()), nullptr);
  } else if (p.has_key) {
    png_color_16 key{};
    key.red = p.key_red;
    key.green = p.key_green;
    key.blue = p.key_blue;
    key.gray = p.key_grey;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  int passes = png_set_interlace_handling(png);
  size_t stride = png_row_bytes(p);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < p.height; ++y) png_write_row(png, &p.rows[size_t(y) * stride]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8-bit RGB or RGBA picture with gradients and hard edges.
inline PngPicture png_test_picture(int width, int height, bool alpha, bool interlaced = false) {
  PngPicture p;
  p.width = width;
  p.height = height;
  p.colour_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  p.interlaced = interlaced;
  int channels = alpha ? 4 : 3;
  p.rows.resize(size_t(width) * size_t(height) * size_t(channels));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* s = &p.rows[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)];
      s[0] = uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
      s[1] = uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
      s[2] = ((x / 16 + y / 16) & 1) ? 220 : 30;
      if (alpha) s[3] = uint8_t((x * 7 + y * 3) & 255);
    }
  return p;
}

// One chunk: length, type, data and its checksum.
inline void png_put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  auto put32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  };
  put32(uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(uint32_t(crc32(0, &out[start], uInt(out.size() - start))));
}

inline std::vector<uint8_t> png_signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

inline std::vector<uint8_t> png_header_chunk_data(uint32_t width, uint32_t height, int depth, int colour) {
  std::vector<uint8_t> d;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
  d.push_back(uint8_t(depth));
  d.push_back(uint8_t(colour));
  d.push_back(0);
  d.push_back(0);
  d.push_back(0);
  return d;
}

inline std::vector<uint8_t> png_deflate(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

// A file whose header claims width x height 8-bit RGB pixels, followed by
// `raw_bytes` of zero rows deflated into one data chunk.
inline std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height, size_t raw_bytes) {
  std::vector<uint8_t> out = png_signature();
  png_put_chunk(out, "IHDR", png_header_chunk_data(width, height, 8, PNG_COLOR_TYPE_RGB));
  png_put_chunk(out, "IDAT", png_deflate(std::vector<uint8_t>(raw_bytes, 0)));
  png_put_chunk(out, "IEND", {});
  return out;
}
