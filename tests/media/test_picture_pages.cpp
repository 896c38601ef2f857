// Pages of today as tarvo-render draws them from a real nginx on loopback:
// PNG pictures with alpha composed over a coloured table cell and over the
// page, colour names, and pictures drawn at the size the page gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/png.h"
#include "support/gif_writer.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/png_writer.h"

namespace {

// One server serves the whole suite. SetUpTestSuite creates it and TearDownTestSuite deletes it
// and sets this back to null. render() dereferences it without a check, so render() may be called
// only between the two.
NginxServer* nginx = nullptr;
// Directory that nginx serves, kept without a trailing slash because write_file adds one. It must
// be set before the first write.
std::string site;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A rendered page read back.
struct Shot {
  // Pixels are three bytes each, blue first, with rows padded to a multiple of four bytes and the
  // bottom row first. at() hides this layout, so callers count y from the top.
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Rgb at(int x, int y) const {
    // Rounds the row length up to a multiple of four: 13 pixels take 39 bytes and occupy 40, while
    // 400 pixels take 1200 and need no padding.
    size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    // Row y from the top is row height - 1 - y in the buffer. There is no range check, so x and y
    // must lie inside the picture.
    const uint8_t* p = &pixels[size_t(height - 1 - y) * stride + size_t(x) * 3];
    return Rgb{p[2], p[1], p[0]};
  }
};

// Compares each channel on its own, limits included. The default of 2 leaves room for rounding in
// alpha blending; pass 0 where a colour must come through unchanged.
bool near(Rgb a, Rgb b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(site + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void write_text(const std::string& name, const std::string& body) { write_file(name, {body.begin(), body.end()}); }

// Runs tarvo-render on a page of the site and reads its picture back.
Shot render(const std::string& page) {
  Shot shot;
  std::string out = test_temp_dir() + page + ".png";
  // The quotes keep the shell from splitting the paths and the URL. Error output is dropped, so a
  // failed run shows only as a non-zero status, reported with the command itself.
  std::string cmd = std::string("'") + TARVO_BIN_DIR + "/tarvo-render' --width 400 --height 300 '" +
                    nginx->url("/" + page) + "' '" + out + "' 2>/dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of reading the file.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool alpha = false;
  shot.pixels = decode_png_buffer(file.data(), file.size(), shot.width, shot.height, alpha);
  // Shot::at counts three bytes per pixel, so a picture with alpha would be read at the wrong
  // places.
  EXPECT_FALSE(alpha);
  return shot;
}

// The bounding box of the pixels of one colour.
struct Box {
  // These start values describe an empty box that the first matching pixel replaces through min
  // and max. With no match width() and height() are negative, so every size check on the box
  // fails.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};
// The box spans every match on the page, even in separate places. The alpha test relies on this to
// measure two pictures at once.
Box box_of(const Shot& s, Rgb colour, int tolerance = 2) {
  Box b;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (near(s.at(x, y), colour, tolerance)) {
        b.left = std::min(b.left, x), b.top = std::min(b.top, y);
        b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
      }
  return b;
}

// 20 x 20: the left half red at alpha 128, the right half clear, one
// opaque green column at the right edge that marks where the picture ends.
std::vector<uint8_t> alpha_png(bool interlaced) {
  PngPicture p;
  p.width = p.height = 20;
  p.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  p.interlaced = interlaced;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      uint8_t px[4] = {255, 0, 0, 128};
      // Clear pixels keep their red bytes, so a renderer that ignored alpha would paint them red
      // and be noticed.
      if (x >= 10) px[3] = 0;
      // Must come after the line above, because column 19 also satisfies x >= 10 and would
      // otherwise end up clear.
      if (x == 19) px[0] = 0, px[1] = 255, px[3] = 255;
      p.rows.insert(p.rows.end(), px, px + 4);
    }
  return png_encode(p);
}

class PicturePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site = test_temp_dir() + "site";
    std::string mk = "mkdir -p '" + site + "'";
    ASSERT_EQ(system(mk.c_str()), 0);
    write_file("alpha.png", alpha_png(false));
    write_file("alpha_interlaced.png", alpha_png(true));
    GifFile gif;
    gif.global_table = {{255, 0, 0}, {0, 0, 0}};
    GifFrame frame;
    frame.width = frame.height = 16;
    // All 256 pixels (16 x 16) use index 0, so the first colour of the table fills the picture.
    frame.pixels.assign(256, 0);
    gif.frames.push_back(frame);
    write_file("red16.gif", gif_encode(gif));
    // The same GifFile is used again: only the first colour, the height and the pixel count (16 x
    // 8 = 128) change, and the width stays 16.
    gif.global_table = {{0, 0, 255}, {0, 0, 0}};
    gif.frames[0].height = 8;
    gif.frames[0].pixels.assign(128, 0);
    write_file("blue16x8.gif", gif_encode(gif));
    nginx = new NginxServer;
    ASSERT_TRUE(nginx->start(site)) << "nginx did not start";
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
};

TEST_F(PicturePages, PngAlphaIsComposedOverTheCellColourAndOverThePage) {
  for (const char* picture : {"alpha.png", "alpha_interlaced.png"}) {
    SCOPED_TRACE(picture);
    std::string page = std::string(picture) + ".html";
    write_text(page, std::string("<body bgcolor=white><table cellpadding=0 cellspacing=0><tr><td bgcolor=\"#0000ff\">") +
                         "<img src=" + picture + "></table><p><img src=" + picture + ">");
    Shot s = render(page);
    ASSERT_GT(s.width, 0);
    // Each picture is found by its opaque green edge column.
    Box green = box_of(s, {0, 255, 0});
    ASSERT_EQ(green.width(), 1);
    ASSERT_GT(green.height(), 39) << "two pictures, one above the other";
    // Green is column 19 of the picture, so the left edge lies 19 pixels before it. In the same
    // way the lower picture starts 19 rows above the last green row.
    int x = green.left - 19;
    int cell_top = green.top, page_top = green.bottom - 19;
    ASSERT_GE(x, 0);
    // Offset 2 falls in the half-red part and 15 in the clear part. Alpha 128 keeps 128/255 of the
    // red and 127/255 of what lies behind: over blue that gives (128, 0, 127), over white (255,
    // 127, 127).
    struct {
      int dx, y;
      Rgb want;
    } cases[] = {
        {2, cell_top + 5, {128, 0, 127}},   // half red over the cell's blue
        {15, cell_top + 5, {0, 0, 255}},    // clear: the cell shows through
        {2, page_top + 5, {255, 127, 127}}, // half red over the white page
        {15, page_top + 5, {255, 255, 255}},
    };
    for (const auto& c : cases) {
      Rgb got = s.at(x + c.dx, c.y);
      EXPECT_TRUE(near(got, c.want)) << "at " << x + c.dx << "," << c.y << ": " << text(got) << " want " << text(c.want);
    }
  }
}

TEST_F(PicturePages, ColourNamesPaintThePage) {
  // The attributes vary in case and quoting as well as in name, and each must still give its exact
  // colour.
  struct {
    const char* attribute;
    Rgb colour;
  } cases[] = {{"white", {255, 255, 255}}, {"Navy", {0, 0, 128}}, {"silver", {192, 192, 192}},
               {"\"DarkOliveGreen\"", {0x55, 0x6b, 0x2f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    std::string page = std::string("colour_") + std::to_string(&c - cases) + ".html";
    write_text(page, std::string("<body bgcolor=") + c.attribute + ">A few words.");
    Shot s = render(page);
    ASSERT_GT(s.width, 0);
    // Opposite corners are checked so that the colour has to fill the whole picture, not only the
    // area around the text.
    EXPECT_TRUE(near(s.at(s.width - 3, s.height - 3), c.colour, 0)) << text(s.at(s.width - 3, s.height - 3));
    EXPECT_TRUE(near(s.at(3, 3), c.colour, 0));
  }
}

TEST_F(PicturePages, PicturesCoverTheSizeThePageGives) {
  // When the page gives one dimension the other follows in proportion: 16 x 8 at width 64 grows
  // four times to 64 x 32, and at height 40 five times to 80 x 40.
  struct {
    const char* img;
    Rgb colour;
    int width, height;
  } cases[] = {
      {"<img src=red16.gif width=64 height=64>", {255, 0, 0}, 64, 64},
      {"<img src=blue16x8.gif width=64>", {0, 0, 255}, 64, 32},
      {"<img src=blue16x8.gif height=40>", {0, 0, 255}, 80, 40},
      {"<img src=red16.gif>", {255, 0, 0}, 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.img);
    std::string page = std::string("size_") + std::to_string(&c - cases) + ".html";
    write_text(page, std::string("<body bgcolor=white>") + c.img);
    Shot s = render(page);
    // Tolerance 0 counts only pixels of the pure colour, so an outer edge blended with the white
    // page would make the box too small.
    Box b = box_of(s, c.colour, 0);
    EXPECT_EQ(b.width(), c.width);
    EXPECT_EQ(b.height(), c.height);
  }
}

TEST_F(PicturePages, TableColoursAreDrawnBehindReadableText) {
  write_text("cells.html",
             "<body bgcolor=white><table border cellpadding=8><tr bgcolor=navy><td>navy row"
             "<td bgcolor=yellow>yellow cell</table>");
  Shot s = render("cells.html");
  Box navy = box_of(s, {0, 0, 128}, 0);
  Box yellow = box_of(s, {255, 255, 0}, 0);
  ASSERT_GT(navy.width(), 20);
  ASSERT_GT(yellow.width(), 20);
  EXPECT_LT(navy.right, yellow.left);
  // The default black text turns light on navy and stays dark on yellow.
  bool light = false, dark = false;
  // The channel sums run from 0 to 765. Yellow sums to 510, so it passes for neither light nor
  // dark. Navy sums to 128, which would count as dark, so its box is searched only for light
  // pixels.
  for (int y = navy.top; y <= navy.bottom; ++y)
    for (int x = navy.left; x <= navy.right; ++x) {
      Rgb p = s.at(x, y);
      if (p.r + p.g + p.b > 600) light = true;
    }
  for (int y = yellow.top; y <= yellow.bottom; ++y)
    for (int x = yellow.left; x <= yellow.right; ++x) {
      Rgb p = s.at(x, y);
      if (p.r + p.g + p.b < 150) dark = true;
    }
  EXPECT_TRUE(light);
  EXPECT_TRUE(dark);
}

}  // namespace
