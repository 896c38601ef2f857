// The JPEG glue: whole buffers and streams cut anywhere give the same
// pixels as libjpeg's own loop, the three storage modes keep to their
// colours, progressive files show pass after pass, and broken or hostile
// files fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "media/jpeg.h"
#include "support/jpeg_writer.h"

namespace {

// libjpeg's plain decoding loop with the same choices as the glue, rows
// stored bottom-up and padded like the glue's.
std::vector<uint8_t> reference_decode(const std::vector<uint8_t>& file, int mode, int& width, int& height) {
  // The standard error manager exits the process on a fatal error, so this loop is given only
  // well-formed files. It has no branch for the sixteen-colour mode, so callers pass cube or true
  // colour only.
  jpeg_decompress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, file.data(), (unsigned long)file.size());
  jpeg_read_header(&c, TRUE);
  bool grey = c.num_components == 1;
  // These choices come after jpeg_read_header, which fills in the defaults and would overwrite
  // them, and before jpeg_start_decompress, which fixes them for the whole picture.
  c.dct_method = JDCT_IFAST;
  c.dither_mode = JDITHER_FS;
  c.two_pass_quantize = FALSE;
  c.out_color_space = grey ? JCS_GRAYSCALE : (mode == JPEG_MODE_TRUE ? JCS_EXT_BGR : JCS_RGB);
  if (mode == JPEG_MODE_CUBE) {
    // With quantization on, the library emits one byte per pixel, an index into its colour map.
    // Colour files get 216 entries (6 x 6 x 6), grey files 6.
    c.quantize_colors = TRUE;
    c.desired_number_of_colors = grey ? 6 : 216;
  }
  jpeg_start_decompress(&c);
  width = int(c.output_width);
  height = int(c.output_height);
  int bpp = mode == JPEG_MODE_TRUE ? 3 : 1;
  // Rows are rounded up to a multiple of four bytes. At width 67, true colour needs 201 bytes and
  // takes 204, while cube mode needs 67 and takes 68. The vector starts zeroed, so padding stays
  // zero.
  size_t stride = (size_t(width) * size_t(bpp) + 3) & ~size_t(3);
  std::vector<uint8_t> out(stride * size_t(height));
  std::vector<uint8_t> line(size_t(width) * 3);
  while (c.output_scanline < c.output_height) {
    // Read before jpeg_read_scanlines, which advances output_scanline; afterwards the value would
    // name the next row.
    int y = int(c.output_scanline);
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&c, &row, 1);
    // The library delivers the top row first, so with 45 rows, row 0 lands at index 44 and row 44
    // at index 0.
    uint8_t* dest = &out[size_t(height - y - 1) * stride];
    if (!grey) {
      std::memcpy(dest, line.data(), size_t(width) * size_t(bpp));
    } else {
      for (int x = 0; x < width; ++x) {
        // A grey cube pixel arrives as an index from 0 to 5 and is stored as the matching table
        // value. In true colour the single sample is repeated into all three bytes.
        if (mode == JPEG_MODE_CUBE) dest[x] = JPEG_CUBE_GREYS[line[size_t(x)]];
        else dest[3 * x] = dest[3 * x + 1] = dest[3 * x + 2] = line[size_t(x)];
      }
    }
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

// What a streamed decode leaves behind, plus progress sampled between pieces. If decoding fails
// while pieces are still arriving, only state and the progress fields set so far are meaningful;
// size and pixels keep their defaults.
struct Streamed {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  int32_t state = JPEG_START;
  int passes_seen = 0;
  int max_pass = 0;
  bool first_pass_ended = false;
  int rows_seen_in_first_pass = 0;
};

// Plays the part of a slow download: one run before any data, then a feed and a run for each
// piece, then the end of input and a last run. Progress is sampled only after a run, so a pass
// that starts and finishes inside one run goes unseen, and smaller pieces show more.
Streamed stream_decode(const std::vector<uint8_t>& file, int mode, size_t piece) {
  Streamed s;
  JpegDecoder d;
  jpeg_decoder_init(d, mode);
  jpeg_decoder_run(d);
  std::set<int> passes;
  for (size_t at = 0; at < file.size(); at += piece) {
    // The last piece may be short: 1000 bytes in pieces of 300 go in as 300, 300, 300 and 100.
    size_t n = std::min(piece, file.size() - at);
    EXPECT_TRUE(jpeg_decoder_feed(d, file.data() + at, n));
    s.state = jpeg_decoder_run(d);
    if (s.state == JPEG_FAILED) return s;
    if (d.state >= JPEG_SCANLINES && d.pass > 0) passes.insert(d.pass);
    if (d.first_pass == 1 && d.state == JPEG_SCANLINES) s.rows_seen_in_first_pass = std::max(s.rows_seen_in_first_pass, d.rows_ready);
    if (d.first_pass == 0) s.first_pass_ended = true;
  }
  // The end must be announced before the final run, so the decoder knows that no more bytes will
  // come and can settle in a final state.
  jpeg_decoder_end_input(d);
  s.state = jpeg_decoder_run(d);
  s.passes_seen = int(passes.size());
  // The set is ordered, so its last element is the highest pass seen.
  s.max_pass = passes.empty() ? 0 : *passes.rbegin();
  s.width = d.width;
  s.height = d.height;
  s.pixels = std::move(d.pixels);
  return s;
}

struct FileCase {
  const char* name;
  bool progressive;
  bool greyscale;
};
const FileCase FILES[] = {
    {"baseline colour", false, false},
    {"progressive colour", true, false},
    {"baseline grey", false, true},
    {"progressive grey", true, true},
};

TEST(Jpeg, WholeBufferMatchesLibjpegLoop) {
  for (const FileCase& f : FILES) {
    // 67 by 45 is a multiple of neither 8 nor 4, so both partial blocks at the edges and row
    // padding are exercised.
    auto file = jpeg_encode(jpeg_test_picture(67, 45, f.greyscale), f.progressive);
    for (int mode : {JPEG_MODE_CUBE, JPEG_MODE_TRUE}) {
      SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode));
      int w = 0, h = 0, rw = 0, rh = 0;
      auto ours = decode_jpeg_buffer(file.data(), file.size(), mode, w, h);
      auto theirs = reference_decode(file, mode, rw, rh);
      EXPECT_EQ(w, 67);
      EXPECT_EQ(h, 45);
      // Baseline equality covers the padding bytes too, so the glue must leave them zero like the
      // reference. Progressive output is compared by size only, for example 204 x 45 = 9180 bytes
      // in true colour.
      if (!f.progressive) EXPECT_EQ(ours, theirs);
      else EXPECT_EQ(ours.size(), theirs.size());
    }
  }
}

