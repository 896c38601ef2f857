// Reads each input as an AU and as an AIFF file: a clip that is accepted
// holds only whole frames, no more samples than the file could give, and a
// format a sound card can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/sound.h"

namespace {

void check(const SoundClip& clip, size_t size) {
  size_t frame = size_t(clip.bytes_per_sample) * size_t(clip.channels);
  if (clip.valid == 0 || frame == 0 || clip.valid % frame || clip.valid > clip.samples.size()) std::abort();
  if (clip.samples.size() > size) std::abort();
  if (clip.rate < SOUND_MIN_RATE || clip.rate > SOUND_MAX_RATE) std::abort();
  if (clip.channels < 1 || clip.channels > SOUND_MAX_CHANNELS) std::abort();
  if (sound_length_tenths(clip) < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SoundClip au;
  if (read_au(&au, data, size) == 0) check(au, size);
  SoundClip aiff;
  if (read_aiff(&aiff, data, size) == 0) check(aiff, size);
  if (size >= 10) extended_to_double(data);
  return 0;
}
