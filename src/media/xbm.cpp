#include "media/xbm.h"

#include <cstdlib>
#include <string>

namespace {

constexpr size_t XBM_LINE_MAX = 512;

uint8_t reversed(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Splits a header line (at most 512 characters) into tokens.
std::vector<std::string_view> tokens_of(std::string_view line) {
  if (line.size() > XBM_LINE_MAX) line = line.substr(0, XBM_LINE_MAX);
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The next line from `at`; a CR or LF ends it and one following LF or CR
// goes with it.
bool next_line(std::string_view text, size_t& at, std::string_view& line) {
  if (at >= text.size()) return false;
  size_t end = at;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  line = text.substr(at, end - at);
  at = end;
  if (at < text.size()) {
    char first = text[at++];
    if (at < text.size() && (text[at] == '\r' || text[at] == '\n') && text[at] != first) ++at;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the next value of the data: line ends are skipped, a hex number
// (with or without "0x") is read, then everything up to and past the next
// "," or "}". False at the end of the text.
bool next_value(std::string_view text, size_t& at, uint32_t& value) {
  while (at < text.size() && (text[at] == '\r' || text[at] == '\n' || blank(text[at]))) ++at;
  if (at >= text.size()) return false;
  if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) at += 2;
  value = 0;
  int digits = 0;
  while (at < text.size() && hex_digit(text[at]) >= 0) {
    if (digits < 8) value = value << 4 | uint32_t(hex_digit(text[at]));
    ++digits;
    ++at;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}') ++at;
  if (at < text.size()) ++at;
  return true;
}

}  // namespace

int32_t xbm_row_bytes(int width) { return ((width + 7) / 8 + 3) / 4 * 4; }

std::vector<uint8_t> decode_xbm(std::string_view text, int* width_out, int* height_out) {
  int64_t width = 0, height = 0;
  bool shorts = false, declared = false;
  size_t at = 0;
  std::string_view line;
  while (!declared) {
    if (!next_line(text, at, line)) return {};
    std::vector<std::string_view> t = tokens_of(line);
    if (t.empty()) return {};
    if (t[0] == "#define" && t.size() >= 3) {
      std::string_view name = t[1];
      size_t underscore = name.rfind('_');
      if (underscore != std::string_view::npos) name = name.substr(underscore + 1);
      std::string value(t[2]);
      long long n = std::strtoll(value.c_str(), nullptr, 10);
      if (n < 0) n = 0;
      if (name == "width") width = n;
      else if (name == "height") height = n;
    } else if (t[0] == "static") {
      size_t k = 1;
      if (k < t.size() && t[k] == "unsigned") ++k;
      if (k < t.size() && t[k] == "short") {
        shorts = true;
        declared = true;
      } else if (k < t.size() && t[k] == "char") {
        if (k + 1 < t.size() && t[k + 1].substr(0, 1) == "*") return {};  // a colour pixmap
        declared = true;
      }
    }
  }
  if (width <= 0 || height <= 0 || width > XBM_PIXELS_MAX || height > XBM_PIXELS_MAX || width * height > XBM_PIXELS_MAX)
    return {};
  // The declaration line may hold the first values after its "{".
  size_t brace = line.find('{');
  if (brace != std::string_view::npos) at = size_t(line.data() - text.data()) + brace + 1;
  int32_t row_bytes = xbm_row_bytes(int(width));
  int32_t data_bytes = int32_t((width + 7) / 8);
  std::vector<uint8_t> pixels(size_t(row_bytes) * size_t(height), 0);
  uint32_t value = 0;
  for (int64_t row = 0; row < height; ++row) {
    uint8_t* out = pixels.data() + size_t(height - 1 - row) * size_t(row_bytes);
    if (shorts) {
      // Each value gives 16 pixels, low byte first; the unused bits of a
      // row's last value are left out.
      for (int32_t i = 0; i < data_bytes; i += 2) {
        if (!next_value(text, at, value)) value = 0;
        out[i] = reversed(uint8_t(value & 0xFF));
        if (i + 1 < data_bytes) out[i + 1] = reversed(uint8_t((value >> 8) & 0xFF));
      }
    } else {
      for (int32_t i = 0; i < data_bytes; ++i) {
        if (!next_value(text, at, value)) value = 0;
        out[i] = reversed(uint8_t(value & 0xFF));
      }
    }
    // Bits past the width stay clear.
    if (width % 8) out[data_bytes - 1] &= uint8_t(0xFF << (8 - width % 8));
  }
  *width_out = int(width);
  *height_out = int(height);
  return pixels;
}