TEST(Jpeg, PiecesOfAnySizeGiveTheWholeBufferPixels) {
  for (const FileCase& f : FILES) {
    auto file = jpeg_encode(jpeg_test_picture(50, 33, f.greyscale), f.progressive);
    for (int mode : {JPEG_MODE_CUBE, JPEG_MODE_SIXTEEN, JPEG_MODE_TRUE}) {
      int w = 0, h = 0;
      auto whole = decode_jpeg_buffer(file.data(), file.size(), mode, w, h);
      // One-byte pieces split every marker and length field across feeds, which makes the decoder
      // suspend and resume at each possible point.
      for (size_t piece : {size_t(1), size_t(7), size_t(100), size_t(4096)}) {
        SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode) + " piece " + std::to_string(piece));
        Streamed s = stream_decode(file, mode, piece);
        EXPECT_EQ(s.state, JPEG_DONE);
        EXPECT_EQ(s.width, w);
        EXPECT_EQ(s.height, h);
        EXPECT_EQ(s.pixels, whole);
      }
    }
  }
}

TEST(Jpeg, StorageModesKeepToTheirColours) {
  struct Case {
    bool greyscale;
    int mode;
    std::set<int> allowed;  // empty: any value below `below`
    int below;
  };
  std::set<int> cube_greys(std::begin(JPEG_CUBE_GREYS), std::end(JPEG_CUBE_GREYS));
  std::set<int> sixteen_greys(std::begin(JPEG_SIXTEEN_GREYS), std::end(JPEG_SIXTEEN_GREYS));
  const Case cases[] = {
      {false, JPEG_MODE_CUBE, {}, 216},
      {true, JPEG_MODE_CUBE, cube_greys, 256},
      {false, JPEG_MODE_SIXTEEN, {}, 16},
      {true, JPEG_MODE_SIXTEEN, sixteen_greys, 256},
  };
  for (const Case& c : cases) {
    auto file = jpeg_encode(jpeg_test_picture(40, 24, c.greyscale), false);
    int w = 0, h = 0;
    auto pixels = decode_jpeg_buffer(file.data(), file.size(), c.mode, w, h);
    // Fatal on mismatch, because the loops below index by this stride. They stop at w, which keeps
    // padding out of the set of colours.
    ASSERT_EQ(pixels.size(), size_t((w + 3) & ~3) * size_t(h));
    std::set<int> seen;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) seen.insert(pixels[size_t(y) * size_t((w + 3) & ~3) + size_t(x)]);
    for (int v : seen) {
      if (c.allowed.empty()) EXPECT_LT(v, c.below) << "mode " << c.mode;
      else EXPECT_TRUE(c.allowed.count(v)) << "grey value " << v << " mode " << c.mode;
    }
    EXPECT_GT(seen.size(), size_t(2)) << "dithering should use several colours";
  }
}

