/*
 * Checks the GIF decoder against files built in memory, most of them by gif_encode. A test
 * describes a GifFile, encodes it, and decodes it either in one call through decode_gif_buffer or
 * piece by piece through GifDecoder::run; the two ways must agree. Expected pixels come from the
 * frame's own top-down rows, turned by gif_bottom_up into the stored layout of bottom row first
 * with rows padded to four bytes. Output also depends on the global prefs and display depth, so
 * the fixture sets both before each test, and a reference picture must be decoded under the same
 * settings as the one compared with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/prefs.h"
#include "media/gif.h"
#include "media/palette.h"
#include "resources/string_ids.h"
#include "resources/strings.h"
#include "support/gif_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Common result for both decoding routes, so tests can compare them field by field. A transparent
// value of -1 means that the image has no transparent index.
struct Decoded {
  int32_t state = GIF_START;
  int width = 0, height = 0, stride = 0, transparent = -1;
  Bytes pixels;
  RgbQuad table[256];
};

// Feeds `file` to a new decoder, cut at the given offsets, then ends it.
Decoded decode_split(const Bytes& file, const std::vector<size_t>& cuts) {
  auto decoder = std::make_unique<GifDecoder>();
  Decoded out;
  // The decoder writes colours straight into the result through this pointer, so `out` has to stay
  // in place while run() is being called.
  decoder->out_table = out.table;
  decoder->state = GIF_START;
  GifInput empty;
  // The first run, with no input, just moves the decoder from GIF_START to GIF_SIGNATURE. Every
  // test that drives a decoder by hand does this step too.
  EXPECT_EQ(decoder->run(empty), GIF_SIGNATURE);
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  // The file size is added as the last cut, so the tail is fed as well. With no cuts the file goes
  // in as one piece.
  ends.push_back(file.size());
  for (size_t end : ends) {
    end = std::min(end, file.size());
    // Repeated or backward cuts would make an empty piece and are passed over; cuts beyond the
    // file were clamped to its size above.
    if (end <= at) continue;
    GifInput piece{file.data() + at, end - at, 0, false};
    decoder->run(piece);
    at = end;
  }
  if (decoder->state != GIF_DONE) {
    // Tells the decoder that no more data will come. A file cut inside the image data stays in
    // GIF_IMAGE_DATA after this, which the truncation tests rely on.
    GifInput last{nullptr, 0, 0, true};
    decoder->run(last);
  }
  out.state = decoder->state;
  out.width = decoder->width;
  out.height = decoder->height;
  out.stride = decoder->stride;
  out.transparent = decoder->transparent;
  out.pixels = decoder->pixels;
  return out;
}

Decoded decode_in_pieces(const Bytes& file, size_t piece) {
  // A 20-byte file in pieces of 7 gets the cuts 7 and 14, and decode_split adds 20. `piece` must
  // not be 0, or the loop would not advance.
  std::vector<size_t> cuts;
  for (size_t at = piece; at < file.size(); at += piece) cuts.push_back(at);
  return decode_split(file, cuts);
}

Decoded decode_whole(const Bytes& file) {
  Decoded out;
  out.pixels = decode_gif_buffer(file.data(), file.size(), out.width, out.height, out.table, out.transparent);
  // This state is derived from whether pixels came back, so a truncated image that kept some rows
  // also counts as GIF_DONE here. Tests that care about the decoder's real final state use
  // decode_split or decode_in_pieces.
  out.state = out.pixels.empty() ? GIF_FAILED : GIF_DONE;
  // Worked out, not read from the decoder: the width is rounded up to a multiple of 4, so 13 gives
  // 16 and 37 gives 40.
  out.stride = (out.width + 3) & ~3;
  return out;
}

Bytes pattern(int width, int height, int colours, unsigned seed = 1) {
  // Runs of colour with some noise, like a drawing with dithered areas.
  std::mt19937 random(seed);
  // The same seed gives the same picture on each run. Without noise, x = 15, y = 10 and 16 colours
  // give 2 + 2 * 3 = 8; about one pixel in five is replaced by a random index. `colours` may be at
  // most 256, since indexes are stored in a byte.
  Bytes pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int v = ((x / 7) + (y / 5) * 3) % colours;
      if (random() % 5 == 0) v = int(random() % unsigned(colours));
      pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(v);
    }
  return pixels;
}

GifFile one_frame(int width, int height, int colours, bool interlaced = false) {
  GifFile file;
  file.global_table = gif_grey_table(colours);
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels = pattern(width, height, colours);
  frame.interlaced = interlaced;
  file.frames.push_back(frame);
  return file;
}

// An LZW stream that sends every pixel as a literal after its own clear
// code, so a test can cut it after an exact number of pixels.
Bytes literal_codes(const Bytes& pixels, size_t count, int min_code_size, bool with_end) {
  std::vector<std::pair<int, int>> codes;
  // For a code size of 4 the clear code is 16, the end code 17, and codes are 5 bits wide.
  // Clearing before each pixel keeps the table from growing, so the width never changes. Pixels
  // must be below the clear code and `count` no larger than the pixel list.
  int clear = 1 << min_code_size;
  for (size_t i = 0; i < count; ++i) {
    codes.push_back({clear, min_code_size + 1});
    codes.push_back({pixels[i], min_code_size + 1});
  }
  if (with_end) codes.push_back({clear + 1, min_code_size + 1});
  return gif_pack_codes(codes);
}

// Offset of the first byte after the image data of frame `index`.
size_t image_data_end(const Bytes& file, int index) {
  // The signature takes 6 bytes and the screen descriptor 7. This walk has no bounds checks inside
  // a block, so it needs a complete, well-formed file such as gif_encode makes.
  size_t at = 13;
  // The low three bits hold n for a table of 2 << n colours of three bytes each: n = 1 means 4
  // colours and 12 bytes, the "13 + 12" used by later tests.
  if (file[10] & 0x80) at += 3u * (2u << (file[10] & 7));
  int seen = 0;
  while (at < file.size()) {
    uint8_t b = file[at++];
    // Extension: skip the label, then each sub-block by its length byte plus one, then the zero
    // length that ends the chain.
    if (b == 0x21) {
      ++at;
      while (file[at]) at += file[at] + 1u;
      ++at;
    } else if (b == 0x2C) {
      // Nine descriptor bytes follow the separator and the last holds the flags. After an optional
      // local table comes the code size byte, then sub-blocks as in an extension.
      uint8_t flags = file[at + 8];
      at += 9;
      if (flags & 0x80) at += 3u * (2u << (flags & 7));
      ++at;
      while (file[at]) at += file[at] + 1u;
      ++at;
      if (seen++ == index) return at;
    } else {
      // The trailer or an unknown byte ends the walk. If the frame asked for was not reached, the
      // file size is returned.
      break;
    }
  }
  return file.size();
}

class GifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // prefs is global and several tests change it in mid-run, so the whole structure is put back
    // afterwards, also when an assertion ends the test early.
    saved_ = prefs;
    prefs.dither_colors = false;
    prefs.progressive_images = true;
    set_display_depth(24);
  }
  void TearDown() override {
    prefs = saved_;
    set_display_depth(24);
  }
  Prefs saved_;
};

TEST_F(GifTest, PlainImageGivesBottomUpPaddedRowsAndColours) {
  GifFile file = one_frame(13, 6, 16);
  // Three different values, so that swapped colour channels would show.
  file.global_table[3] = {10, 20, 30};
  Decoded got = decode_whole(gif_encode(file));
  ASSERT_EQ(got.state, GIF_DONE);
  EXPECT_EQ(got.width, 13);
  EXPECT_EQ(got.height, 6);
  // 13 pixels are padded to 16 bytes per row.
  EXPECT_EQ(got.stride, 16);
  EXPECT_EQ(got.transparent, -1);
  EXPECT_EQ(got.pixels, gif_bottom_up(file.frames[0].pixels, 13, 6));
  EXPECT_EQ(got.table[3].red, 10);
  EXPECT_EQ(got.table[3].green, 20);
  EXPECT_EQ(got.table[3].blue, 30);
  EXPECT_EQ(got.table[3].reserved, 0);
  // Entries past the file's 16 colours are zero.
  EXPECT_EQ(got.table[200].red + got.table[200].green + got.table[200].blue, 0);
}

TEST_F(GifTest, SignatureAndVersion) {
  struct Case {
    const char* signature;
    bool accepted;
  } cases[] = {{"GIF87a", true}, {"GIF89a", true}, {"GIF88a", false}, {"GIF89b", false},
               {"GIX89a", false}, {"gif89a", false}};
  for (const Case& c : cases) {
    Bytes bytes = gif_encode(one_frame(4, 4, 4));
    // Overwrites just the six signature bytes; the rest of the file stays valid, so the signature
    // alone decides the outcome.
    std::memcpy(bytes.data(), c.signature, 6);
    auto decoder = std::make_unique<GifDecoder>();
    GifInput empty;
    ASSERT_EQ(decoder->run(empty), GIF_SIGNATURE);
    GifInput head{bytes.data(), 6, 0, false};
    // The verdict must come with the sixth byte, before any of the screen descriptor has arrived.
    EXPECT_EQ(decoder->run(head) == GIF_FAILED, !c.accepted) << c.signature;
    EXPECT_EQ(decode_whole(bytes).state == GIF_DONE, c.accepted) << c.signature;
  }
}

TEST_F(GifTest, AnySplitGivesTheSamePixels) {
  struct Case {
    const char* name;
    GifFile file;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", one_frame(37, 23, 16)});
  cases.push_back({"interlaced", one_frame(37, 23, 16, true)});
  GifFile wide = one_frame(300, 40, 256);
  wide.frames[0].sub_block = 1;  // 12-bit codes spread over one-byte sub-blocks
  cases.push_back({"one-byte sub-blocks", wide});
  GifFile local = one_frame(20, 9, 4);
  // The frame's own table has to win over the global one, and the transparent index is carried
  // through every split as well.
  local.frames[0].local_table = gif_cube_table();
  local.frames[0].transparent = 2;
  cases.push_back({"local table and transparency", local});
  // The cases run under all four mixes of dithering and depth. The reference is decoded anew
  // inside the loop, because its pixels depend on both settings.
  for (bool dither : {false, true}) {
    for (int depth : {24, 8}) {
      prefs.dither_colors = dither;
      set_display_depth(depth);
      for (const Case& c : cases) {
        Bytes bytes = gif_encode(c.file);
        Decoded whole = decode_whole(bytes);
        ASSERT_EQ(whole.state, GIF_DONE) << c.name;
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), size_t(4096)}) {
          Decoded split = decode_in_pieces(bytes, piece);
          EXPECT_EQ(split.state, GIF_DONE) << c.name << " piece " << piece;
          EXPECT_EQ(split.pixels, whole.pixels) << c.name << " piece " << piece << " depth " << depth
                                                << " dither " << dither;
        }
        // At 24 bits the buffer holds the file's own indexes whether dithering is on or off, so it
        // can be checked against the source frame. At 8 bits the indexes are mapped, and here only
        // the split and whole results are compared.
        if (depth == 24) {
          const GifFrame& f = c.file.frames[0];
          EXPECT_EQ(whole.pixels, gif_bottom_up(f.pixels, f.width, f.height)) << c.name;
        }
      }
    }
  }
}

TEST_F(GifTest, SplitAtEveryOffsetOfASmallFile) {
  Bytes bytes = gif_encode(one_frame(9, 7, 8, true));
  Decoded whole = decode_whole(bytes);
  // Starts at 1 and stops before the size, so both pieces hold at least one byte. Between them the
  // cuts fall inside each header field, the colour table, the sub-blocks and the trailer.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    Decoded split = decode_split(bytes, {cut});
    ASSERT_EQ(split.state, GIF_DONE) << cut;
    ASSERT_EQ(split.pixels, whole.pixels) << cut;
  }
}

TEST_F(GifTest, TransparentIndexPrefillsTheBuffer) {
  GifFile file = one_frame(8, 8, 16);
  file.frames[0].transparent = 5;
  Bytes bytes = gif_encode(file);
  Decoded got = decode_whole(bytes);
  ASSERT_EQ(got.state, GIF_DONE);
  EXPECT_EQ(got.transparent, 5);

  // Cut inside the image data: what was not decoded keeps the fill value.
  GifFrame& frame = file.frames[0];
  // Twenty pixels are two full rows of 8 and four pixels of the third. The stream has no end code,
  // so decoding simply runs out of data.
  frame.raw_data = literal_codes(frame.pixels, 20, 4, false);
  Decoded cut = decode_whole(gif_encode(file));
  ASSERT_FALSE(cut.pixels.empty());
  Bytes expected(frame.pixels.begin(), frame.pixels.begin() + 20);
  // The remaining 44 pixels must hold the transparent index 5, not 0, so that the missing part
  // shows the background.
  expected.resize(64, 5);
  EXPECT_EQ(cut.pixels, gif_bottom_up(expected, 8, 8, 5));
}

TEST_F(GifTest, GraphicControlWithoutTheFlagOrAfterTheImageIsIgnored) {
  GifFile file = one_frame(4, 4, 4);
  Bytes bytes = gif_encode(file);
  // A graphic control extension with the transparency flag clear, before
  // the image descriptor.
  size_t descriptor = 13 + 12;
  // Introducer, label, length 4, flags 0, two delay bytes, index 3 and the terminator. As the flag
  // bit is clear, index 3 must not be reported and the result stays -1.
  Bytes gce = {0x21, 0xF9, 4, 0, 0, 0, 3, 0};
  bytes.insert(bytes.begin() + long(descriptor), gce.begin(), gce.end());
  EXPECT_EQ(decode_whole(bytes).transparent, -1);

  GifFile two = one_frame(4, 4, 4);
  GifFrame second = two.frames[0];
  // This control block stands after the first image, which by then is complete, so it can't affect
  // the result.
  second.transparent = 1;
  two.frames.push_back(second);
  EXPECT_EQ(decode_whole(gif_encode(two)).transparent, -1);
}

TEST_F(GifTest, AnimationGivesTheFirstFrameAsSoonAsItIsComplete) {
  GifFile file = one_frame(10, 6, 16);
  for (unsigned seed : {7u, 9u}) {
    GifFrame frame = file.frames[0];
    frame.pixels = pattern(10, 6, 16, seed);
    file.frames.push_back(frame);
  }
  Bytes bytes = gif_encode(file);
  Decoded whole = decode_whole(bytes);
  EXPECT_EQ(whole.pixels, gif_bottom_up(file.frames[0].pixels, 10, 6));

  auto decoder = std::make_unique<GifDecoder>();
  GifInput empty;
  decoder->run(empty);
  // The piece ends right after the first frame's data and isn't marked as the last, so GIF_DONE
  // has to come from the image itself and not from the end of input.
  size_t first_end = image_data_end(bytes, 0);
  GifInput piece{bytes.data(), first_end, 0, false};
  EXPECT_EQ(decoder->run(piece), GIF_DONE);
  EXPECT_EQ(decoder->progress_row, 6);
  // The rest of the file is never looked at.
  GifInput rest{bytes.data() + first_end, bytes.size() - first_end, 0, false};
  EXPECT_EQ(decoder->run(rest), GIF_DONE);
  // A finished decoder must leave the input position alone even when offered more bytes.
  EXPECT_EQ(rest.position, 0u);
}

TEST_F(GifTest, InterlacedFirstPassIsCopiedDownWhenProgressive) {
  GifFile file;
  file.global_table = gif_grey_table(16);
  GifFrame frame;
  frame.width = 3;
  frame.height = 10;
  frame.interlaced = true;
  // Row y is filled with y + 1, so a copied row can be told by its value: row 0 holds 1 and row 8
  // holds 9. Zero marks rows never written.
  for (int y = 0; y < 10; ++y) frame.pixels.insert(frame.pixels.end(), 3, uint8_t(y + 1));
  // Pass 0 holds rows 0 and 8: six pixels, then the file ends.
  Bytes order = gif_interlace(frame.pixels, 3, 10);
  frame.raw_data = literal_codes(order, 6, 4, false);
  file.frames.push_back(frame);
  Bytes bytes = gif_encode(file);

  auto decoder = std::make_unique<GifDecoder>();
  GifInput empty;
  decoder->run(empty);
  GifInput all{bytes.data(), bytes.size(), 0, false};
  // The input isn't marked as ended, so the decoder waits for more. All ten rows must be filled
  // already, for this is what a viewer would draw during loading.
  EXPECT_EQ(decoder->run(all), GIF_IMAGE_DATA);
  EXPECT_EQ(decoder->progress_pass, 0);
  EXPECT_EQ(decoder->progress_row, 9);
  EXPECT_EQ(decoder->first_pass, 0);
  Bytes expected;
  // Row 0 is repeated over rows 0 to 7 and row 8 over row 9, the next row the pass would have
  // reached being beyond the image.
  for (int y = 0; y < 10; ++y) expected.insert(expected.end(), 3, uint8_t(y < 8 ? 1 : 9));
  EXPECT_EQ(decoder->pixels, gif_bottom_up(expected, 3, 10));

  prefs.progressive_images = false;
  Decoded plain = decode_whole(bytes);
  Bytes untouched(30, 0);
  // Without progressive display just the decoded rows are written: row 0 at offset 0 and row 8 at
  // offset 8 * 3 = 24. The others keep 0.
  std::fill(untouched.begin(), untouched.begin() + 3, 1);
  std::fill(untouched.begin() + 24, untouched.begin() + 27, 9);
  EXPECT_EQ(plain.pixels, gif_bottom_up(untouched, 3, 10));
}

TEST_F(GifTest, InterlacedPassesOfShortImages) {
  // Heights where some passes have no rows at all.
  for (int height : {1, 2, 3, 4, 5, 8, 9}) {
    GifFile file = one_frame(5, height, 16, true);
    Decoded got = decode_in_pieces(gif_encode(file), 1);
    ASSERT_EQ(got.state, GIF_DONE) << height;
    EXPECT_EQ(got.pixels, gif_bottom_up(file.frames[0].pixels, 5, height)) << height;
  }
}

TEST_F(GifTest, StrayBytesBetweenBlocksAreSkipped) {
  GifFile file = one_frame(6, 5, 4);
  Bytes bytes = gif_encode(file);
  size_t descriptor = 13 + 12;
  // None of these is a block start (0x21, 0x2C) or the trailer (0x3B); 0x3A lies right beside the
  // trailer value. They are put between the colour table and the image descriptor.
  Bytes stray = {0x00, 0x7F, 0xFF, 0x3A};
  bytes.insert(bytes.begin() + long(descriptor), stray.begin(), stray.end());
  Decoded got = decode_in_pieces(bytes, 1);
  ASSERT_EQ(got.state, GIF_DONE);
  EXPECT_EQ(got.pixels, gif_bottom_up(file.frames[0].pixels, 6, 5));
}

TEST_F(GifTest, TruncatedFileKeepsTheRowsDecoded) {
  GifFile file = one_frame(40, 30, 16);
  Bytes bytes = gif_encode(file);
  Decoded full = decode_whole(bytes);
  size_t data_end = image_data_end(bytes, 0);
  // Takes off the last 60 bytes of the image data, its terminator included. The cut lies inside
  // the compressed stream, so decoding has begun but can't finish.
  Bytes cut(bytes.begin(), bytes.begin() + long(data_end - 60));
  Decoded got = decode_in_pieces(cut, 5);
  EXPECT_EQ(got.state, GIF_IMAGE_DATA);
  Decoded whole = decode_whole(cut);
  ASSERT_FALSE(whole.pixels.empty());
  EXPECT_EQ(whole.pixels, got.pixels);
  // The top rows (stored last) are there, the bottom row is still zero.
  size_t row = size_t(full.stride);
  // Rows are stored bottom first, so the top ten rows of the picture are the last 10 * 40 bytes of
  // the buffer, and its first 40 bytes are the bottom row.
  EXPECT_TRUE(std::equal(full.pixels.end() - long(row * 10), full.pixels.end(), got.pixels.end() - long(row * 10)));
  EXPECT_TRUE(std::all_of(got.pixels.begin(), got.pixels.begin() + long(row), [](uint8_t v) { return v == 0; }));
}

TEST_F(GifTest, FilesThatEndBeforeTheImageFail) {
  GifFile file = one_frame(6, 5, 4);
  Bytes bytes = gif_encode(file);
  size_t data_start = 13 + 12 + 10;  // header, table, descriptor, code size
  // These lengths end in the signature, after it, in the screen descriptor, before the colour
  // table, inside the table, inside the image descriptor, and one byte short of its end. No pixel
  // buffer may come back for any of them.
  for (size_t length : {size_t(3), size_t(6), size_t(10), size_t(13), size_t(20), size_t(30), data_start - 1}) {
    Bytes cut(bytes.begin(), bytes.begin() + long(length));
    EXPECT_NE(decode_split(cut, {}).state, GIF_IMAGE_DATA) << length;
    EXPECT_TRUE(decode_whole(cut).pixels.empty()) << length;
  }
  // A trailer before any image is a failure.
  Bytes header_only(bytes.begin(), bytes.begin() + 25);
  header_only.push_back(0x3B);
  EXPECT_EQ(decode_split(header_only, {}).state, GIF_FAILED);
}

TEST_F(GifTest, EightBitDisplayMapsIntoTheCube) {
  set_display_depth(8);
  GifFile file;
  // Black, white and pure red are exact cube colours. The fourth lies close to rounding limits:
  // with levels 51 apart, 26 is just nearer to 1 than 0, 76 nearer to 1 than 2, and 128 nearer to
  // 3 than 2.
  file.global_table = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {26, 76, 128}};
  GifFrame frame;
  frame.width = 4;
  frame.height = 1;
  frame.pixels = {0, 1, 2, 3};
  frame.transparent = 0;
  file.frames.push_back(frame);
  Decoded got = decode_whole(gif_encode(file));
  ASSERT_EQ(got.state, GIF_DONE);
  // (26, 76, 128) -> levels (1, 1, 3)
  EXPECT_EQ(got.pixels, (Bytes{216, 215, 180, 1 * 36 + 1 * 6 + 3}));
  // The colour table still holds the file's colours.
  EXPECT_EQ(got.table[1].red, 255);
}

TEST_F(GifTest, CutImageOnEightBitDisplayLeavesOnlyCubeEntries) {
  set_display_depth(8);
  GifFile file;
  file.global_table = gif_cube_table();
  // 250 lies past the 216 cube entries, so an index left unmapped is visible in the result. Its
  // colour is black, which maps to 0.
  file.global_table[250] = {0, 0, 0};
  GifFrame frame;
  frame.width = 8;
  frame.height = 4;
  frame.pixels.assign(32, 250);
  // Stops after 12 of 32 pixels, that is one row of 8 and half of the next, so that both decoded
  // and untouched pixels need mapping.
  frame.raw_data = literal_codes(frame.pixels, 12, 8, false);
  file.frames.push_back(frame);
  for (bool dither : {false, true}) {
    prefs.dither_colors = dither;
    // Without transparency the untouched part is black, the decoded part
    // black from the table; no file index (250) may be left over.
    Decoded got = decode_whole(gif_encode(file));
    ASSERT_EQ(got.pixels.size(), 32u) << dither;
    EXPECT_EQ(got.pixels, Bytes(32, 0)) << dither;
    EXPECT_EQ(decode_in_pieces(gif_encode(file), 1).pixels, got.pixels) << dither;
  }
  // With a transparent index, what was never decoded is transparent.
  prefs.dither_colors = false;
  file.frames[0].transparent = 5;
  Decoded got = decode_whole(gif_encode(file));
  // The decoded pixels are still black and become 0; the other 20 take the background index
  // instead of the file's transparent index 5.
  Bytes expected(32, PALETTE_BACKGROUND_INDEX);
  std::fill(expected.begin(), expected.begin() + 12, 0);
  EXPECT_EQ(got.pixels, gif_bottom_up(expected, 8, 4, PALETTE_BACKGROUND_INDEX));
}

TEST_F(GifTest, DitheringUsesCubeColoursOnly) {
  set_display_depth(8);
  prefs.dither_colors = true;
  GifFile file;
  // The first colour is 2, 3 and 4 times 51, so it has no error to spread. The second lies between
  // levels in each channel and has to be dithered.
  file.global_table = {{102, 153, 204}, {128, 128, 128}, {0, 0, 0}, {9, 9, 9}};
  GifFrame frame;
  frame.width = 64;
  frame.height = 16;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) frame.pixels.push_back(uint8_t(x < 32 ? 0 : (x == 40 ? 2 : 1)));
  frame.transparent = 2;
  for (bool interlaced : {false, true}) {
    frame.interlaced = interlaced;
    file.frames = {frame};
    Decoded got = decode_whole(gif_encode(file));
    ASSERT_EQ(got.state, GIF_DONE);
    long grey_sum = 0;
    int grey_count = 0;
    for (int y = 0; y < 16; ++y) {
      // The width 64 needs no padding, so a row is 64 bytes, and 15 - y finds picture row y in the
      // bottom-up buffer.
      const uint8_t* row = got.pixels.data() + size_t(15 - y) * 64;
      for (int x = 0; x < 64; ++x) {
        if (x < 32) {
          // An exact cube colour stays exact: levels (2, 3, 4).
          EXPECT_EQ(row[x], 2 * 36 + 3 * 6 + 4) << x << "," << y;
        } else if (x == 40) {
          EXPECT_EQ(row[x], PALETTE_BACKGROUND_INDEX);
        } else {
          ASSERT_LT(row[x], CUBE_COLOURS);
          // Dividing by 36 gives the red level, and 51 is the step between levels. Red is enough,
          // as the source is grey. Levels 2 and 3 are 102 and 153, so about half of the pixels
          // must take each for a mean near 128.
          grey_sum += (row[x] / 36) * 51;
          ++grey_count;
        }
      }
    }
    // Mid grey is drawn as a mix of the two nearest levels averaging near 128.
    double mean = double(grey_sum) / grey_count;
    EXPECT_NEAR(mean, 128.0, 6.0) << interlaced;
  }
}

TEST_F(GifTest, CodesPastTheTableStopTheImage) {
  GifFile file;
  file.global_table = gif_grey_table(4);
  GifFrame frame;
  frame.width = 4;
  frame.height = 2;
  frame.pixels.assign(8, 0);
  // clear, 1, 2, 3, 1, then code 14 while the next free code is 9.
  frame.raw_data = gif_pack_codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {14, 4}, {1, 4}, {5, 4}});
  file.frames.push_back(frame);
  Bytes bytes = gif_encode(file);
  Decoded got = decode_whole(bytes);
  ASSERT_FALSE(got.pixels.empty());
  EXPECT_EQ(got.pixels, gif_bottom_up({1, 2, 3, 1, 0, 0, 0, 0}, 4, 2));
  // A bad code is not GIF_FAILED: the decoder stays in the image data state, so the picture so far
  // can be shown.
  EXPECT_EQ(decode_split(bytes, {}).state, GIF_IMAGE_DATA);

  // Straight after a clear only a pixel value is allowed.
  frame.raw_data = gif_pack_codes({{4, 3}, {7, 3}, {1, 3}});
  file.frames = {frame};
  got = decode_whole(gif_encode(file));
  EXPECT_EQ(got.pixels, gif_bottom_up(Bytes(8, 0), 4, 2));
}

TEST_F(GifTest, KwKwKCodeAndEarlyEndCode) {
  GifFile file;
  file.global_table = gif_grey_table(4);
  GifFrame frame;
  frame.width = 5;
  frame.height = 2;
  frame.pixels.assign(10, 0);
  // clear, 2, then 6 (= the code being defined: "2 2"), then 6 again, then end.
  frame.raw_data = gif_pack_codes({{4, 3}, {2, 3}, {6, 3}, {6, 3}, {5, 4}});
  file.frames.push_back(frame);
  Decoded got = decode_whole(gif_encode(file));
  EXPECT_EQ(got.pixels, gif_bottom_up({2, 2, 2, 2, 2, 0, 0, 0, 0, 0}, 5, 2));
}

TEST_F(GifTest, CodeSizesTooLargeFail) {
  // LZW codes in a GIF may have at most 12 bits and start one bit wider than the code size, so 11
  // is the largest that fits.
  for (int size : {12, 13, 200, 255}) {
    GifFile file = one_frame(4, 4, 4);
    file.frames[0].min_code_size = size;
    file.frames[0].raw_data = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decode_split(gif_encode(file), {}).state, GIF_FAILED) << size;
  }
  // 11 still works: 12-bit codes from the start.
  GifFile file = one_frame(4, 4, 4);
  file.frames[0].min_code_size = 11;
  Decoded got = decode_whole(gif_encode(file));
  EXPECT_EQ(got.pixels, gif_bottom_up(file.frames[0].pixels, 4, 4));
}

TEST_F(GifTest, ScreenSizeDoesNotMatterOnlyTheImage) {
  GifFile file = one_frame(3, 2, 4);
  file.screen_width = 65535;
  file.screen_height = 65535;
  file.frames[0].left = 60000;
  file.frames[0].top = 65000;
  Decoded got = decode_whole(gif_encode(file));
  ASSERT_EQ(got.state, GIF_DONE);
  EXPECT_EQ(got.width, 3);
  // A width of 3 is padded to 4, and two rows make 8 bytes. A buffer sized by the screen or the
  // frame's offset would be far larger.
  EXPECT_EQ(got.pixels.size(), 8u);
  EXPECT_EQ(got.pixels, gif_bottom_up(file.frames[0].pixels, 3, 2));
}

TEST_F(GifTest, HugeImageFailsWithTheMemoryMessage) {
  GifFile file = one_frame(2, 2, 4);
  // Padded rows of 65536 bytes times 65535 rows are 4294901760 bytes, just below 2^32. The size
  // therefore doesn't wrap in unsigned 32 bits, and the decoder has to refuse it. The frame still
  // carries the data of a 2 by 2 image.
  file.frames[0].width = 65535;
  file.frames[0].height = 65535;
  std::string before = pending_error_text();
  EXPECT_EQ(decode_split(gif_encode(file), {}).state, GIF_FAILED);
  std::string after = pending_error_text();
  // The message is added to whatever is already pending, so growth is checked first and then the
  // text.
  ASSERT_GT(after.size(), before.size());
  EXPECT_NE(after.find("The program was unable to load an image because of low system memory."),
            std::string::npos);
}

TEST_F(GifTest, EmptyImageFails) {
  // One side is zero at a time, so that each is checked without help from the other.
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    GifFile file = one_frame(2, 2, 4);
    file.frames[0].width = w;
    file.frames[0].height = h;
    EXPECT_EQ(decode_split(gif_encode(file), {}).state, GIF_FAILED);
  }
}

TEST_F(GifTest, AbandoningFreesTheWorkingBuffers) {
  // Dithering an interlaced image at 8 bits makes the decoder hold raw_pixels besides the output,
  // so there is a buffer whose release can be observed.
  prefs.dither_colors = true;
  set_display_depth(8);
  Bytes bytes = gif_encode(one_frame(50, 50, 16, true));
  auto decoder = std::make_unique<GifDecoder>();
  GifInput empty;
  decoder->run(empty);
  GifInput half{bytes.data(), bytes.size() / 2, 0, false};
  ASSERT_EQ(decoder->run(half), GIF_IMAGE_DATA);
  EXPECT_FALSE(decoder->raw_pixels.empty());
  // The owner publishes the buffer while decoding goes on.
  Bytes published = std::move(decoder->pixels);
  GifInput rest{bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2, 0, false};
  EXPECT_EQ(decoder->run(rest), GIF_DONE);
  EXPECT_TRUE(decoder->raw_pixels.empty());
  EXPECT_FALSE(decoder->lzw.tables);
  EXPECT_EQ(published, decode_whole(bytes).pixels);

  auto other = std::make_unique<GifDecoder>();
  other->run(empty);
  GifInput part{bytes.data(), bytes.size() / 2, 0, false};
  ASSERT_EQ(other->run(part), GIF_IMAGE_DATA);
  // An owner gives up by setting this state itself and calling run() once more, even with no
  // input. That call releases the working buffers; setting the state alone does not run any
  // decoder code.
  other->state = GIF_FAILED;
  EXPECT_EQ(other->run(empty), GIF_FAILED);
  EXPECT_TRUE(other->raw_pixels.empty());
  EXPECT_FALSE(other->lzw.tables);
}

}  // namespace
