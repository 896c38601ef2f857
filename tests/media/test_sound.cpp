/*
 * Checks the readers that turn AU and AIFF files into the samples of a SoundClip. Most tests
 * describe a file in an AuFile or AiffFile, build its bytes in memory with make_au or make_aiff,
 * and run a reader on them, which returns 0 or an error text id. Decoded 8-bit samples are
 * unsigned with silence at 128, 16-bit ones are in the machine's own byte order, and clip.valid
 * counts bytes, not samples. The last test goes through read_sound_file and real files instead,
 * which needs the platform set up first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "media/sound.h"
#include "platform/files.h"
#include "resources/string_ids.h"
#include "support/platform_env.h"
#include "support/sound_files.h"

namespace {

// The pointer refers into the string, so the string must outlive its use.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Chooses the reader by the first four bytes. Anything that does not start with FORM goes to
// read_au, including files with a wrong signature.
int32_t decode(const std::string& file, SoundClip* clip) {
  return file.compare(0, 4, "FORM") == 0 ? read_aiff(clip, bytes(file), file.size())
                                         : read_au(clip, bytes(file), file.size());
}

// Only the valid bytes are taken, as the buffer itself may be longer. Copying avoids reading a
// byte buffer through an int16_t pointer.
std::vector<int16_t> samples16(const SoundClip& clip) {
  std::vector<int16_t> out(clip.valid / 2);
  std::memcpy(out.data(), clip.samples.data(), out.size() * 2);
  return out;
}

std::string be16_data(const std::vector<int16_t>& values) {
  std::string s;
  for (int16_t v : values) {
    // The cast to unsigned makes the shift work on the plain bit pattern: -1000 is 0xFC18 and
    // gives the bytes FC and 18.
    s.push_back(char(uint16_t(v) >> 8));
    s.push_back(char(v));
  }
  return s;
}

TEST(SoundMulaw, TableIsTheStandardExpansion) {
  // The end points and a few steps of G.711: 0x00 and 0x80 are the loudest,
  // 0x7F and 0xFF silence.
  EXPECT_EQ(MULAW_TO_LINEAR[0x00], -32124);
  EXPECT_EQ(MULAW_TO_LINEAR[0x80], 32124);
  EXPECT_EQ(MULAW_TO_LINEAR[0x7F], 0);
  EXPECT_EQ(MULAW_TO_LINEAR[0xFF], 0);
  EXPECT_EQ(MULAW_TO_LINEAR[0x0F], -16764);
  EXPECT_EQ(MULAW_TO_LINEAR[0xF0], 120);
  // The top bit of a code carries only the sign, so the two halves mirror each other: 0x0F gives
  // -16764 and 0x8F gives 16764.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(MULAW_TO_LINEAR[size_t(i)], -MULAW_TO_LINEAR[size_t(i + 128)]) << i;
}

TEST(SoundExtended, ConvertsEightyBitNumbers) {
  // Each value must survive the round trip exactly, including a fraction, a negative number and
  // zero.
  struct Case {
    double value;
  } cases[] = {{8000}, {22050}, {44100}, {11025.5}, {1}, {-48000}, {0}};
  for (const Case& c : cases) {
    std::string e = double_to_extended(c.value);
    EXPECT_EQ(extended_to_double(bytes(e)), c.value) << c.value;
  }
  // 44100 as written by the usual tools.
  const uint8_t cd[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  // The exponent 0x400E is 15 above the bias of 16383, which leaves the whole number in the top 16
  // bits of the mantissa: 0xAC44 is 44100.
  EXPECT_EQ(extended_to_double(cd), 44100.0);
  const uint8_t inf[10] = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::isinf(extended_to_double(inf)));
  const uint8_t nan[10] = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1};
  // NaN comes back as infinity too, so a caller that refuses infinity also refuses this pattern.
  EXPECT_TRUE(std::isinf(extended_to_double(nan)));
}

TEST(SoundAu, MulawOfEverySignatureDecodesToTheSameClip) {
  std::string data;
  // The bytes wrap at 256, so 8000 of them run through every code about 31 times.
  for (int i = 0; i < 8000; ++i) data.push_back(char(i));
  std::vector<uint8_t> expected;
  // Scales 16 bits down to unsigned 8 bits. The division rounds towards zero, which a shift would
  // not do: -120 / 256 is 0 and gives 128, while shifting would give 127. The loudest codes become
  // 3 and 253.
  for (int i = 0; i < 8000; ++i) expected.push_back(uint8_t(MULAW_TO_LINEAR[uint8_t(i)] / 256 + 128));
  for (bool big : {true, false}) {
    for (bool short_signature : {false, true}) {
      AuFile f;
      f.big_endian = big;
      f.short_signature = short_signature;
      f.data = data;
      SoundClip clip;
      ASSERT_EQ(decode(make_au(f), &clip), 0) << big << short_signature;
      EXPECT_EQ(clip.kind, SOUND_AU);
      EXPECT_EQ(clip.coding, SOUND_MULAW);
      EXPECT_EQ(clip.bytes_per_sample, 1);
      EXPECT_EQ(clip.rate, 8000u);
      EXPECT_EQ(clip.channels, 1);
      ASSERT_EQ(clip.valid, 8000u);
      EXPECT_EQ(std::vector<uint8_t>(clip.samples.begin(), clip.samples.begin() + 8000), expected);
      // 8000 bytes at 8 kHz mono: one second.
      EXPECT_EQ(sound_length_tenths(clip), 10);
    }
  }
}

TEST(SoundAu, LinearSamplesAndSizes) {
  // The values include both extremes. 258 is 0x0102, so swapped bytes would show as 513.
  std::vector<int16_t> wave = {0, 1000, -1000, 32767, -32768, 258};
  std::string big = be16_data(wave);
  std::string little;
  for (int16_t v : wave) {
    little.push_back(char(v));
    little.push_back(char(uint16_t(v) >> 8));
  }
  {
    AuFile f;
    f.encoding = AU_LINEAR_16;
    f.rate = 22050;
    f.data = big;
    SoundClip clip;
    ASSERT_EQ(decode(make_au(f), &clip), 0);
    EXPECT_EQ(clip.bytes_per_sample, 2);
    EXPECT_EQ(samples16(clip), wave);
  }
  {
    // The little-endian header goes with little-endian samples.
    AuFile f;
    f.big_endian = false;
    f.encoding = AU_LINEAR_16;
    f.data = little;
    SoundClip clip;
    ASSERT_EQ(decode(make_au(f), &clip), 0);
    EXPECT_EQ(samples16(clip), wave);
  }
  {
    AuFile f;
    f.encoding = AU_LINEAR_8;
    // The length is given because the data begins with a zero byte. The samples are signed in the
    // file and move up by 128: 0x80 is -128 and becomes 0, and 0xFF is -1 and becomes 127.
    f.data = std::string("\x00\x7F\x80\xFF", 4);
    SoundClip clip;
    ASSERT_EQ(decode(make_au(f), &clip), 0);
    EXPECT_EQ(std::vector<uint8_t>(clip.samples.begin(), clip.samples.end()), (std::vector<uint8_t>{128, 255, 0, 127}));
  }
  struct SizeCase {
    uint32_t size;
    uint32_t offset;
    size_t valid;
  } sizes[] = {
      {0xFFFFFFFF, 24, 100},  // to the end of the file
      {0, 24, 100},           // the same
      {40, 24, 40},           // what it says
      {0xFFFFFFFE, 24, 100},  // more than there is: what there is
      {100, 64, 60},          // data after an annotation
  };
  for (const SizeCase& c : sizes) {
    AuFile f;
    f.offset = c.offset;
    // The data shrinks as the offset grows: offset 64 leaves 60 bytes, so a stated size of 100 is
    // more than the file holds.
    f.data = std::string(100 - (c.offset - 24), 'x');
    std::string file = make_au(f);
    // make_au fills in the real size for 0xFFFFFFFE; write the case's own.
    file[8] = char(c.size >> 24), file[9] = char(c.size >> 16), file[10] = char(c.size >> 8), file[11] = char(c.size);
    SoundClip clip;
    ASSERT_EQ(decode(file, &clip), 0) << c.size;
    EXPECT_EQ(clip.valid, c.valid) << c.size;
    // The buffer must be bounded by the file, not by the size its header claims.
    EXPECT_LE(clip.samples.size(), file.size());
  }
  {
    // Stereo 16-bit: only whole frames.
    AuFile f;
    f.encoding = AU_LINEAR_16;
    f.channels = 2;
    // A stereo 16-bit frame takes 4 bytes, so 11 bytes hold two frames, and the last 3 bytes are
    // dropped.
    f.data = std::string(11, '\0');
    SoundClip clip;
    ASSERT_EQ(decode(make_au(f), &clip), 0);
    EXPECT_EQ(clip.valid, 8u);
  }
}

TEST(SoundAiff, DecodesStereoSixteenBitAndEightBit) {
  std::vector<int16_t> wave;
  // Makes 22050 stereo frames, one second at this rate, spread over the whole 16-bit range.
  for (int i = 0; i < 22050 * 2; ++i) wave.push_back(int16_t((i * 37) % 65536 - 32768));
  AiffFile f;
  f.channels = 2;
  f.rate = 22050;
  f.data = be16_data(wave);
  // The literal is split because a, b and c are hex digits and would otherwise become part of the
  // \x03 escape. Three data bytes need one pad byte; a reader that did not skip it would look for
  // the next chunk one byte too early.
  f.extra_chunk = std::string("NAME\0\0\0\x03" "abc\0", 12);  // odd size, padded
  SoundClip clip;
  ASSERT_EQ(decode(make_aiff(f), &clip), 0);
  EXPECT_EQ(clip.kind, SOUND_AIFF);
  EXPECT_EQ(clip.rate, 22050u);
  EXPECT_EQ(clip.channels, 2);
  EXPECT_EQ(clip.bytes_per_sample, 2);
  EXPECT_EQ(samples16(clip), wave);
  EXPECT_EQ(sound_length_tenths(clip), 10);

  AiffFile eight;
  eight.bits = 8;
  eight.rate = 11025.75;  // truncated
  // The samples begin 4 bytes into the sound data, and the reader must skip those bytes instead of
  // decoding them.
  eight.data_offset = 4;
  eight.data = std::string("\x00\x7F\x80\xFF", 4);
  SoundClip c8;
  ASSERT_EQ(decode(make_aiff(eight), &c8), 0);
  EXPECT_EQ(c8.rate, 11025u);
  EXPECT_EQ(std::vector<uint8_t>(c8.samples.begin(), c8.samples.end()), (std::vector<uint8_t>{128, 255, 0, 127}));

  AiffFile fewer;  // COMM counts fewer frames than the chunk holds
  fewer.frames = 2;
  fewer.data = std::string(20, '\0');
  SoundClip cf;
  ASSERT_EQ(decode(make_aiff(fewer), &cf), 0);
  // Two frames come to 4 bytes, so the count in COMM wins over the 20 bytes present.
  EXPECT_EQ(cf.valid, 4u);
}

TEST(SoundFiles, BadInputIsRefusedWithoutLargeBuffers) {
  // Each helper starts from the same base file with 64 bytes of data and lets the case change it,
  // so a refusal can be traced to that change.
  auto au = [](auto change) {
    AuFile f;
    f.data = std::string(64, 'x');
    change(f);
    return make_au(f);
  };
  auto aiff = [](auto change) {
    AiffFile f;
    f.data = std::string(64, 'x');
    change(f);
    return make_aiff(f);
  };
  const uint8_t nan[10] = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t inf[10] = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  // The smallest normal exponent: the number is far below what a double can hold, so as a rate it
  // amounts to zero.
  const uint8_t tiny[10] = {0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0};
  std::string chunk_past_end = aiff([](AiffFile&) {});
  // Cutting the end off a finished file leaves its chunk sizes as they were, so the last chunk now
  // claims more than is there.
  chunk_past_end.resize(chunk_past_end.size() - 10);
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"short header", ".snd\0\0\0\x18"},
      {"other signature", au([](AuFile&) {}).replace(0, 4, "RIFF")},
      {"offset past the end", au([](AuFile& f) { f.offset = 0x7FFFFFF0; })},
      {"offset inside the header", au([](AuFile& f) { f.offset = 16; })},
      {"no data", au([](AuFile& f) { f.data.clear(); })},
      {"encoding 0", au([](AuFile& f) { f.encoding = 0; })},
      {"encoding 27", au([](AuFile& f) { f.encoding = 27; })},
      {"0 channels", au([](AuFile& f) { f.channels = 0; })},
      {"65535 channels", au([](AuFile& f) { f.channels = 65535; })},
      {"rate 0", au([](AuFile& f) { f.rate = 0; })},
      {"rate 2^32-1", au([](AuFile& f) { f.rate = 0xFFFFFFFF; })},
      {"one 16-bit byte", au([](AuFile& f) { f.encoding = AU_LINEAR_16, f.data = "x"; })},
      {"not AIFF", aiff([](AiffFile&) {}).replace(8, 4, "AIFC")},
      {"COMM after SSND", aiff([](AiffFile& f) { f.comm_after_ssnd = true; })},
      {"SSND size past the end", aiff([](AiffFile& f) { f.ssnd_size = 0xFFFFFFF0; })},
      {"chunk cut short", chunk_past_end},
      {"NaN rate", aiff([&](AiffFile& f) { f.rate_bytes = nan; })},
      {"infinite rate", aiff([&](AiffFile& f) { f.rate_bytes = inf; })},
      {"vanishing rate", aiff([&](AiffFile& f) { f.rate_bytes = tiny; })},
      {"block size 1", aiff([](AiffFile& f) { f.block_size = 1; })},
      {"12-bit samples", aiff([](AiffFile& f) { f.bits = 12; })},
      {"0 AIFF channels", aiff([](AiffFile& f) { f.channels = 0; })},
      {"65535 AIFF channels", aiff([](AiffFile& f) { f.channels = 65535; })},
      {"data offset past the chunk", aiff([](AiffFile& f) { f.data_offset = 100; f.ssnd_size = 18; })},
      {"no SSND", std::string("FORM\0\0\0\x04" "AIFF", 12)},
  };
  for (const Case& c : cases) {
    SoundClip clip;
    std::string file = c.file;
    // An empty string may be compared from position 0, so the empty case does not throw; it simply
    // goes to read_au.
    int32_t r = file.compare(0, 4, "FORM") == 0 ? read_aiff(&clip, bytes(file), file.size())
                                                : read_au(&clip, bytes(file), file.size());
    EXPECT_EQ(r, TXT_BAD_SOUND) << c.what;
    // Holds for refused files as well: a huge size or channel count must not lead to a large
    // allocation before the refusal.
    EXPECT_LE(clip.samples.size(), file.size()) << c.what;
  }
}

TEST(SoundFiles, ReadingAFileReportsWhatWentWrong) {
  test_platform_init();
  std::string dir = test_temp_dir();
  SoundClip missing;
  // The caller sets kind and path before reading. A missing file has its own result, distinct from
  // a file that exists but cannot be decoded.
  missing.kind = SOUND_AU;
  missing.path = dir + "none.au";
  EXPECT_EQ(read_sound_file(nullptr, &missing), SOUND_READ_NO_FILE);

  SoundClip bad;
  bad.kind = SOUND_AIFF;
  bad.path = dir + "bad.aif";
  ASSERT_TRUE(file_write_all(bad.path, "FORM\0\0\0\0AIFC"));
  EXPECT_EQ(read_sound_file(nullptr, &bad), SOUND_READ_FAILED);
  // A failed read also leaves a message for the user in the pending error.
  EXPECT_NE(pending_error_text().find("This sound file is corrupt or has unrecognized format."), std::string::npos);

  AuFile f;
  f.data = std::string(4000, '\x7F');
  SoundClip good;
  good.kind = SOUND_AU;
  good.path = dir + "good.au";
  ASSERT_TRUE(file_write_all(good.path, make_au(f)));
  EXPECT_EQ(read_sound_file(nullptr, &good), SOUND_READ_OK);
  // Length is in tenths of a second: 4000 bytes of 8 kHz mono mu-law last half a second, which is
  // 5.
  EXPECT_EQ(good.length, 5);
}

}  // namespace
