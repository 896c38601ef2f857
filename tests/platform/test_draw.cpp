// The drawing context on an offscreen bitmap: bitmap blits in every depth
// and raster operation, palettes, edges, lines, text and PNG output.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/prefs.h"
#include "platform/draw.h"
#include "platform/font.h"
#include "platform/picture.h"
#include "support/platform_env.h"

namespace {

constexpr uint32_t RED = rgb(255, 0, 0);
constexpr uint32_t GREEN = rgb(0, 255, 0);
constexpr uint32_t BLUE = rgb(0, 0, 255);
constexpr uint32_t WHITE = rgb(255, 255, 255);
constexpr uint32_t BLACK = 0;

class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    bitmap = offscreen_create(40, 30, WHITE);
    ASSERT_NE(bitmap, nullptr);
    dc = offscreen_context(bitmap);
  }
  void TearDown() override {
    offscreen_free(bitmap);
    set_screen_colour_depth(0);
  }
  uint32_t at(int x, int y) { return offscreen_pixel(bitmap, x, y); }

  OffscreenBitmap* bitmap = nullptr;
  DrawContext* dc = nullptr;
};

BitmapColour quad(uint32_t c) {
  BitmapColour q;
  q.red = uint8_t(c & 255), q.green = uint8_t((c >> 8) & 255), q.blue = uint8_t((c >> 16) & 255);
  return q;
}

// A 24-bit picture given top-down, stored bottom-up with padded rows.
std::vector<uint8_t> rows_24(int w, int h, const std::vector<uint32_t>& top_down) {
  size_t stride = bitmap_row_bytes(w, 24);
  std::vector<uint8_t> out(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = top_down[size_t(y * w + x)];
      uint8_t* px = &out[size_t(h - 1 - y) * stride + size_t(x) * 3];
      px[0] = uint8_t(c >> 16), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c);
    }
  return out;
}

std::vector<uint8_t> rows_8(int w, int h, const std::vector<uint8_t>& top_down) {
  size_t stride = bitmap_row_bytes(w, 8);
  std::vector<uint8_t> out(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(h - 1 - y) * stride + size_t(x)] = top_down[size_t(y * w + x)];
  return out;
}

TEST(BitmapRows, ArePaddedToFourBytes) {
  struct Case { int32_t width, bits; size_t bytes; };
  for (Case c : {Case{1, 1, 4}, Case{33, 1, 8}, Case{3, 8, 4}, Case{5, 8, 8}, Case{1, 24, 4}, Case{3, 24, 12},
                 Case{5, 24, 16}, Case{9, 4, 8}, Case{0, 8, 0}})
    EXPECT_EQ(bitmap_row_bytes(c.width, c.bits), c.bytes) << c.width << "x" << c.bits;
}

TEST_F(Draw, TwentyFourBitRowsAreBottomUp) {
  BitmapHeader h;
  h.width = 3, h.height = 2, h.bits = 24;
  auto px = rows_24(3, 2, {RED, GREEN, BLUE, BLUE, GREEN, RED});
  ASSERT_TRUE(draw_bitmap(dc, Rect{5, 5, 8, 7}, Rect{0, 0, 3, 2}, px.data(), px.size(), h));
  EXPECT_EQ(at(5, 5), RED);
  EXPECT_EQ(at(6, 5), GREEN);
  EXPECT_EQ(at(7, 5), BLUE);
  EXPECT_EQ(at(5, 6), BLUE);
  EXPECT_EQ(at(7, 6), RED);
  EXPECT_EQ(at(8, 5), WHITE);
}

TEST_F(Draw, EightBitLooksUpItsTableAndStretches) {
  BitmapHeader h;
  h.width = 2, h.height = 2, h.bits = 8;
  h.colours = {quad(RED), quad(GREEN), quad(BLUE)};
  auto px = rows_8(2, 2, {0, 1, 2, 7});  // 7 is past the table: black
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 8, 8}, Rect{0, 0, 2, 2}, px.data(), px.size(), h));
  EXPECT_EQ(at(0, 0), RED);
  EXPECT_EQ(at(3, 3), RED);
  EXPECT_EQ(at(4, 0), GREEN);
  EXPECT_EQ(at(7, 3), GREEN);
  EXPECT_EQ(at(0, 4), BLUE);
  EXPECT_EQ(at(7, 7), BLACK);
  EXPECT_EQ(at(8, 8), WHITE);
}

