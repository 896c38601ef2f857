#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/loop.h"
#include "platform/wave_out.h"
#include "platform/window.h"
#include "support/alsa_env.h"
#include "support/platform_env.h"

namespace {

constexpr uint32_t MSG_PLAYED = MSG_USER + 77;
int played = 0;

MsgResult listener(Window w, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_PLAYED) ++played;
  return default_window_proc(w, message, a, b);
}

class WaveOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    window_class_register(WindowClass{"WaveTest", listener, 0, CURSOR_ARROW, 0});
  }
  void SetUp() override {
    played = 0;
    dir = test_temp_dir();
    window = window_create("WaveTest", "", WS_OVERLAPPED, 0, 0, 10, 10);
  }
  void TearDown() override { window_destroy(window); }
  bool wait_played(int count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (played < count && std::chrono::steady_clock::now() < until) {
      if (!platform_pump()) platform_wait();
    }
    return played >= count;
  }
  std::string dir;
  Window window = NO_WINDOW;
};

TEST_F(WaveOutput, EverySampleReachesTheDeviceAndTheEndIsPosted) {
  std::string out = use_sound_file_device(dir);
  ASSERT_TRUE(wave_device_present());
  struct Case {
    WaveFormat format;
    size_t bytes;
  } cases[] = {
      {{1, 8000, 1}, 8000},     // a second of 8-bit mono
      {{2, 22050, 2}, 88200},   // a second of 16-bit stereo
      {{2, 44100, 2}, 7},       // less than a frame is nothing to play
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> samples(c.bytes);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + i / 256);
    int32_t error = -1;
    WaveOut* device = wave_open(c.format, window, MSG_PLAYED, &error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(error, WAVE_OK);
    played = 0;
    ASSERT_EQ(wave_play(device, samples.data(), samples.size()), WAVE_OK);
    ASSERT_TRUE(wait_played(1)) << c.bytes;
    EXPECT_FALSE(wave_playing(device));
    size_t whole = c.bytes - c.bytes % size_t(c.format.channels * c.format.bytes_per_sample);
    EXPECT_EQ(wave_played_bytes(device), int64_t(whole));
    wave_close(device);
    EXPECT_EQ(sound_file_written(out), std::string(samples.begin(), samples.begin() + long(whole))) << c.bytes;
  }
}

TEST_F(WaveOutput, APlayCanBeStoppedAndStartedAgain) {
  std::string out = use_sound_file_device(dir);
  std::vector<uint8_t> first(16000, 0x11), second(4000, 0x22);
  WaveOut* device = wave_open({1, 8000, 1}, window, MSG_PLAYED, nullptr);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(wave_play(device, first.data(), first.size()), WAVE_OK);
  ASSERT_EQ(wave_play(device, second.data(), second.size()), WAVE_OK);
  ASSERT_TRUE(wait_played(1));
  EXPECT_EQ(wave_played_bytes(device), 4000);
  wave_close(device);
  std::string written = sound_file_written(out);
  ASSERT_GE(written.size(), 4000u);
  EXPECT_EQ(written.substr(written.size() - 4000), std::string(4000, 0x22));
}

TEST_F(WaveOutput, WithoutADeviceNothingOpens) {
  use_no_sound_device(dir);
  EXPECT_FALSE(wave_device_present());
  int32_t error = WAVE_OK;
  EXPECT_EQ(wave_open({1, 8000, 1}, window, MSG_PLAYED, &error), nullptr);
  EXPECT_EQ(error, WAVE_NO_DEVICE);
}

}  // namespace
