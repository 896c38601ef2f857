#pragma once
// Sound clips: AU and AIFF files decoded into linear samples a sound card
// plays as they stand (8-bit unsigned, or 16-bit signed in the machine's
// own byte order). The readers take the whole file in memory and never
// trust its header: every size is held against what the file really has,
// so a hostile header cannot make a large buffer or read past the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

struct BrowserWindow;
struct WaveOut;

constexpr int32_t SOUND_AU = 1;
constexpr int32_t SOUND_AIFF = 2;

// Sample coding of the file.
constexpr int32_t SOUND_PCM = 0;
constexpr int32_t SOUND_MULAW = 1;

// AU encodings.
constexpr uint32_t AU_MULAW_8 = 1;
constexpr uint32_t AU_LINEAR_8 = 2;
constexpr uint32_t AU_LINEAR_16 = 3;
constexpr uint32_t AU_HEADER_SIZE = 24;

// What a clip may ask of the sound card. Outside these a file is refused
// as corrupt: no card plays 65535 channels or a rate of 0, and a rate or
// channel count beyond them only overflows the arithmetic of lengths.
constexpr uint32_t SOUND_MIN_RATE = 1000;
constexpr uint32_t SOUND_MAX_RATE = 384000;
constexpr int32_t SOUND_MAX_CHANNELS = 8;

constexpr size_t SOUND_PATH_SIZE = 261;
constexpr size_t SOUND_URL_SIZE = 1024;

struct SoundClip {
  std::string path;
  bool own_file = false;  // the Request's own local file: never deleted
  int32_t kind = 0;       // SOUND_AU or SOUND_AIFF
  int32_t coding = SOUND_PCM;
  int32_t bytes_per_sample = 1;
  bool byte_swap = false;  // the file's 16-bit samples were turned round
  uint32_t data_offset = 0;
  uint32_t data_size = 0;
  uint32_t rate = 0;
  int32_t channels = 0;
  // Decoded samples; `valid` bytes of them are whole frames to play.
  std::vector<uint8_t> samples;
  size_t valid = 0;
  std::string url;
  Window window = NO_WINDOW;
  BrowserWindow* context = nullptr;  // the window's own, for its messages

  // The player.
  WaveOut* device = nullptr;
  int32_t length = 0;          // tenths of a second
  int32_t start_position = 0;  // tenths, where the current play began
  bool paused = false;
  bool resume_after_drag = false;
  bool stopping = false;
  bool timer_running = false;
  bool closing = false;
};

// The standard G.711 expansion of a mu-law byte to 16-bit linear.
extern const std::array<int16_t, 256> MULAW_TO_LINEAR;

// An 80-bit IEEE extended number (as AIFF stores its rate), big-endian.
// The largest exponent gives infinity.
double extended_to_double(const uint8_t bytes[10]);

// Decode a whole file into the clip: 0 when it holds samples to play, else
// the number of the message that says why not (the file is corrupt or of
// an unknown kind, or there is no memory for the samples).
int32_t read_au(SoundClip* clip, const uint8_t* file, size_t size);
int32_t read_aiff(SoundClip* clip, const uint8_t* file, size_t size);

// Results of read_sound_file.
constexpr int32_t SOUND_READ_OK = 0;
constexpr int32_t SOUND_READ_FAILED = -1;   // reported for the window
constexpr int32_t SOUND_READ_NO_FILE = -2;  // the file would not open; nothing said

// Reads clip->path with the reader of clip->kind, showing the reader's
// status text in the window meanwhile and reporting a failure there.
int32_t read_sound_file(BrowserWindow* window, SoundClip* clip);

// Tenths of a second the clip's valid samples last.
int32_t sound_length_tenths(const SoundClip& clip);
