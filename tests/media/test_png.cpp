// The PNG decoder: every colour type and depth comes out as the 8-bit
// colours and alpha the file means, whole files and files cut anywhere give
// the same pixels, interlaced files show their passes one after another,
// and broken or hostile files fail cleanly.
#include <gtest/gtest.h>

#include <random>

#include "media/png.h"
#include "support/png_writer.h"

namespace {

// The defaulted comparison covers all four channels, so ASSERT_EQ on two pixels also checks alpha.
struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// A file of one colour type and depth, and the colours it stands for.
struct Sample {
  // The picture holds the samples as the encoder wants them; truth holds one colour per pixel, row
  // by row, and alpha is the flag the decoder should report.
  PngPicture picture;
  std::vector<Rgba> truth;  // top row first
  bool alpha = false;
};

struct Kind {
  const char* name;
  int colour_type;
  int depth;
  // For palette kinds this gives every entry its own alpha; for grey and RGB kinds it makes one
  // colour fully transparent.
  bool key;  // a transparency chunk
};

// Appends one sample to a row. Samples of 16 bits go high byte first, and smaller ones are packed
// from the top bit down: at depth 2, x = 1 starts at bit 2 and is shifted by 4, so the value 3
// becomes 0x30. Packed samples must come in order from x = 0, and v must fit the depth.
void put_sample(std::vector<uint8_t>& row, int x, int depth, uint32_t v) {
  if (depth == 16) {
    row.push_back(uint8_t(v >> 8));
    row.push_back(uint8_t(v));
  } else if (depth == 8) {
    row.push_back(uint8_t(v));
  } else {
    size_t bit = size_t(x) * size_t(depth);
    // A new byte starts only when the sample falls past the last one: at depth 4, x = 2 begins at
    // bit 8 and opens the second byte.
    if (bit / 8 >= row.size()) row.push_back(0);
    row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
  }
}

// Writes the encoded rows and the expected colours side by side from the same formulas, so truth
// never passes through the encoder or the decoder.
Sample make_sample(const Kind& k, int width, int height, bool interlaced) {
  Sample s;
  PngPicture& p = s.picture;
  p.width = width;
  p.height = height;
  p.colour_type = k.colour_type;
  p.bit_depth = k.depth;
  p.interlaced = interlaced;
  // 16-bit samples also use 256 levels, because they are made by widening 8-bit values.
  uint32_t levels = k.depth == 16 ? 256 : (1u << k.depth);
  // Multiplying by 257 repeats the byte: 0x12 becomes 0x1212. Taking the high byte and scaling
  // 65535 down to 255 then give the same 8-bit answer.
  auto wide = [&](uint32_t v8) { return k.depth == 16 ? v8 * 257 : v8; };
  // Small depths are stretched over the full range: depth 2 gives 0, 85, 170 and 255, and depth 4
  // gives multiples of 17.
  auto eight = [&](uint32_t v) { return k.depth >= 8 ? uint8_t(v) : uint8_t(v * 255 / (levels - 1)); };
  if (k.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // The products wrap at 256. Since 37 is odd, even a palette of 256 entries has no two equal
    // reds, so a wrong index shows up as a wrong colour.
    for (uint32_t i = 0; i < levels; ++i) p.palette.push_back({uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 3)});
    if (k.key)
      for (uint32_t i = 0; i < levels; ++i) p.palette_alpha.push_back(uint8_t(i * 255 / (levels - 1)));
  }
  if (k.key) {
    p.has_key = true;
    // The key is stored at the sample's own depth, not as the 8-bit result: at depth 2 it is 1,
    // though that grey decodes to 85.
    p.key_grey = uint16_t(wide(k.depth >= 8 ? 5 : 1));
    p.key_red = uint16_t(wide(10));
    p.key_green = uint16_t(wide(20));
    p.key_blue = uint16_t(wide(30));
  }
  s.alpha = k.key || k.colour_type == PNG_COLOR_TYPE_RGB_ALPHA || k.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
  for (int y = 0; y < height; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
      uint32_t a = (uint32_t(x) * 29 + uint32_t(y) * 13) % 256;
      Rgba t{0, 0, 0, 255};
      switch (k.colour_type) {
        case PNG_COLOR_TYPE_GRAY: {
          uint32_t v = (uint32_t(x) * 3 + uint32_t(y) * 5) % levels;
          if (k.key && (x + y) % 4 == 0) v = k.depth >= 8 ? 5 : 1;
          put_sample(row, x, k.depth, wide(v));
          t.r = t.g = t.b = eight(v);
          // Tests the value, not the position, because the formula can reach the key by itself: at
          // depth 8, x = 0 and y = 1 give 5 although (x + y) % 4 is 1.
          if (k.key && v == (k.depth >= 8 ? 5u : 1u)) t.a = 0;
          break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
          uint32_t v = (uint32_t(x) * 7 + uint32_t(y)) % 256;
          put_sample(row, x, k.depth, wide(v));
          put_sample(row, x, k.depth, wide(a));
          t = {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)};
          break;
        }
        case PNG_COLOR_TYPE_PALETTE: {
          uint32_t i = (uint32_t(x) + uint32_t(y) * 3) % levels;
          put_sample(row, x, k.depth, i);
          t = {p.palette[i].red, p.palette[i].green, p.palette[i].blue, k.key ? p.palette_alpha[i] : uint8_t(255)};
          break;
        }
        // Handles RGB with and without alpha; the two differ only in the fourth sample.
        default: {
          uint32_t r = uint32_t(x * 9) % 256, g = uint32_t(y * 17) % 256, b = uint32_t(x + y) % 256;
          if (k.key && (x + y) % 4 == 0) r = 10, g = 20, b = 30;
          for (uint32_t v : {r, g, b}) put_sample(row, x, k.depth, wide(v));
          t = {uint8_t(r), uint8_t(g), uint8_t(b), 255};
          if (k.key && r == 10 && g == 20 && b == 30) t.a = 0;
          if (k.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
            put_sample(row, x, k.depth, wide(a));
            t.a = uint8_t(a);
          }
        }
      }
      s.truth.push_back(t);
    }
    // Brings the row to the length the picture calls for. Unused bits at its end are zero: 13
    // one-bit samples fill two bytes and leave three bits over.
    row.resize(png_row_bytes(p), 0);
    p.rows.insert(p.rows.end(), row.begin(), row.end());
  }
  return s;
}