TEST(Jpeg, GreyInTrueColourIsThreeEqualBytes) {
  auto file = jpeg_encode(jpeg_test_picture(9, 5, true), false);
  int w = 0, h = 0;
  auto pixels = decode_jpeg_buffer(file.data(), file.size(), JPEG_MODE_TRUE, w, h);
  // Nine pixels take 27 bytes, padded to 28, so five rows make 140 bytes.
  size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  ASSERT_EQ(pixels.size(), stride * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &pixels[size_t(y) * stride + size_t(x) * 3];
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[1], p[2]);
    }
}

TEST(Jpeg, FlatColourComesOutBottomUpInBlueGreenRed) {
  auto file = jpeg_encode(jpeg_flat_picture(8, 8, 200, 40, 10), false, 100);
  int w = 0, h = 0;
  auto pixels = decode_jpeg_buffer(file.data(), file.size(), JPEG_MODE_TRUE, w, h);
  // Eight pixels of three bytes fill 24, already a multiple of four, so there is no padding.
  ASSERT_EQ(pixels.size(), size_t(24 * 8));
  // The picture is made with 200, 40, 10 and read back in reverse order. The margin of 4 absorbs
  // the rounding of colour conversion and the transform.
  EXPECT_NEAR(pixels[0], 10, 4);
  EXPECT_NEAR(pixels[1], 40, 4);
  EXPECT_NEAR(pixels[2], 200, 4);
}

TEST(Jpeg, ProgressiveStreamShowsPassAfterPass) {
  auto file = jpeg_encode(jpeg_test_picture(64, 64, false), true);
  // Pieces are kept small so that runs fall between passes and more than one pass number can be
  // observed.
  Streamed s = stream_decode(file, JPEG_MODE_TRUE, 256);
  EXPECT_EQ(s.state, JPEG_DONE);
  EXPECT_GT(s.passes_seen, 1);
  EXPECT_TRUE(s.first_pass_ended);
}

TEST(Jpeg, BaselineStreamReportsRowsAsTheyArrive) {
  auto file = jpeg_encode(jpeg_test_picture(64, 200, false), false);
  JpegDecoder d;
  jpeg_decoder_init(d, JPEG_MODE_TRUE);
  jpeg_decoder_run(d);
  // Baseline data is coded from top to bottom, so half the bytes yield some rows but not all 200,
  // and the run stops in the scanline state for want of input.
  size_t half = file.size() / 2;
  ASSERT_TRUE(jpeg_decoder_feed(d, file.data(), half));
  EXPECT_EQ(jpeg_decoder_run(d), JPEG_SCANLINES);
  EXPECT_GT(d.rows_ready, 0);
  EXPECT_LT(d.rows_ready, 200);
  ASSERT_TRUE(jpeg_decoder_feed(d, file.data() + half, file.size() - half));
  jpeg_decoder_end_input(d);
  EXPECT_EQ(jpeg_decoder_run(d), JPEG_DONE);
  EXPECT_EQ(d.rows_ready, 200);
}

TEST(Jpeg, LargeMarkerGrowsTheStreamingSource) {
  auto file = jpeg_encode(jpeg_test_picture(16, 16, false), false, 90, 60000);
  // Guards the premise: a file that fitted the initial buffer would pass without testing growth.
  ASSERT_GT(file.size(), JPEG_SOURCE_BUFFER * 2);
  Streamed s = stream_decode(file, JPEG_MODE_TRUE, 4096);
  EXPECT_EQ(s.state, JPEG_DONE);
  EXPECT_EQ(s.width, 16);
}

