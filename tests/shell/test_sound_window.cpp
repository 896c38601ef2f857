// Sounds loaded from nginx as documents open a sound window that plays
// them to an ALSA device of the test's own, which writes what it is given
// to a file.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bookmarks/history.h"
#include "core/browser_window.h"
#include "core/keyed_table.h"
#include "core/task.h"
#include "html/document.h"
#include "media/sound.h"
#include "nav/load_manager.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/window.h"
#include "resources/dialogs_sound.h"
#include "load/temp_files.h"
#include "platform/menu.h"
#include "shell/document_window.h"
#include "shell/frame.h"
#include "shell/sound_window.h"
#include "shell/startup.h"
#include "shell/window_management.h"
#include "shell/window_menu.h"
#include "support/alsa_env.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/sound_files.h"

namespace {

// Started once for the suite, so its log grows across tests. Request counts are therefore compared
// with a count taken earlier in the same test.
NginxServer* nginx = nullptr;
std::string site;
std::string played_file;

// Runs the program's loop from inside a test: messages, then the condition, then one task step,
// with another pump when no task was ready. The last check after the deadline still counts a
// condition met in the final round. With a condition that stays false it serves as a plain wait of
// ms milliseconds.
bool pump_until(const std::function<bool()>& done, int ms = 30000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    platform_pump();
    if (done()) return true;
    if (!task_run_one_step()) platform_pump();
  }
  return done();
}

std::string be16(const std::vector<int16_t>& values) {
  std::string s;
  // The cast to unsigned keeps the sign out of the shift: -2 is 0xFFFE and is written as FF FE.
  for (int16_t v : values) s.push_back(char(uint16_t(v) >> 8)), s.push_back(char(v));
  return s;
}

// The clip as the window should play it.
std::string decoded(const std::string& file) {
  SoundClip clip;
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  // AIFF files begin with "FORM"; whatever does not is read as AU.
  int32_t r = file.compare(0, 4, "FORM") == 0 ? read_aiff(&clip, p, file.size()) : read_au(&clip, p, file.size());
  EXPECT_EQ(r, 0);
  // clip.valid, not the size of the vector, says how many bytes count as sound.
  return std::string(clip.samples.begin(), clip.samples.begin() + long(clip.valid));
}

struct Sound {
  const char* name;
  std::string file;
};

// Builds the same bytes on each call, so a test can call it again to compare with what the suite
// put on the server. Each sound lasts one second, in a different encoding, byte order or channel
// count.
std::vector<Sound> sounds() {
  std::string mulaw;
  // 13 is odd, so the low bytes run through all 256 values before repeating, and 8000 samples
  // cover every mu-law code.
  for (int i = 0; i < 8000; ++i) mulaw.push_back(char(i * 13));
  std::vector<int16_t> wave;
  // 97 is odd, so the values wrapped to 16 bits first repeat after 65536 steps. These 44100
  // samples are all different, and a lost or shifted one shows.
  for (int i = 0; i < 22050 * 2; ++i) wave.push_back(int16_t(i * 97));
  AuFile big_mulaw;
  big_mulaw.data = mulaw;
  // Mu-law has one byte per sample and so no byte order. The data stays the same and just the
  // settings for the header change.
  AuFile little_mulaw = big_mulaw;
  little_mulaw.big_endian = false;
  little_mulaw.short_signature = true;
  AuFile big16;
  big16.encoding = AU_LINEAR_16;
  big16.rate = 11025;
  // Far more than the 22050 bytes of data that follow. The window must still show 1.0 seconds, so
  // the length has to come from the bytes that are there.
  big16.size = 0xFFFFFFFF;
  big16.data = be16(std::vector<int16_t>(wave.begin(), wave.begin() + 11025));
  AuFile little16 = big16;
  little16.big_endian = false;
  little16.data.clear();
  // The same samples with the low byte first: the second one, 97, goes in as 61 00 where be16
  // writes 00 61.
  for (int i = 0; i < 11025; ++i) little16.data.push_back(char(wave[size_t(i)])), little16.data.push_back(char(uint16_t(wave[size_t(i)]) >> 8));
  AiffFile stereo;
  stereo.channels = 2;
  stereo.rate = 22050;
  // 44100 values over 2 channels at 22050 frames a second make one second.
  stereo.data = be16(wave);
  return {{"mulaw.au", make_au(big_mulaw)},     {"mulaw-le.au", make_au(little_mulaw)},
          {"linear.au", make_au(big16)},        {"linear-le.au", make_au(little16)},
          {"stereo.aif", make_aiff(stereo)}};
}

class SoundWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    std::string dir = test_temp_dir();
    site = dir + "site/";
    directory_create_private(site);
    directory_create_private(site + "sounds");
    for (const Sound& s : sounds()) file_write_all(site + "sounds/" + s.name, s.file);
    file_write_all(site + "index.htm", "<TITLE>Sounds</TITLE><A HREF=\"sounds/mulaw.au\">a sound</A>");
    ASSERT_TRUE(start_runtime(true));
    nginx = new NginxServer;
    // nginx picks the content type by file extension, and a types block inside a location replaces
    // the inherited one, so these two mappings are the ones in force for the sounds.
    ASSERT_TRUE(nginx->start(site, "location /sounds/ { types { audio/basic au; audio/x-aiff aif; } }"));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  // A fresh folder for each test, so nothing played earlier can be mistaken for this test's
  // output.
  void SetUp() override { played_file = use_sound_file_device(test_temp_dir()); }
  void TearDown() override {
    close_all_sound_windows();
    while (window_list) close_document_window(window_list);
    platform_pump();
    // Clears any quit request left by closing the windows, so that it cannot reach the next test.
    platform_reset_quit();
    // Throws away messages a test left unread, which the next test would otherwise find.
    take_errors();
  }
  // Takes the head of window_list as the new window. This relies on TearDown having closed the
  // windows of the test before.
  BrowserWindow* open_page() {
    EXPECT_GE(open_document_window(nginx->url("/index.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
    BrowserWindow* w = window_list;
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }
  // Loads a sound in the page's window and waits for its window.
  Window load_sound(BrowserWindow* w, const std::string& name) {
    // Waits for idle tasks and for one more window than before. A URL whose window is already open
    // adds none and would use up the full 30 seconds, so tests of a second load call navigate
    // themselves.
    size_t before = sound_windows().size();
    navigate(w, nginx->url("/sounds/" + name).c_str());
    pump_until([&] { return task_count_window(w) == 0 && sound_windows().size() > before; });
    return sound_windows().empty() ? NO_WINDOW : sound_windows().back();
  }
  static std::string position(Window s) { return dialog_item_text(s, SOUND_POSITION_ID); }
  static std::string length(Window s) { return dialog_item_text(s, SOUND_LENGTH_ID); }
  // The two texts differ in their last letter: the length reads "1.0 seconds" and the position at
  // the end "1.0 second", so the final s is cut off before comparing.
  static bool played_to_end(Window s) { return position(s) == length(s).substr(0, length(s).size() - 1); }
  // Adds 1 for each logged request that contains path, over the server's whole log.
  int requests_for(const std::string& path) {
    int n = 0;
    for (const auto& line : nginx->log()) n += line.request.find(path) != std::string::npos;
    return n;
  }
};

TEST_F(SoundWindows, EverySoundPlaysItsDecodedSamplesToTheDevice) {
  BrowserWindow* page = open_page();
  struct Expect {
    const char* name;
    const char* length;
  } expects[] = {
      {"mulaw.au", "1.0 seconds"},   {"mulaw-le.au", "1.0 seconds"}, {"linear.au", "1.0 seconds"},
      {"linear-le.au", "1.0 seconds"}, {"stereo.aif", "1.0 seconds"},
  };
  for (const Sound& s : sounds()) {
    const Expect* e = nullptr;
    for (const Expect& x : expects)
      if (std::string(x.name) == s.name) e = &x;
    ASSERT_NE(e, nullptr);
    Window sw = load_sound(page, s.name);
    ASSERT_NE(sw, NO_WINDOW) << s.name << take_errors(page);
    EXPECT_TRUE(is_sound_window(sw));
    EXPECT_EQ(window_caption(sw), nginx->url("/sounds/" + std::string(s.name))) << s.name;
    EXPECT_EQ(length(sw), e->length) << s.name;
    ASSERT_TRUE(pump_until([&] { return played_to_end(sw); })) << s.name << " at " << position(sw);
    EXPECT_EQ(dialog_slider_pos(sw, SOUND_SLIDER_ID), dialog_slider_max(sw, SOUND_SLIDER_ID));
    // The file holds just the latest playing, so each sound is compared by itself although the
    // five share one device file. Comparing inside EXPECT_TRUE keeps a mismatch from printing the
    // raw samples.
    EXPECT_TRUE(sound_file_written(played_file) == decoded(s.file)) << s.name;
    // The document stays where it was.
    EXPECT_EQ(page->current_document->title, "Sounds");
  }
  // Loading another sound leaves the earlier windows open.
  EXPECT_EQ(sound_windows().size(), sounds().size());
  EXPECT_EQ(take_errors(page), "");
}

TEST_F(SoundWindows, ASecondLoadBringsTheWindowForwardWithoutARequest) {
  BrowserWindow* page = open_page();
  Window sw = load_sound(page, "mulaw.au");
  ASSERT_NE(sw, NO_WINDOW);
  int before = requests_for("/sounds/mulaw.au");
  navigate(page, nginx->url("/sounds/mulaw.au").c_str());
  pump_until([&] { return task_count_window(page) == 0; });
  // Give a request that should not come the time to show up.
  pump_until([] { return false; }, 300);
  EXPECT_EQ(requests_for("/sounds/mulaw.au"), before);
  EXPECT_EQ(sound_windows().size(), 1u);
  EXPECT_EQ(window_active(), sw);
}

TEST_F(SoundWindows, TheButtonsAndTheTrackBar) {
  BrowserWindow* page = open_page();
  std::string file = sounds()[0].file;
  std::string samples = decoded(file);
  Window sw = load_sound(page, "mulaw.au");
  ASSERT_NE(sw, NO_WINDOW);
  ASSERT_TRUE(pump_until([&] { return played_to_end(sw); }));
  // The track bar has a step for each tenth of a second, so one second gives 10.
  EXPECT_EQ(dialog_slider_max(sw, SOUND_SLIDER_ID), 10);

  // Stop: back to the start.
  dialog_click_item(sw, SOUND_STOP_ID);
  EXPECT_EQ(position(sw), "0.0 second");
  EXPECT_EQ(dialog_slider_pos(sw, SOUND_SLIDER_ID), 0);

  // Pause at the start does nothing: nothing is played.
  file_delete(played_file);
  dialog_click_item(sw, SOUND_PAUSE_ID);
  pump_until([] { return false; }, 200);
  EXPECT_FALSE(file_exists(played_file));

  // Play from where the track bar stands: 0.4 s of 1.0 s in.
  dialog_slider_set_pos(sw, SOUND_SLIDER_ID, 4);
  dialog_click_item(sw, SOUND_PLAY_ID);
  ASSERT_TRUE(pump_until([&] { return played_to_end(sw); }));
  // The decoded clip runs at 8000 bytes a second, so four steps of 0.1 s are byte 3200.
  EXPECT_TRUE(sound_file_written(played_file) == samples.substr(3200));

  // At the end, Play starts from the beginning.
  dialog_click_item(sw, SOUND_PLAY_ID);
  ASSERT_TRUE(pump_until([&] { return played_to_end(sw); }));
  EXPECT_TRUE(sound_file_written(played_file) == samples);

  // A drag while playing stops the sound; letting go plays from there.
  dialog_slider_set_pos(sw, SOUND_SLIDER_ID, 0);
  dialog_click_item(sw, SOUND_PLAY_ID);
  dialog_slider_user_move(sw, SOUND_SLIDER_ID, SCROLL_THUMB_TRACK, 7);
  EXPECT_EQ(position(sw), "0.7 second");
  // Letting go passes no position, so the sound starts from the 7 set by the drag.
  dialog_slider_user_move(sw, SOUND_SLIDER_ID, SCROLL_THUMB_POSITION);
  ASSERT_TRUE(pump_until([&] { return played_to_end(sw); }));
  // 0.7 s is byte 5600.
  EXPECT_TRUE(sound_file_written(played_file) == samples.substr(5600));

  // A step of the track bar while playing does the same at once.
  dialog_slider_set_pos(sw, SOUND_SLIDER_ID, 1);
  dialog_click_item(sw, SOUND_PLAY_ID);
  dialog_slider_user_move(sw, SOUND_SLIDER_ID, SCROLL_LINE_DOWN);
  ASSERT_TRUE(pump_until([&] { return played_to_end(sw); }));
  // One line down moves the bar from 1 to 2, which is 0.2 s or byte 1600.
  EXPECT_TRUE(sound_file_written(played_file) == samples.substr(1600));

  // Pause while playing keeps the place; Pause again goes on from it.
  dialog_slider_set_pos(sw, SOUND_SLIDER_ID, 2);
  dialog_click_item(sw, SOUND_PLAY_ID);
  dialog_click_item(sw, SOUND_PAUSE_ID);
  int paused_at = dialog_slider_pos(sw, SOUND_SLIDER_ID);
  // Some sound may have played between the two clicks, so the place is at least 2 but not exactly
  // known.
  EXPECT_GE(paused_at, 2);
  file_delete(played_file);
  pump_until([] { return false; }, 200);
  EXPECT_FALSE(file_exists(played_file));
  dialog_click_item(sw, SOUND_PAUSE_ID);
  ASSERT_TRUE(pump_until([&] { return played_to_end(sw); }));
  // Where it paused depends on timing, so the test asks whether anything was played and not which
  // bytes.
  EXPECT_TRUE(file_exists(played_file));
}

TEST_F(SoundWindows, ClosingRemovesTheFileAndTheWindow) {
  BrowserWindow* page = open_page();
  Window sw = load_sound(page, "stereo.aif");
  ASSERT_NE(sw, NO_WINDOW);
  int before = requests_for("/sounds/stereo.aif");
  std::string received;
  // The name of the received temporary file contains that of the sound, which is how it is found
  // here.
  for (const std::string& f : temp_files())
    if (f.find("stereo") != std::string::npos) received = f;
  ASSERT_TRUE(file_exists(received)) << received;
  ASSERT_TRUE(window_menu_choose(sw, COMMAND_CLOSE));
  platform_pump();
  EXPECT_FALSE(window_alive(sw));
  EXPECT_FALSE(file_exists(received));
  EXPECT_TRUE(sound_windows().empty());
  EXPECT_FALSE(show_existing_sound(nginx->url("/sounds/stereo.aif").c_str()));
  // Loaded again, it is fetched again.
  ASSERT_NE(load_sound(page, "stereo.aif"), NO_WINDOW);
  // Exactly one more request: with its window closed, the sound is no longer found and has to be
  // fetched.
  EXPECT_EQ(requests_for("/sounds/stereo.aif"), before + 1);
}

TEST_F(SoundWindows, SoundWindowsGoWithTheOtherWindowsAndAtShutdown) {
  BrowserWindow* page = open_page();
  Window sw = load_sound(page, "linear.au");
  ASSERT_NE(sw, NO_WINDOW);
  ASSERT_NE(global_history, nullptr);
  // A sound goes into the global history although the page in the window does not change.
  EXPECT_GE(keyed_table_find(global_history, nginx->url("/sounds/linear.au").c_str()), 0);
  // A modal dialog elsewhere disables it; the second load still finds it.
  set_windows_enabled(0, 0);
  EXPECT_FALSE(window_enabled(sw));
  EXPECT_TRUE(show_existing_sound(nginx->url("/sounds/linear.au").c_str()));
  set_windows_enabled(1, 0);
  EXPECT_TRUE(window_enabled(sw));
  // A click on it while the About box holds the windows brings that box up.
  ASSERT_TRUE(window_menu_choose(sw, CMD_ABOUT));
  platform_pump();
  Window about = about_box();
  ASSERT_NE(about, NO_WINDOW);
  EXPECT_FALSE(window_enabled(sw));
  // Puts another window in front first, or the About box might still be active and the wait below
  // would prove nothing.
  window_activate(page->frame);
  // As in Win32, a disabled window gets no button message. The click reaches it as a set-cursor
  // message with an error hit code and the button message in the last argument.
  send_message(sw, MSG_SET_CURSOR, HIT_ERROR, MSG_LBUTTON_DOWN);
  EXPECT_TRUE(pump_until([about] { return window_active() == about; }, 5000));
  dialog_click_item(about, ID_OK);
  platform_pump();
  EXPECT_TRUE(window_enabled(sw));
  std::string received;
  // Listed names whose file is already gone are skipped, so received is one that still exists.
  for (const std::string& f : temp_files())
    if (f.find("linear") != std::string::npos && file_exists(f)) received = f;
  ASSERT_FALSE(received.empty());
  // Nothing is pumped between this call and the checks, so windows and files must be gone when it
  // returns.
  destroy_all_sound_windows();
  EXPECT_FALSE(window_alive(sw));
  EXPECT_TRUE(sound_windows().empty());
  EXPECT_FALSE(file_exists(received));
}

TEST_F(SoundWindows, TheMenuIsTheViewersWithoutPrintAndCopy) {
  BrowserWindow* page = open_page();
  Window first = load_sound(page, "mulaw.au");
  Window second = load_sound(page, "stereo.aif");
  ASSERT_NE(second, NO_WINDOW);
  std::vector<MenuBarMenu> bar = window_menu_bar(second);
  std::vector<std::string> titles;
  for (const MenuBarMenu& m : bar) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Navigate", "&Window", "&Help"}));
  std::vector<int> file;
  for (const MenuItem& i : bar[0].items) file.push_back(i.command);
  EXPECT_EQ(file, (std::vector<int>{COMMAND_NEW_WINDOW, COMMAND_CLOSE, COMMAND_SAVE_AS}));
  // The Window menu lists this window first, then the page, then the other sound.
  std::vector<MenuItem> listed = window_menu_open(second, 2);
  std::vector<std::string> texts;
  // Commands above COMMAND_MORE_WINDOWS are the entries for open windows; the fixed items of the
  // menu are left out.
  for (const MenuItem& i : listed)
    if (i.command > COMMAND_MORE_WINDOWS) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"&1 " + window_caption(second), "&2 Sounds", "&3 " + window_caption(first)}));
  // Add Current to Hotlist: once, then the duplicate is refused.
  EXPECT_TRUE(window_menu_choose(second, COMMAND_ADD_TO_HOTLIST));
  EXPECT_EQ(take_errors(page), "");
  EXPECT_TRUE(window_menu_choose(second, COMMAND_ADD_TO_HOTLIST));
  // The sound window says so in an Errors dialog of its own.
  BrowserWindow* context = static_cast<SoundClip*>(window_data(second))->context;
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context->errors_text.find("There is already a hotlist item with this URL."), std::string::npos);
  EXPECT_TRUE(window_alive(context->errors_dialog));
  EXPECT_EQ(take_errors(page), "");
}