// The decoded colour of (x, y): rows are stored bottom-up.
Rgba pixel(const std::vector<uint8_t>& pixels, int width, int height, bool alpha, int x, int y) {
  int channels = alpha ? 4 : 3;
  // Rows are padded to four bytes: 13 pixels take 40 bytes with three channels and 52 with four.
  size_t stride = (size_t(width) * size_t(channels) + 3) & ~size_t(3);
  const uint8_t* p = &pixels[size_t(height - 1 - y) * stride + size_t(x) * size_t(channels)];
  // Bytes are stored blue first. Without an alpha channel the pixel counts as opaque, so it can be
  // compared directly with truth.
  return Rgba{p[2], p[1], p[0], alpha ? p[3] : uint8_t(255)};
}

struct Streamed {
  int32_t state = PNG_START;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  bool alpha = false;
};

// Feeds a file in pieces and keeps what the decoder holds at the end. Cuts are offsets from the
// start of the file; those past the end are clamped, and repeated or backward ones feed nothing.
// For 250 bytes, cuts {100, 400} feed 100 bytes and then 150. With no cuts the file goes in as one
// piece.
Streamed stream(const std::vector<uint8_t>& file, const std::vector<size_t>& cuts) {
  Streamed s;
  PngDecoder d;
  png_decoder_init(d);
  size_t at = 0;
  for (size_t cut : cuts) {
    cut = std::min(cut, file.size());
    if (cut > at) png_decoder_feed(d, file.data() + at, cut - at);
    at = std::max(at, cut);
  }
  if (at < file.size()) png_decoder_feed(d, file.data() + at, file.size() - at);
  s.state = png_decoder_end(d);
  s.pixels = std::move(d.pixels);
  s.width = d.width;
  s.height = d.height;
  s.alpha = d.alpha;
  return s;
}

const Kind KINDS[] = {
    {"grey1", PNG_COLOR_TYPE_GRAY, 1, false},        {"grey2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4, false},        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},      {"grey8_key", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey2_key", PNG_COLOR_TYPE_GRAY, 2, true},     {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},  {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false},  {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"palette4_alpha", PNG_COLOR_TYPE_PALETTE, 4, true},
    {"palette8_alpha", PNG_COLOR_TYPE_PALETTE, 8, true},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},          {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
    {"rgb8_key", PNG_COLOR_TYPE_RGB, 8, true},       {"rgb16_key", PNG_COLOR_TYPE_RGB, 16, true},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},   {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
};