TEST_F(Draw, OneBitRowsReadTheHighBitFirst) {
  BitmapHeader h;
  h.width = 10, h.height = 1, h.bits = 1;
  h.colours = {quad(WHITE), quad(BLUE)};
  // 1010000001 padded to 4 bytes.
  std::vector<uint8_t> px = {0xA0, 0x40, 0, 0};
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 10, 1}, Rect{0, 0, 10, 1}, px.data(), px.size(), h));
  const uint32_t want[10] = {BLUE, WHITE, BLUE, WHITE, WHITE, WHITE, WHITE, WHITE, WHITE, BLUE};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(at(x, 0), want[x]) << x;
}

TEST_F(Draw, SourceRectangleCutsAndShortBuffersDrawNothing) {
  BitmapHeader h;
  h.width = 2, h.height = 2, h.bits = 24;
  auto px = rows_24(2, 2, {RED, GREEN, BLUE, RED});
  // Only the bottom row of the picture, doubled.
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 4, 2}, Rect{0, 1, 2, 2}, px.data(), px.size(), h));
  EXPECT_EQ(at(0, 0), BLUE);
  EXPECT_EQ(at(3, 1), RED);
  EXPECT_EQ(at(0, 2), WHITE);

  EXPECT_FALSE(draw_bitmap(dc, Rect{10, 10, 12, 12}, Rect{0, 0, 2, 2}, px.data(), px.size() - 1, h));
  EXPECT_EQ(at(10, 10), WHITE);
  BitmapHeader hostile = h;
  hostile.width = 1 << 30;
  EXPECT_FALSE(draw_bitmap(dc, Rect{10, 10, 12, 12}, Rect{0, 0, 2, 2}, px.data(), px.size(), hostile));
  hostile = h;
  hostile.bits = 7;
  EXPECT_FALSE(draw_bitmap(dc, Rect{10, 10, 12, 12}, Rect{0, 0, 2, 2}, px.data(), px.size(), hostile));
  EXPECT_EQ(at(10, 10), WHITE);
}

// The two-pass transparency: a mask table ANDed (transparent white, the rest
// black), then the true colours ORed with the transparent entry black.
TEST_F(Draw, AndThenOrShowsWhatIsBehindTransparentPixels) {
  draw_fill_rect(dc, Rect{0, 0, 40, 30}, rgb(200, 100, 50));
  BitmapHeader h;
  h.width = 3, h.height = 1, h.bits = 8;
  auto px = rows_8(3, 1, {0, 1, 2});  // entry 1 is transparent
  h.colours = {quad(BLACK), quad(WHITE), quad(BLACK)};
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 3, 1}, Rect{0, 0, 3, 1}, px.data(), px.size(), h, RASTER_AND));
  h.colours = {quad(RED), quad(BLACK), quad(BLUE)};
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 3, 1}, Rect{0, 0, 3, 1}, px.data(), px.size(), h, RASTER_OR));
  EXPECT_EQ(at(0, 0), RED);
  EXPECT_EQ(at(1, 0), rgb(200, 100, 50));
  EXPECT_EQ(at(2, 0), BLUE);
}

TEST_F(Draw, OffscreenBitmapsBlitWithRasterOps) {
  OffscreenBitmap* other = offscreen_create(4, 4, rgb(0, 255, 255));
  ASSERT_NE(other, nullptr);
  draw_fill_rect(dc, Rect{0, 0, 40, 30}, rgb(255, 0, 255));
  draw_offscreen(dc, 2, 2, other, Rect{0, 0, 4, 4}, RASTER_AND);
  EXPECT_EQ(at(2, 2), BLUE);
  EXPECT_EQ(at(6, 6), rgb(255, 0, 255));
  draw_offscreen(dc, 10, 10, other, Rect{0, 0, 4, 4});
  EXPECT_EQ(at(13, 13), rgb(0, 255, 255));
  offscreen_free(other);
  EXPECT_EQ(offscreen_create(0, 5), nullptr);
  EXPECT_EQ(offscreen_create(1 << 15, 1 << 15), nullptr);
}

// At display depth 8 the header's table names entries of the realised palette.
TEST_F(Draw, PaletteIndicesResolveThroughTheRealisedPaletteAtDepth8) {
  set_screen_colour_depth(8);
  EXPECT_EQ(screen_colour_depth(), 8);
  std::vector<PaletteColour> cube;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) cube.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)});
  cube.push_back({12, 34, 56});  // 216: the page background
  DrawPalette* palette = draw_palette_create(cube.data(), cube.size());
  ASSERT_EQ(draw_palette_size(palette), 217u);
  EXPECT_EQ(draw_palette_nearest(palette, rgb(250, 0, 0)), 180u);

  BitmapHeader h;
  h.width = 3, h.height = 1, h.bits = 8, h.colour_use = BITMAP_PALETTE_INDICES;
  for (uint16_t i = 0; i < 256; ++i) h.indices.push_back(i <= 216 ? i : 0);
  auto px = rows_8(3, 1, {180, 216, 215});
  EXPECT_EQ(draw_realize_palette(dc, palette), nullptr);
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 3, 1}, Rect{0, 0, 3, 1}, px.data(), px.size(), h));
  EXPECT_EQ(at(0, 0), RED);
  EXPECT_EQ(at(1, 0), rgb(12, 34, 56));
  EXPECT_EQ(at(2, 0), WHITE);

  // Changing an entry shows at the next draw.
  PaletteColour green{0, 255, 0};
  draw_palette_set(palette, 216, &green, 1);
  draw_palette_set(palette, 400, &green, 1);  // out of range: ignored
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 3, 1}, Rect{0, 0, 3, 1}, px.data(), px.size(), h));
  EXPECT_EQ(at(1, 0), GREEN);
  draw_realize_palette(dc, nullptr);
  draw_palette_free(palette);
}

