#pragma once
// Small JPEG files made with libjpeg for tests and benchmarks: baseline or
// progressive, colour or greyscale, from a picture generated here. Header
// only, so benchmarks can use it without the test support library.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

struct JpegPicture {
  int width = 0, height = 0;
  bool greyscale = false;
  std::vector<uint8_t> samples;  // top row first, RGB or grey
};

// A picture with smooth gradients and a few hard edges, so every scan has
// something to carry.
inline JpegPicture jpeg_test_picture(int width, int height, bool greyscale) {
  JpegPicture p;
  p.width = width;
  p.height = height;
  p.greyscale = greyscale;
  int channels = greyscale ? 1 : 3;
  p.samples.resize(size_t(width) * size_t(height) * size_t(channels));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* s = &p.samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)];
      int r = x * 255 / (width > 1 ? width - 1 : 1);
      int g = y * 255 / (height > 1 ? height - 1 : 1);
      int b = ((x / 16 + y / 16) & 1) ? 220 : 30;
      if (greyscale) s[0] = uint8_t((r + g + b) / 3);
      else s[0] = uint8_t(r), s[1] = uint8_t(g), s[2] = uint8_t(b);
    }
  return p;
}

// A picture of one flat colour (easy to recognise in rendered pixels).
inline JpegPicture jpeg_flat_picture(int width, int height, uint8_t red, uint8_t green, uint8_t blue,
                                     bool greyscale = false) {
  JpegPicture p;
  p.width = width;
  p.height = height;
  p.greyscale = greyscale;
  int channels = greyscale ? 1 : 3;
  p.samples.resize(size_t(width) * size_t(height) * size_t(channels));
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    if (greyscale) p.samples[i] = red;
    else p.samples[3 * i] = red, p.samples[3 * i + 1] = green, p.samples[3 * i + 2] = blue;
  }
  return p;
}

// Encodes the picture; `extra_marker` bytes of an APP9 marker (at most
// 65533) are written after the header when asked for.
inline std::vector<uint8_t> jpeg_encode(const JpegPicture& p, bool progressive, int quality = 90,
                                        size_t extra_marker = 0) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = JDIMENSION(p.width);
  c.image_height = JDIMENSION(p.height);
  c.input_components = p.greyscale ? 1 : 3;
  c.in_color_space = p.greyscale ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (extra_marker) {
    std::vector<JOCTET> filler(extra_marker, 0x5A);
    jpeg_write_marker(&c, JPEG_APP0 + 9, filler.data(), unsigned(filler.size()));
  }
  int stride = p.width * c.input_components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&p.samples[size_t(c.next_scanline) * size_t(stride)]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + out_size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}
