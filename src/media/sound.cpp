/*
 * Decodes AU and AIFF files held in memory into samples ready to play. read_sound_file loads the
 * file, picks the reader by clip->kind and reports what the reader returns, 0 being success. Both
 * readers check the header, limit the byte count to what the file holds, allocate, convert, and
 * let finish_clip cut the result to whole frames. They fill in the clip as they go, so a failed
 * read can leave format fields set.
 */
#include "media/sound.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/errors.h"
#include "platform/files.h"
#include "resources/string_ids.h"
#include "resources/strings.h"

namespace {

// The byte is stored inverted: sign in the top bit, then a 3-bit shift and 4 bits of value. 0xFF
// inverts to 0 and gives 132 - 132 = 0; 0x00 inverts to 0xFF and gives 132 - (252 << 7) = -32124.
constexpr int16_t mulaw_expand(uint8_t byte) {
  int u = ~byte & 0xFF;
  int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return int16_t((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

constexpr std::array<int16_t, 256> make_mulaw_table() {
  std::array<int16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = mulaw_expand(uint8_t(i));
  return t;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Channels come in as 64 bits so that a huge unsigned count from an AU header cannot turn negative
// before it is compared.
bool format_playable(uint32_t rate, int64_t channels) {
  return rate >= SOUND_MIN_RATE && rate <= SOUND_MAX_RATE && channels >= 1 && channels <= SOUND_MAX_CHANNELS;
}

// 16-bit samples in the file's byte order into the machine's.
void copy_16bit(uint8_t* out, const uint8_t* in, size_t bytes, bool big_endian) {
  bool swap = big_endian != (std::endian::native == std::endian::big);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    out[i] = swap ? in[i + 1] : in[i];
    out[i + 1] = swap ? in[i] : in[i + 1];
  }
}

// Only whole frames go to the card; a clip without one has nothing to play.
bool finish_clip(SoundClip* clip, size_t bytes) {
  size_t frame = size_t(clip->bytes_per_sample) * size_t(clip->channels);
  clip->valid = bytes - bytes % frame;
  return clip->valid > 0;
}

bool allocate(SoundClip* clip, size_t bytes) {
  try {
    clip->samples.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

extern const std::array<int16_t, 256> MULAW_TO_LINEAR = make_mulaw_table();

// The exponent bias is 16383 and the mantissa's top bit counts as 1, hence 16383 + 31 for the high
// word and 32 more for the low one. For 44100 the exponent is 16398 and the high word 44100 *
// 65536, scaled by 2^-16.
double extended_to_double(const uint8_t bytes[10]) {
  int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
  uint32_t high = be32(bytes + 2);
  uint32_t low = be32(bytes + 6);
  double value;
  if (exponent == 0 && high == 0 && low == 0) value = 0;
  else if (exponent == 0x7FFF) value = std::numeric_limits<double>::infinity();
  else value = std::ldexp(double(high), exponent - 16414) + std::ldexp(double(low), exponent - 16446);
  return (bytes[0] & 0x80) ? -value : value;
}

int32_t read_au(SoundClip* clip, const uint8_t* file, size_t size) {
  if (size < AU_HEADER_SIZE) return TXT_BAD_SOUND;
  bool big_endian;
  if (!std::memcmp(file, ".snd", 4) || !std::memcmp(file, ".nd\0", 4)) big_endian = true;
  else if (!std::memcmp(file, "dns.", 4) || !std::memcmp(file, "\0ns.", 4)) big_endian = false;
  else return TXT_BAD_SOUND;
  uint32_t field[5];
  for (int i = 0; i < 5; ++i) field[i] = big_endian ? be32(file + 4 + 4 * i) : le32(file + 4 + 4 * i);
  uint32_t offset = field[0], data_size = field[1], encoding = field[2], rate = field[3], channels = field[4];
  // An offset within the file keeps the subtraction for available below from wrapping round.
  if (offset < AU_HEADER_SIZE || offset > size) return TXT_BAD_SOUND;
  if (encoding != AU_MULAW_8 && encoding != AU_LINEAR_8 && encoding != AU_LINEAR_16) return TXT_BAD_SOUND;
  if (!format_playable(rate, channels)) return TXT_BAD_SOUND;
  // 0 and all ones mean "up to the end"; a size beyond the end means the
  // same, so the header alone never decides how much is allocated.
  size_t available = size - offset;
  size_t bytes = data_size == 0 || data_size == 0xFFFFFFFFu ? available : std::min<size_t>(data_size, available);
  clip->kind = SOUND_AU;
  clip->data_offset = offset;
  clip->data_size = data_size;
  clip->rate = rate;
  clip->channels = int32_t(channels);
  clip->coding = encoding == AU_MULAW_8 ? SOUND_MULAW : SOUND_PCM;
  clip->bytes_per_sample = encoding == AU_LINEAR_16 ? 2 : 1;
  clip->byte_swap = false;
  if (encoding == AU_LINEAR_16) bytes &= ~size_t(1);
  if (!allocate(clip, bytes)) return TXT_NO_MEMORY_TASK;
  const uint8_t* data = file + offset;
  uint8_t* out = clip->samples.data();
  // Division by 256 keeps the high part and 128 becomes silence: -32124 gives -125 + 128 = 3, and
  // 32124 gives 253.
  if (encoding == AU_MULAW_8) {
    // Stored as 8-bit unsigned: what every card plays.
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(MULAW_TO_LINEAR[data[i]] / 256 + 128);
  } else if (encoding == AU_LINEAR_8) {
    // Signed samples become unsigned by moving zero to 128; the cast wraps, so byte 0xFF (-1)
    // becomes 383 - 256 = 127.
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(data[i] + 128);
  } else {
    // The samples keep the byte order of the header they came with.
    copy_16bit(out, data, bytes, big_endian);
    clip->byte_swap = big_endian != (std::endian::native == std::endian::big);
  }
  return finish_clip(clip, bytes) ? 0 : TXT_BAD_SOUND;
}

int32_t read_aiff(SoundClip* clip, const uint8_t* file, size_t size) {
  if (size < 12 || std::memcmp(file, "FORM", 4) || std::memcmp(file + 8, "AIFF", 4)) return TXT_BAD_SOUND;
  int64_t channels = 0;
  int64_t frames = 0;
  int bits = 0;
  double rate = 0;
  size_t pos = 12;
  // pos never passes size, so size - pos cannot wrap, and 8 bytes are needed for a chunk's name
  // and length.
  while (size - pos >= 8) {
    const uint8_t* chunk = file + pos;
    uint32_t chunk_size = be32(chunk + 4);
    if (chunk_size > size - pos - 8) return TXT_BAD_SOUND;
    const uint8_t* body = chunk + 8;
    if (!std::memcmp(chunk, "COMM", 4)) {
      if (chunk_size < 18) return TXT_BAD_SOUND;
      channels = be16(body);
      frames = be32(body + 2);
      bits = be16(body + 6);
      rate = extended_to_double(body + 8);
    } else if (!std::memcmp(chunk, "SSND", 4)) {
      // The sample size comes from COMM, so a COMM after the samples (or
      // none) leaves it unknown and the file refused.
      if (chunk_size < 8 || be32(body + 4) != 0) return TXT_BAD_SOUND;
      uint32_t skip = be32(body);
      if (skip > chunk_size - 8) return TXT_BAD_SOUND;
      int bytes_per_sample = bits == 8 ? 1 : bits == 16 ? 2 : 0;
      if (!bytes_per_sample) return TXT_BAD_SOUND;
      // NaN fails every comparison, infinity the upper bound.
      if (!(rate >= SOUND_MIN_RATE && rate <= SOUND_MAX_RATE)) return TXT_BAD_SOUND;
      if (!format_playable(uint32_t(rate), channels)) return TXT_BAD_SOUND;
      size_t held = chunk_size - 8 - skip;
      // Computed in 64 bits: a 32-bit frame count times at most 8 channels and 2 bytes stays below
      // 2^36, so the minimum below compares true sizes.
      uint64_t wanted = uint64_t(frames) * uint64_t(channels) * uint64_t(bytes_per_sample);
      size_t bytes = size_t(std::min<uint64_t>(wanted, held));
      clip->kind = SOUND_AIFF;
      clip->coding = SOUND_PCM;
      clip->bytes_per_sample = bytes_per_sample;
      clip->channels = int32_t(channels);
      clip->rate = uint32_t(rate);
      clip->data_offset = uint32_t(pos + 16 + skip);
      clip->data_size = uint32_t(bytes);
      if (!allocate(clip, bytes)) return TXT_NO_MEMORY_TASK;
      const uint8_t* data = body + 8 + skip;
      if (bytes_per_sample == 2) {
        copy_16bit(clip->samples.data(), data, bytes, true);
        clip->byte_swap = std::endian::native != std::endian::big;
      } else {
        for (size_t i = 0; i < bytes; ++i) clip->samples[i] = uint8_t(data[i] + 128);
      }
      return finish_clip(clip, bytes) ? 0 : TXT_BAD_SOUND;
    }
    // Chunks are padded to an even length.
    size_t step = 8 + size_t(chunk_size) + (chunk_size & 1);
    // An odd chunk at the very end may lack its padding byte; stopping here keeps pos from going
    // past the file.
    if (step > size - pos) break;
    pos += step;
  }
  return TXT_BAD_SOUND;
}

// 12000 valid bytes of 8-bit mono at 8000 per second give 120000 / 8000 = 15 tenths; a remainder
// is dropped. A clip with no format yet gives 0 instead of dividing by zero.
int32_t sound_length_tenths(const SoundClip& clip) {
  int64_t per_second = int64_t(clip.bytes_per_sample) * clip.channels * clip.rate;
  return per_second > 0 ? int32_t(int64_t(clip.valid) * 10 / per_second) : 0;
}

int32_t read_sound_file(BrowserWindow* window, SoundClip* clip) {
  std::string bytes;
  if (!file_read_all(clip->path, bytes)) return SOUND_READ_NO_FILE;
  bool au = clip->kind == SOUND_AU;
  // Pushed only after the file has been read, so the early return above leaves nothing to pop. Any
  // kind other than SOUND_AU is read as AIFF.
  progress_push(window, 3, load_text(au ? TXT_PROCESSING_AU : TXT_PROCESSING_AIFF));
  progress_set_range(window, 0, 100, int(std::min<size_t>(bytes.size(), std::numeric_limits<int>::max())));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t failure = au ? read_au(clip, data, bytes.size()) : read_aiff(clip, data, bytes.size());
  progress_pop(window);
  if (failure) {
    // A reader can fail after allocating, so samples and valid are emptied together; length keeps
    // its earlier value.
    clip->samples.clear();
    clip->valid = 0;
    report_error(window, failure);
    return SOUND_READ_FAILED;
  }
  clip->length = sound_length_tenths(*clip);
  return SOUND_READ_OK;
}