TEST_F(Draw, SixteenColourTableAtDepth4) {
  set_screen_colour_depth(4);
  EXPECT_EQ(screen_colour_depth(), 4);
  const uint32_t fixed[16] = {rgb(0, 0, 0),       rgb(128, 0, 0),   rgb(0, 128, 0),   rgb(128, 128, 0),
                              rgb(0, 0, 128),     rgb(128, 0, 128), rgb(0, 128, 128), rgb(128, 128, 128),
                              rgb(192, 192, 192), rgb(255, 0, 0),   rgb(0, 255, 0),   rgb(255, 255, 0),
                              rgb(0, 0, 255),     rgb(255, 0, 255), rgb(0, 255, 255), rgb(255, 255, 255)};
  BitmapHeader h;
  h.width = 16, h.height = 1, h.bits = 8;
  std::vector<uint8_t> indices;
  for (int i = 0; i < 16; ++i) h.colours.push_back(quad(fixed[i])), indices.push_back(uint8_t(i));
  auto px = rows_8(16, 1, indices);
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 0, 16, 1}, Rect{0, 0, 16, 1}, px.data(), px.size(), h));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(at(i, 0), fixed[i]) << i;
  // Four bits a pixel, high nibble first.
  BitmapHeader h4 = h;
  h4.bits = 4, h4.width = 3;
  std::vector<uint8_t> nibbles = {0x9C, 0xF0, 0, 0};
  ASSERT_TRUE(draw_bitmap(dc, Rect{0, 2, 3, 3}, Rect{0, 0, 3, 1}, nibbles.data(), nibbles.size(), h4));
  EXPECT_EQ(at(0, 2), RED);
  EXPECT_EQ(at(1, 2), BLUE);
  EXPECT_EQ(at(2, 2), WHITE);
  set_screen_colour_depth(0);
  EXPECT_EQ(screen_colour_depth(), 24);
}

TEST_F(Draw, LinesLeaveOutTheirEndPoint) {
  draw_set_pen(dc, RED);
  draw_line(dc, 2, 2, 6, 2);
  for (int x = 2; x < 6; ++x) EXPECT_EQ(at(x, 2), RED) << x;
  EXPECT_EQ(at(6, 2), WHITE);
  draw_line(dc, 10, 10, 10, 5);
  EXPECT_EQ(at(10, 10), RED);
  EXPECT_EQ(at(10, 6), RED);
  EXPECT_EQ(at(10, 5), WHITE);
  // A closed outline through five points draws every corner once.
  draw_set_pen(dc, BLUE);
  DrawPoint box[5] = {{20, 20}, {25, 20}, {25, 24}, {20, 24}, {20, 20}};
  draw_polyline(dc, box, 5);
  for (DrawPoint p : box) EXPECT_EQ(at(p.x, p.y), BLUE) << p.x << "," << p.y;
  EXPECT_EQ(at(22, 22), WHITE);
}

TEST_F(Draw, BevelGivesTheOddCornersToTheTopLeftColour) {
  draw_bevel(dc, Rect{5, 5, 15, 9}, RED, BLUE);
  EXPECT_EQ(at(5, 5), RED);
  EXPECT_EQ(at(14, 5), RED);   // top-right corner
  EXPECT_EQ(at(5, 8), RED);    // bottom-left corner
  EXPECT_EQ(at(14, 6), BLUE);  // right edge
  EXPECT_EQ(at(6, 8), BLUE);   // bottom edge
  EXPECT_EQ(at(14, 8), BLUE);
  EXPECT_EQ(at(8, 6), WHITE);
}