TEST(Jpeg, BadFilesEndCleanly) {
  auto good = jpeg_encode(jpeg_test_picture(160, 160, false), false);
  auto progressive = jpeg_encode(jpeg_test_picture(160, 160, false), true);

  // Cut halfway: the rows that arrived, the rest filled by the library.
  std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
  Streamed s = stream_decode(cut, JPEG_MODE_TRUE, 512);
  EXPECT_EQ(s.state, JPEG_DONE);
  // The height comes from the frame header near the start of the file, so it is the full 160
  // although the data is cut.
  EXPECT_EQ(s.height, 160);
  // Cut inside a scan header the library refuses the rest; elsewhere it
  // ends the picture. Either way it ends.
  for (size_t cut_at : {progressive.size() / 3, progressive.size() / 2, progressive.size() - 10}) {
    std::vector<uint8_t> part(progressive.begin(), progressive.begin() + long(cut_at));
    int32_t state = stream_decode(part, JPEG_MODE_CUBE, 300).state;
    EXPECT_TRUE(state == JPEG_DONE || state == JPEG_FAILED) << cut_at;
  }

  // Garbage in the entropy-coded data: a marker the library refuses.
  std::vector<uint8_t> broken = good;
  // Repeated 0xFF bytes count as fill before a marker, so the forty of them and the 0xC0 that
  // follows read as a single marker.
  for (size_t i = broken.size() / 2; i < broken.size() / 2 + 40; ++i) broken[i] = 0xFF;
  broken[broken.size() / 2 + 40] = 0xC0;  // a second start of frame
  Streamed b = stream_decode(broken, JPEG_MODE_TRUE, 1000);
  EXPECT_TRUE(b.state == JPEG_FAILED || b.state == JPEG_DONE);

  // Not a JPEG at all.
  const uint8_t junk[] = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4};
  int w = 0, h = 0;
  // An empty vector is how the whole-buffer call reports failure.
  EXPECT_TRUE(decode_jpeg_buffer(junk, sizeof junk, JPEG_MODE_TRUE, w, h).empty());
  EXPECT_EQ(stream_decode(std::vector<uint8_t>(junk, junk + sizeof junk), JPEG_MODE_TRUE, 3).state, JPEG_FAILED);

  // Only the start marker.
  const uint8_t soi[] = {0xFF, 0xD8};
  EXPECT_TRUE(decode_jpeg_buffer(soi, sizeof soi, JPEG_MODE_TRUE, w, h).empty());
}

TEST(Jpeg, HugeDimensionsFailBeforeAnyLargeAllocation) {
  auto file = jpeg_encode(jpeg_test_picture(16, 16, false), false);
  // The frame header's height and width follow its precision byte.
  for (size_t i = 0; i + 9 < file.size(); ++i) {
    // After the two marker bytes come a two-byte length and one precision byte, which puts the
    // height at i + 5 and the width at i + 7, high byte first: 0xEA60 is 60000.
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      file[i + 5] = 0xEA, file[i + 6] = 0x60;  // height 60000
      file[i + 7] = 0xEA, file[i + 8] = 0x60;  // width 60000
      break;
    }
  }
  JpegDecoder d;
  // The whole file is handed over at init, so a single run reaches the end state with no feed.
  // 60000 is within libjpeg's own 65500 limit, so the refusal has to come from the size of the
  // pixels: 180000 x 60000 is 10.8 billion bytes.
  jpeg_decoder_init(d, JPEG_MODE_TRUE, file.data(), file.size());
  EXPECT_EQ(jpeg_decoder_run(d), JPEG_FAILED);
  EXPECT_TRUE(d.out_of_memory);
  EXPECT_TRUE(d.pixels.empty());
}

TEST(Jpeg, AbandonedHalfwayFreesTheLibrary) {
  auto file = jpeg_encode(jpeg_test_picture(32, 32, false), true);
  JpegDecoder d;
  jpeg_decoder_init(d, JPEG_MODE_TRUE);
  jpeg_decoder_run(d);
  // Half a progressive file leaves decoding under way, with the end of input never announced, when
  // the decoder is abandoned.
  ASSERT_TRUE(jpeg_decoder_feed(d, file.data(), file.size() / 2));
  jpeg_decoder_run(d);
  jpeg_decoder_abandon(d);
  EXPECT_FALSE(d.library);
}

}  // namespace