TEST_F(SoundWindows, SaveAsCopiesTheReceivedFile) {
  BrowserWindow* page = open_page();
  Window sw = load_sound(page, "mulaw.au");
  ASSERT_NE(sw, NO_WINDOW);
  std::string dir = test_temp_dir();
  // ".AU" is added unless the name already ends in it, in either case. Another extension is kept,
  // so clip3.txt becomes clip3.txt.AU.
  struct Case {
    std::string typed;
    std::string written;
  } cases[] = {
      {dir + "clip", dir + "clip.AU"},
      {dir + "clip2.au", dir + "clip2.au"},  // already an AU name, in any case
      {dir + "clip3.txt", dir + "clip3.txt.AU"},
  };
  // Static, so the hook can use both without a capture.
  static std::string typed;
  static std::string proposed;
  platform_set_file_dialog_hook([](FileDialog* d) {
    proposed = file_dialog_name(d);
    file_dialog_set_name(d, typed);
    file_dialog_press_save(d);
  });
  for (const Case& c : cases) {
    typed = c.typed;
    // Returns after the dialog has been answered and the file copied, so the checks can follow
    // without pumping.
    send_message(sw, MSG_COMMAND, 6, 0);
    EXPECT_EQ(proposed, "mulaw");
    std::string got;
    EXPECT_TRUE(file_read_all(c.written, got)) << c.written;
    // The copy matches the file as received, header included, and not the decoded samples.
    EXPECT_TRUE(got == sounds()[0].file) << c.written;
  }
  // A file that cannot be written is told in the sound window's own Errors dialog.
  typed = dir + "taken";
  // The folder carries the .AU because the extension is added before writing.
  directory_create_private(typed + ".AU");  // a folder where the file would go
  send_message(sw, MSG_COMMAND, 6, 0);
  BrowserWindow* context = static_cast<SoundClip*>(window_data(sw))->context;
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context->errors_text.find("Unable to save '" + typed + ".AU'.  Disk may be full."), std::string::npos)
      << context->errors_text;
  EXPECT_TRUE(window_alive(context->errors_dialog));
  // The context's frame is the sound window itself.
  EXPECT_EQ(context->frame, sw);
  EXPECT_EQ(take_errors(page), "");
  platform_set_file_dialog_hook(nullptr);
}