TEST_F(Draw, EtchedEdgeIsShadowOutsideHighlightInside) {
  draw_fill_rect(dc, Rect{0, 0, 40, 30}, rgb(1, 2, 3));
  draw_edge(dc, Rect{2, 2, 12, 12}, EDGE_ETCHED);
  uint32_t shadow = draw_system_colour(SYSCOLOR_BUTTON_SHADOW);
  uint32_t light = draw_system_colour(SYSCOLOR_BUTTON_HIGHLIGHT);
  EXPECT_EQ(at(5, 2), shadow);
  EXPECT_EQ(at(5, 3), light);
  EXPECT_EQ(at(5, 11), light);
  EXPECT_EQ(at(5, 10), shadow);
  EXPECT_EQ(at(6, 6), rgb(1, 2, 3));
}

TEST_F(Draw, ShapesFillWithTheBrushInsideTheirBounds) {
  draw_set_pen(dc, BLUE);
  draw_set_brush(dc, GREEN);
  draw_ellipse(dc, Rect{0, 0, 11, 11});
  EXPECT_EQ(at(5, 5), GREEN);
  EXPECT_EQ(at(0, 0), WHITE);
  DrawPoint tri[3] = {{20, 2}, {30, 2}, {20, 12}};
  draw_polygon(dc, tri, 3);
  EXPECT_EQ(at(22, 4), GREEN);
  EXPECT_EQ(at(29, 11), WHITE);
  draw_outline_rect(dc, Rect{2, 20, 8, 26}, RED);
  EXPECT_EQ(at(2, 20), RED);
  EXPECT_EQ(at(7, 25), RED);
  EXPECT_EQ(at(4, 22), WHITE);
}

TEST_F(Draw, ClipStopsFillsAndSaveRestoresIt) {
  Rect clip{0, 0, 10, 10};
  draw_save(dc);
  draw_set_clip(dc, &clip);
  draw_set_text_colour(dc, RED);
  draw_fill_rect(dc, Rect{0, 0, 40, 30}, BLUE);
  Rect box = draw_clip_box(dc);
  EXPECT_EQ(box.right, 10);
  draw_restore(dc);
  EXPECT_EQ(draw_text_colour(dc), BLACK);
  EXPECT_EQ(at(9, 9), BLUE);
  EXPECT_EQ(at(10, 10), WHITE);
  EXPECT_EQ(draw_clip_box(dc).right, 40);
}

TEST_F(Draw, TextIsDrawnInTheTextColourWithinItsExtent) {
  FontSpec wanted;
  wanted.face = "Liberation Sans";
  wanted.pixel_height = 16;
  PlatformFont* font = font_create(wanted);
  draw_select_font(dc, font);
  draw_set_text_colour(dc, RED);
  draw_set_background_mode(dc, BACKGROUND_TRANSPARENT);
  const char text[] = "\xe2\x80\xa2MW";  // a bullet in UTF-8
  TextExtent e = draw_text_extent(dc, text, 5);
  EXPECT_GT(e.width, 20);
  EXPECT_EQ(e.height, font_metrics(font).height);
  draw_text(dc, 2, 2, text, 5);
  int red = 0, outside = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint32_t c = at(x, y);
      bool inside = x >= 2 && x < 2 + e.width + 1 && y >= 2 && y < 2 + e.height;
      if (c == RED) ++red;
      if (!inside && c != WHITE) ++outside;
    }
  EXPECT_GT(red, 20);
  EXPECT_EQ(outside, 0);

  // Opaque mode fills the text's cell; a clip cuts the whole of it.
  draw_set_background_mode(dc, BACKGROUND_OPAQUE);
  draw_set_background_colour(dc, GREEN);
  draw_text_clipped(dc, 2, 20, Rect{0, 20, 5, 30}, "W", 1);
  EXPECT_NE(at(3, 21), WHITE);
  EXPECT_EQ(at(6, 21), WHITE);
  draw_select_font(dc, nullptr);
  font_free(font);
}

TEST_F(Draw, PngFilesHoldThePicture) {
  draw_fill_rect(dc, Rect{0, 0, 40, 30}, GREEN);
  std::string path = test_temp_dir() + "out.png";
  ASSERT_TRUE(offscreen_save_png(bitmap, path));
  Picture* picture = picture_load(path);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture_width(picture), 40);
  EXPECT_EQ(picture_height(picture), 30);
  picture_free(picture);
  EXPECT_FALSE(offscreen_save_png(bitmap, "/nonexistent-folder/x.png"));
}

TEST(DrawNull, NullContextsAreHarmless) {
  draw_fill_rect(nullptr, Rect{0, 0, 1, 1}, 0);
  draw_text(nullptr, 0, 0, "x", 1);
  EXPECT_EQ(draw_text_extent(nullptr, "x", 1).width, 0);
  BitmapHeader h;
  uint8_t px[4] = {};
  EXPECT_FALSE(draw_bitmap(nullptr, Rect{0, 0, 1, 1}, Rect{0, 0, 1, 1}, px, 4, h));
}

}  // namespace