TEST(Png, EveryColourTypeAndDepthGivesTheColoursItMeans) {
  for (const Kind& k : KINDS)
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (interlaced ? " interlaced" : ""));
      // 13 wide: rows of odd length, sub-byte samples that end mid-byte.
      Sample s = make_sample(k, 13, 11, interlaced);
      std::vector<uint8_t> file = png_encode(s.picture);
      ASSERT_FALSE(file.empty());
      int w = 0, h = 0;
      bool alpha = false;
      std::vector<uint8_t> pixels = decode_png_buffer(file.data(), file.size(), w, h, alpha);
      ASSERT_EQ(w, 13);
      ASSERT_EQ(h, 11);
      EXPECT_EQ(alpha, s.alpha);
      int channels = alpha ? 4 : 3;
      // The buffer must hold exactly the padded rows: 40 x 11 = 440 bytes without alpha, 52 x 11 =
      // 572 with it.
      ASSERT_EQ(pixels.size(), ((size_t(w) * size_t(channels) + 3) & ~size_t(3)) * size_t(h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          Rgba want = s.truth[size_t(y) * size_t(w) + size_t(x)];
          Rgba got = pixel(pixels, w, h, alpha, x, y);
          ASSERT_EQ(got, want) << "at " << x << "," << y;
        }
    }
}

TEST(Png, FilesCutAnywhereGiveTheSamePixels) {
  for (bool interlaced : {false, true}) {
    PngPicture p = png_test_picture(70, 45, true, interlaced);
    p.compression = 1;
    std::vector<uint8_t> file = png_encode(p);
    Streamed whole = stream(file, {});
    ASSERT_EQ(whole.state, PNG_DONE);
    std::vector<size_t> every;
    // A cut at every offset feeds one byte per call, so each header, length and checksum is split
    // at every possible place.
    for (size_t i = 1; i < file.size(); ++i) every.push_back(i);
    Streamed bytes = stream(file, every);
    EXPECT_EQ(bytes.state, PNG_DONE);
    EXPECT_EQ(bytes.pixels, whole.pixels);
    // The fixed seed gives the same cuts on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> cuts;
      // Pieces are 1 to 300 bytes long. The last cut may lie past the end of the file, which
      // stream() clamps.
      for (size_t at = 0; at < file.size();) cuts.push_back(at += 1 + random() % 300);
      Streamed pieces = stream(file, cuts);
      EXPECT_EQ(pieces.state, PNG_DONE);
      ASSERT_EQ(pieces.pixels, whole.pixels);
    }
  }
  // Interlaced or not, the same picture.
  Streamed plain = stream(png_encode(png_test_picture(70, 45, true, false)), {});
  Streamed interlaced = stream(png_encode(png_test_picture(70, 45, true, true)), {});
  EXPECT_EQ(plain.pixels, interlaced.pixels);
}

TEST(Png, RowsArriveInOrderAndATruncatedFileKeepsThem) {
  PngPicture p = png_test_picture(40, 60, false);
  p.compression = 0;  // stored blocks: the bytes of each row arrive in file order
  std::vector<uint8_t> file = png_encode(p);
  PngDecoder d;
  png_decoder_init(d);
  int last = 0;
  bool grew = false;
  // Only the first half of the file is fed, in pieces of 64 bytes with a shorter last one if
  // needed.
  for (size_t at = 0; at < file.size() / 2; at += 64) {
    png_decoder_feed(d, file.data() + at, std::min<size_t>(64, file.size() / 2 - at));
    ASSERT_GE(d.rows_ready, last);
    // Records that some rows, but not all 60, were ready in between, so rows appear while the file
    // is still arriving.
    grew = grew || (d.rows_ready > 0 && d.rows_ready < 60);
    last = d.rows_ready;
    EXPECT_EQ(d.first_pass, 1);
  }
  EXPECT_TRUE(grew);
  // A file that stops in the middle ends in PNG_ROWS, neither done nor failed, and its finished
  // rows stay usable.
  EXPECT_EQ(png_decoder_end(d), PNG_ROWS);
  ASSERT_GT(d.rows_ready, 10);
  ASSERT_LT(d.rows_ready, 60);
  Streamed whole = stream(file, {});
  int stride = d.stride;
  // Row y from the top lies at index 59 - y, since the buffer is bottom-up. Only the rows reported
  // as ready are compared with the whole file.
  for (int y = 0; y < d.rows_ready; ++y)
    ASSERT_EQ(0, std::memcmp(&d.pixels[size_t(59 - y) * size_t(stride)], &whole.pixels[size_t(59 - y) * size_t(stride)],
                             size_t(stride)));
  // Rows never reached stay black.
  EXPECT_EQ(d.pixels[0], 0);
}

