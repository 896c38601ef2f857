#pragma once
// Sound output on the system's default playback device. Nothing here
// waits for the sound card: a play hands over its samples and returns, the
// samples go to the device from the message loop as it has room, and the
// end of the play arrives as a posted message.
#include <cstddef>
#include <cstdint>

#include "platform/window.h"

struct WaveFormat {
  int32_t channels = 1;
  int32_t rate = 8000;
  int32_t bytes_per_sample = 1;  // 1: 8-bit unsigned, 2: 16-bit signed in the machine's order
};

struct WaveOut;

enum : int32_t { WAVE_OK = 0, WAVE_NO_DEVICE = 1, WAVE_BUSY = 2, WAVE_NO_MEMORY = 3 };

// Whether the default playback device exists (it can be opened now, or it
// exists and is only busy).
bool wave_device_present();

// Opens the default device for this format; `done_message` is posted to
// `notify` (a: 0) when a play has ended by itself; it may arrive after the
// next play has begun, so the receiver asks wave_playing. Null with *error set
// when it cannot be opened.
WaveOut* wave_open(const WaveFormat& format, Window notify, uint32_t done_message, int32_t* error);
// Plays a copy of the bytes (whole frames) from the start: WAVE_OK, or
// WAVE_BUSY when the device refused them, WAVE_NO_MEMORY when there was no
// room for the copy.
int32_t wave_play(WaveOut* out, const uint8_t* data, size_t bytes);
// Bytes of the current play that have been heard.
int64_t wave_played_bytes(const WaveOut* out);
bool wave_playing(const WaveOut* out);
// Drops what is not yet heard and closes the device.
void wave_close(WaveOut* out);

// Which device "default" means; tests and kiosks may name another.
void wave_set_device_name(const char* name);
