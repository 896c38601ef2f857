/*
 * Builds AU and AIFF files in memory from the given field values and never checks them, so a
 * header may contradict the data behind it. Small helpers append integers to a string. Sizes left
 * at their default marker are measured from the data, and the outer AIFF size is taken last, once
 * the chunks are joined.
 */
#include "support/sound_files.h"

#include <cmath>

namespace {

void put32(std::string& s, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) s.push_back(char(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}
void put16(std::string& s, uint16_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

}  // namespace

std::string make_au(const AuFile& f) {
  std::string s;
  if (f.big_endian) s = f.short_signature ? std::string(".nd\0", 4) : ".snd";
  else s = f.short_signature ? std::string("\0ns.", 4) : "dns.";
  put32(s, f.offset, f.big_endian);
  // Only 0xFFFFFFFE is replaced by the real length; 0xFFFFFFFF goes into the header as given.
  put32(s, f.size == 0xFFFFFFFE ? uint32_t(f.data.size()) : f.size, f.big_endian);
  put32(s, f.encoding, f.big_endian);
  put32(s, f.rate, f.big_endian);
  put32(s, f.channels, f.big_endian);
  while (s.size() < f.offset && s.size() < 4096) s.push_back('\0');
  return s + f.data;
}

std::string double_to_extended(double value) {
  std::string s(10, '\0');
  if (value == 0) return s;
  int exponent = 0;
  // For 8000, frexp gives 0.9765625 and exponent 13; the biased exponent is 13 - 1 + 16383 =
  // 0x400B, and the bytes are 40 0B FA followed by zeros.
  double mantissa = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
  uint64_t bits = uint64_t(std::ldexp(mantissa, 64));
  int biased = exponent - 1 + 16383;
  s[0] = char(((value < 0) ? 0x80 : 0) | ((biased >> 8) & 0x7F));
  s[1] = char(biased);
  for (int i = 0; i < 8; ++i) s[size_t(2 + i)] = char(bits >> (56 - 8 * i));
  return s;
}

std::string make_aiff(const AiffFile& f) {
  std::string comm = "COMM";
  put32(comm, 18, true);
  put16(comm, f.channels);
  uint32_t frame = uint32_t(f.channels) * (f.bits / 8 ? f.bits / 8 : 1);
  put32(comm, f.frames == 0xFFFFFFFF ? uint32_t(f.data.size() / (frame ? frame : 1)) : f.frames, true);
  put16(comm, f.bits);
  comm += f.rate_bytes ? std::string(reinterpret_cast<const char*>(f.rate_bytes), 10) : double_to_extended(f.rate);
  std::string ssnd = "SSND";
  put32(ssnd, f.ssnd_size ? f.ssnd_size : uint32_t(8 + f.data_offset + f.data.size()), true);
  put32(ssnd, f.data_offset, true);
  put32(ssnd, f.block_size, true);
  ssnd += std::string(f.data_offset, '\0') + f.data;
  // The pad keeps a following chunk on an even offset. It comes after the SSND size is written, so
  // only the FORM size counts it.
  if (ssnd.size() % 2) ssnd.push_back('\0');
  std::string body = "AIFF" + f.extra_chunk + (f.comm_after_ssnd ? ssnd + comm : comm + ssnd);
  std::string s = "FORM";
  put32(s, uint32_t(body.size()), true);
  return s + body;
}
