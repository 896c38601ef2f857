#pragma once
// Writers of small AU and AIFF files for the sound tests, the fuzz seeds
// and the pages the browser tests serve; each field can be set to what a
// broken or hostile file would hold.
#include <cstdint>
#include <string>

struct AuFile {
  bool big_endian = true;
  bool short_signature = false;  // the 3-letter signature with a NUL
  uint32_t offset = 24;
  uint32_t size = 0xFFFFFFFE;  // 0xFFFFFFFE: the data's own length
  uint32_t encoding = 1;
  uint32_t rate = 8000;
  uint32_t channels = 1;
  std::string data;  // as stored after the header (and after any padding up to offset)
};
std::string make_au(const AuFile& f);

struct AiffFile {
  uint16_t channels = 1;
  uint32_t frames = 0xFFFFFFFF;  // all ones: as many as the data hold
  uint16_t bits = 16;
  double rate = 8000;
  const uint8_t* rate_bytes = nullptr;  // ten bytes that replace the rate
  uint32_t block_size = 0;
  uint32_t data_offset = 0;
  bool comm_after_ssnd = false;
  uint32_t ssnd_size = 0;  // 0: the right one
  std::string data;        // big-endian samples as stored
  std::string extra_chunk; // a whole chunk put before COMM
};
std::string make_aiff(const AiffFile& f);
// The ten bytes of an 80-bit extended number.
std::string double_to_extended(double value);