TEST(Png, InterlacedFilesShowTheFirstPassOverTheWholePicture) {
  PngPicture p = png_test_picture(32, 24, false, true);
  p.compression = 0;
  std::vector<uint8_t> file = png_encode(p);
  Streamed whole = stream(file, {});
  PngDecoder d;
  png_decoder_init(d);
  std::vector<int> passes;
  bool saw_first_pass_picture = false;
  // Feeding single bytes lets the loop look at the decoder after each one, so no pass can begin
  // and end unseen between two checks.
  for (size_t at = 0; at < file.size(); ++at) {
    png_decoder_feed(d, file.data() + at, 1);
    // Until rows begin there is no pass to record.
    if (d.state != PNG_ROWS && d.state != PNG_DONE) continue;
    if (passes.empty() || passes.back() != d.pass) passes.push_back(d.pass);
    // Pass 0 stores one pixel for each 8 x 8 block, here 4 x 3 pixels, yet all 24 rows count as
    // ready once it is complete. The picture is checked once, before later passes refine it; x =
    // 13 must then show the pixel at x = 8.
    if (d.pass == 0 && d.rows_ready == 24 && !saw_first_pass_picture) {
      saw_first_pass_picture = true;
      EXPECT_EQ(d.first_pass, 1);
      // Every pixel shows the first-pass pixel of its 8x8 block.
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
          ASSERT_EQ(pixel(d.pixels, 32, 24, false, x, y), pixel(whole.pixels, 32, 24, false, x / 8 * 8, y / 8 * 8))
              << x << "," << y;
    }
  }
  EXPECT_TRUE(saw_first_pass_picture);
  EXPECT_EQ(d.state, PNG_DONE);
  // All seven passes must appear in order, with none skipped and none visited twice.
  EXPECT_EQ(passes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d.first_pass, 0);
  EXPECT_EQ(d.pixels, whole.pixels);
}

// Takes the file by value, so the good file stays intact for the other cases.
std::vector<uint8_t> with_byte_flipped(std::vector<uint8_t> file, size_t at) {
  file[at] ^= 0x40;
  return file;
}

// Offset of the first byte of a chunk's data.
size_t chunk_data(const std::vector<uint8_t>& file, const char* type) {
  // Starts after the 8-byte signature and needs 8 more bytes to read a chunk's length and type.
  for (size_t at = 8; at + 8 <= file.size();) {
    size_t length = (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at + 8;
    // Besides its data a chunk has 12 bytes: length, type and checksum, 4 each. IHDR starts at 8
    // and holds 13 bytes of data, so the next chunk starts at 33.
    at += 12 + length;
  }
  // Zero means not found; it cannot be a real result, because the earliest data starts at 16.
  return 0;
}

TEST(Png, BrokenAndHostileFilesFailCleanly) {
  std::vector<uint8_t> good = png_encode(png_test_picture(30, 20, false));
  size_t idat = chunk_data(good, "IDAT");
  ASSERT_GT(idat, 0u);
  // The flag separates pictures refused for their size from broken data. Flipping a bit of header
  // byte 3 turns the width from 30 into 94, which is plausible in itself, so the checksum has to
  // catch it.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool out_of_memory;
  } cases[] = {
      {"not a png", std::vector<uint8_t>(good.begin() + 1, good.end()), false},
      {"empty", {}, false},
      {"signature only", png_signature(), false},
      {"bad header checksum", with_byte_flipped(good, chunk_data(good, "IHDR") + 3), false},
      {"bad data checksum", with_byte_flipped(good, idat + 20), false},
      {"100000 x 100000", png_claiming(100000, 100000, 64), true},
      {"a small file claiming 50000 x 50000", png_claiming(50000, 50000, 100 * 1024), true},
      {"zero width", png_claiming(0, 10, 64), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome must not depend on how the file is cut. With small pieces the decoder is also
    // fed further after it has failed, and must stay failed.
    for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20}) {
      PngDecoder d;
      png_decoder_init(d);
      // For the empty file this loop never runs, so ending a decoder that was only initialised
      // must also fail.
      for (size_t at = 0; at < c.file.size(); at += piece)
        png_decoder_feed(d, c.file.data() + at, std::min(piece, c.file.size() - at));
      EXPECT_EQ(png_decoder_end(d), PNG_FAILED);
      // A failed decoder keeps no pixels, unlike one whose file was merely cut short.
      EXPECT_TRUE(d.pixels.empty());
      EXPECT_EQ(d.out_of_memory, c.out_of_memory);
    }
  }
}

TEST(Png, BytesAfterTheEndAreIgnored) {
  std::vector<uint8_t> file = png_encode(png_test_picture(9, 9, true));
  Streamed whole = stream(file, {});
  // The added bytes form no valid chunk, so a decoder that kept parsing after the end would
  // stumble over them.
  file.insert(file.end(), 5000, 0xAB);
  Streamed trailing = stream(file, {100});
  EXPECT_EQ(trailing.state, PNG_DONE);
  EXPECT_EQ(trailing.pixels, whole.pixels);
}

}  // namespace
