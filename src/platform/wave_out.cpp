/*
 * Plays one block of PCM samples at a time through ALSA without blocking the caller. wave_open
 * sets up the device and a timer, wave_play copies the samples and makes the first write, and each
 * timer tick then calls feed until everything is written and drained. All state sits in one
 * WaveOut, where written, draining and playing tell feed which stage the play has reached. The
 * timer needs a running Qt event loop on the thread that opened the device.
 */
#include "platform/wave_out.h"

#include <alsa/asoundlib.h>

#include <QTimer>
#include <cerrno>
#include <cstdarg>
#include <new>
#include <string>
#include <vector>

namespace {

std::string device_name = "default";

// How much sound the device holds ahead, and how often the loop tops it
// up: the loop may be held up for most of the buffer without a gap.
constexpr unsigned BUFFER_MICROSECONDS = 500000;
constexpr int FEED_INTERVAL_MS = 20;

// The library writes its complaints to stderr; a missing device is an
// answer here, not a fault.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void keep_alsa_quiet() {
  static bool done = false;
  if (done) return;
  done = true;
  snd_lib_error_set_handler(quiet_alsa);
}

int open_pcm(snd_pcm_t** pcm) {
  keep_alsa_quiet();
  return snd_pcm_open(pcm, device_name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
}

}  // namespace

struct WaveOut {
  snd_pcm_t* pcm = nullptr;
  // Bytes of one sample for all channels together: 16-bit stereo gives 2 * 2 = 4.
  size_t frame_bytes = 1;
  Window notify = NO_WINDOW;
  uint32_t done_message = 0;
  std::vector<uint8_t> data;
  // Bytes handed to the device so far, not bytes heard; it moves in whole frames.
  size_t written = 0;
  bool draining = false;
  bool playing = false;
  QTimer* timer = nullptr;

  void finish() {
    playing = false;
    draining = false;
    timer->stop();
    post_message(notify, done_message, 0, 0);
  }

  void feed() {
    if (!playing) return;
    while (written < data.size()) {
      snd_pcm_uframes_t frames = (data.size() - written) / frame_bytes;
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, data.data() + written, frames);
      // The device buffer is full; the next timer tick carries on from written.
      if (n == -EAGAIN) break;
      if (n < 0) {
        // An underrun (the loop was held up) or a suspend: start again
        // where we were; anything else ends the play.
        if (snd_pcm_recover(pcm, int(n), 1) < 0) {
          finish();
          return;
        }
        continue;
      }
      // The device may take fewer frames than offered: if it takes 100 of 300 four-byte frames,
      // written grows by 400 and the loop offers the other 200.
      written += size_t(n) * frame_bytes;
    }
    if (written < data.size()) return;
    if (!draining) {
      draining = true;
      snd_pcm_drain(pcm);  // non-blocking: it only starts the drain
    }
    snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state != SND_PCM_STATE_DRAINING && state != SND_PCM_STATE_RUNNING) finish();
  }
};

void wave_set_device_name(const char* name) { device_name = name && *name ? name : "default"; }

bool wave_device_present() {
  snd_pcm_t* pcm = nullptr;
  int r = open_pcm(&pcm);
  if (r == 0) {
    snd_pcm_close(pcm);
    return true;
  }
  return r == -EBUSY || r == -EAGAIN;
}

WaveOut* wave_open(const WaveFormat& format, Window notify, uint32_t done_message, int32_t* error) {
  snd_pcm_t* pcm = nullptr;
  int r = open_pcm(&pcm);
  if (r < 0) {
    if (error) *error = r == -EBUSY || r == -EAGAIN ? WAVE_BUSY : WAVE_NO_DEVICE;
    return nullptr;
  }
  snd_pcm_format_t sample = format.bytes_per_sample == 2 ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_U8;
  if (format.channels < 1 || format.rate < 1 ||
      snd_pcm_set_params(pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(format.channels),
                         unsigned(format.rate), 1, BUFFER_MICROSECONDS) < 0) {
    snd_pcm_close(pcm);
    if (error) *error = WAVE_BUSY;
    return nullptr;
  }
  auto* out = new WaveOut;
  out->pcm = pcm;
  out->frame_bytes = size_t(format.bytes_per_sample == 2 ? 2 : 1) * size_t(format.channels);
  out->notify = notify;
  out->done_message = done_message;
  out->timer = new QTimer;
  out->timer->setInterval(FEED_INTERVAL_MS);
  QObject::connect(out->timer, &QTimer::timeout, [out] { out->feed(); });
  if (error) *error = WAVE_OK;
  return out;
}

int32_t wave_play(WaveOut* out, const uint8_t* data, size_t bytes) {
  if (!out) return WAVE_NO_DEVICE;
  // An earlier play is cut off here without posting its done message.
  out->playing = false;
  out->timer->stop();
  snd_pcm_drop(out->pcm);
  if (snd_pcm_prepare(out->pcm) < 0) return WAVE_BUSY;
  try {
    // A trailing partial frame is cut off: with 4-byte frames, 1003 bytes become 1000.
    out->data.assign(data, data + (bytes - bytes % out->frame_bytes));
  } catch (const std::bad_alloc&) {
    return WAVE_NO_MEMORY;
  }
  out->written = 0;
  out->draining = false;
  out->playing = true;
  out->feed();
  // feed may already have ended the play, for instance on an error it could not recover from; the
  // timer must then stay stopped.
  if (out->playing) out->timer->start();
  return WAVE_OK;
}

int64_t wave_played_bytes(const WaveOut* out) {
  if (!out) return 0;
  if (!out->playing) return int64_t(out->written);
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(out->pcm, &delay) < 0 || delay < 0) delay = 0;
  // What was written less what is still queued: 8000 bytes written with a delay of 500 four-byte
  // frames gives 6000.
  int64_t heard = int64_t(out->written) - int64_t(delay) * int64_t(out->frame_bytes);
  return heard < 0 ? 0 : heard;
}

bool wave_playing(const WaveOut* out) { return out && out->playing; }

void wave_close(WaveOut* out) {
  if (!out) return;
  // The timer's handler holds a plain pointer to out, so the timer goes before the device and the
  // object.
  delete out->timer;
  snd_pcm_drop(out->pcm);
  snd_pcm_close(out->pcm);
  delete out;
}
