#pragma once
// X bitmaps: the text form of one-bit pictures ("#define NAME_width 16",
// then a C array of hex values), decoded once the whole file is in.
#include <cstdint>
#include <string_view>
#include <vector>

// Pixels bottom-up, one bit a pixel with the leftmost pixel in the most
// significant bit, each row padded with zero bytes to a multiple of 4.
// Empty when the text is not a bitmap (no declaration, a colour pixmap, no
// width or height, a blank header line, or more pixels than XBM_PIXELS_MAX).
std::vector<uint8_t> decode_xbm(std::string_view text, int* width, int* height);
// Bytes of one stored row.
int32_t xbm_row_bytes(int width);
// A picture larger than this is refused: a header can claim any size, and
// the pixels are made before the data are read.
constexpr int64_t XBM_PIXELS_MAX = int64_t(16384) * 16384;