TEST_F(SoundWindows, WithoutASoundDeviceTheSoundIsRefused) {
  // Replaces the file device that SetUp installed; the next SetUp installs a new one.
  use_no_sound_device(test_temp_dir());
  BrowserWindow* page = open_page();
  navigate(page, nginx->url("/sounds/linear.au").c_str());
  pump_until([&] { return task_count_window(page) == 0; });
  EXPECT_TRUE(sound_windows().empty());
  EXPECT_NE(take_errors(page).find("There is no sound device in the system."), std::string::npos);
  EXPECT_EQ(page->current_document->title, "Sounds");
}

TEST_F(SoundWindows, ACorruptSoundSaysSoAndOpensNothing) {
  // nginx reads files at request time, so one written after it started is served too. The encoding
  // is one the reader does not recognize.
  file_write_all(site + "sounds/bad.au", make_au(AuFile{.encoding = 27, .data = "xxxx"}));
  BrowserWindow* page = open_page();
  navigate(page, nginx->url("/sounds/bad.au").c_str());
  pump_until([&] { return task_count_window(page) == 0; });
  EXPECT_TRUE(sound_windows().empty());
  EXPECT_NE(take_errors(page).find("This sound file is corrupt or has unrecognized format."), std::string::npos);
}

}  // namespace
