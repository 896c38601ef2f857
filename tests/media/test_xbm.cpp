// X bitmaps: the header and data rules, the stored layout, and hostile
// files.
#include <gtest/gtest.h>

#include <string>

#include "media/xbm.h"

namespace {

std::vector<uint8_t> decode(const std::string& text, int* w = nullptr, int* h = nullptr) {
  int width = 0, height = 0;
  auto pixels = decode_xbm(text, &width, &height);
  if (w) *w = width;
  if (h) *h = height;
  return pixels;
}

TEST(Xbm, RowsAreBottomUpLeftmostBitFirstAndPadded) {
  int w = 0, h = 0;
  auto p = decode(
      "#define pic_width 16\n#define pic_height 2\n"
      "static unsigned char pic_bits[] = {\n   0x01, 0x00, 0x00, 0x80};\n",
      &w, &h);
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 2);
  // The top row is stored last: its leftmost pixel is set.
  EXPECT_EQ(p[4], 0x80);
  EXPECT_EQ(p[5], 0x00);
  // The bottom row is stored first: its rightmost pixel is set.
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(p[1], 0x01);
}

TEST(Xbm, WidthsPrefixesAndTheShortForm) {
  EXPECT_EQ(xbm_row_bytes(20), 4);
  int w = 0;
  auto p = decode("#define a_b_width 20\r\n#define a_b_height 1\r\nstatic char x[] = {0xff,0xff,0xff};", &w);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(p[2], 0xF0) << "bits past the width stay clear";
  EXPECT_EQ(p[3], 0x00);
  // 16-bit values: low byte first, least significant bit leftmost.
  auto s = decode("#define width 16\n#define height 1\nstatic short x[] = {\n0x0001};\n");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], 0x80);
  EXPECT_EQ(s[1], 0x00);
}

TEST(Xbm, WhatIsNotABitmapIsRefused) {
  const char* refused[] = {
      "",
      "static char x[] = {0x01};",                                               // no size
      "#define w_width 8\n#define w_height 0\nstatic char x[] = {0x01};",         // height 0
      "#define w_width 8\n\n#define w_height 1\nstatic char x[] = {0x01};",       // blank header line
      "#define w_width 8\n#define w_height 1\nstatic char * x[] = {\"a\"};",     // a colour pixmap
      "#define w_width 100000\n#define w_height 100000\nstatic char x[] = {0};",  // too large
      "#define w_width 76\n#define w_height 77777777777777777777777\nstatic char x[] = {0};",
      "#define w_width 8\n#define w_height 1\n",                                 // no declaration
  };
  for (const char* text : refused) EXPECT_TRUE(decode(text).empty()) << text;
}

TEST(Xbm, ShortDataJunkAndLargeFilesStayBounded) {
  // Fewer values than the size needs: the rest is clear.
  auto p = decode("#define w_width 8\n#define w_height 3\nstatic char x[] = {0xff};\n");
  ASSERT_EQ(p.size(), 12u);
  EXPECT_EQ(p[8], 0xFF);
  EXPECT_EQ(p[0], 0x00);
  // Junk and comments between values.
  auto j = decode("#define w_width 8\n#define w_height 2\nstatic char x[] = { /* c */ 0x01 junk, zz 0x02 };\n");
  ASSERT_EQ(j.size(), 8u);
  EXPECT_EQ(j[4], 0x00) << "a value that is not hex reads as 0";
  // A wide picture and 10 MB of data.
  std::string big = "#define w_width 100000\n#define w_height 1\nstatic char x[] = {\n";
  while (big.size() < 10u << 20) big += "0x55, ";
  big += "};\n";
  auto wide = decode(big);
  EXPECT_EQ(wide.size(), size_t(xbm_row_bytes(100000)));
}

}  // namespace
