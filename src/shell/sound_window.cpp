/*
 * Plays AU and AIFF sounds in modeless windows with a slider, one window per address.
 * present_sound makes a SoundClip and a writer for the incoming bytes; when the load ends,
 * sound_file_done reads the file, enters the clip in sound_table and opens its window, which
 * starts to play. From then on sound_proc drives the clip, and MSG_DESTROY takes it out of the
 * table and frees it. A clip counts as playing while its device is not null; stop, pause and
 * slider drags close the device, and play opens a new one from the slider's position.
 */
#include "shell/sound_window.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/keyed_table.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "html/document.h"
#include "load/file_writer.h"
#include "load/mime_types.h"
#include "load/request.h"
#include "load/temp_files.h"
#include "media/sound.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/menu.h"
#include "platform/timer.h"
#include "platform/wave_out.h"
#include "resources/dialogs_sound.h"
#include "resources/string_ids.h"
#include "resources/strings.h"
#include "shell/save_dialog.h"
#include "shell/window_context.h"
#include "shell/window_management.h"
#include "shell/window_menu.h"

namespace {

// Posted by the device when a play has ended by itself.
constexpr uint32_t MSG_SOUND_PLAYED = MSG_USER + 0x51;
constexpr uint32_t POSITION_TIMER = 1;
// One tick for each tenth of a second, the unit in which length, position and slider are counted.
constexpr uint32_t POSITION_INTERVAL_MS = 100;

// The viewer's menu without what only a picture can do (Print, Copy).
std::vector<MenuBarMenu> sound_menu() {
  std::vector<MenuBarMenu> bar = window_menu_bar_template();
  // The menu is recognised by its first item, Copy, and goes as a whole.
  std::erase_if(bar, [](const MenuBarMenu& m) {
    return !m.items.empty() && m.items.front().command == COMMAND_COPY;
  });
  for (MenuBarMenu& m : bar) {
    auto print = std::find_if(m.items.begin(), m.items.end(), [](const MenuItem& i) { return i.command == COMMAND_PRINT; });
    if (print == m.items.end()) continue;
    // The separator before it goes too.
    if (print != m.items.begin() && (print - 1)->command == 0) --print;
    // Erases up to the end of the menu, so items after Print go as well.
    m.items.erase(print, m.items.end());
  }
  return bar;
}

// Maps an address to its SoundClip pointer. An entry must be gone before its clip is freed,
// because the functions below follow these pointers.
KeyedTable sound_table;
bool table_ready = false;
bool no_device_told = false;
bool no_memory_told = false;

// Null for a dead window and also once MSG_DESTROY has cleared the window data, so late messages
// find no clip. The cast is right only for windows run by sound_proc.
SoundClip* clip_of(Window w) { return w && window_alive(w) ? static_cast<SoundClip*>(window_data(w)) : nullptr; }

// A failed init leaves table_ready false, so the next sound tries again.
bool ensure_table() {
  if (!table_ready) table_ready = keyed_table_init(&sound_table) == 0;
  return table_ready;
}

// Searches by clip pointer and not by address, so a clip being replaced cannot remove its
// successor's entry under the same address.
void forget_clip(SoundClip* clip) {
  if (!table_ready) return;
  int index = keyed_table_find_data(&sound_table, nullptr, nullptr, reinterpret_cast<uintptr_t>(clip));
  if (index >= 0) keyed_table_remove(&sound_table, index);
}

// Deletes the sound file only if it was made for this clip; own_file marks a local file that must
// survive. The context goes too, so any report that uses it has to come earlier.
void free_clip(SoundClip* clip) {
  window_context_free(clip->context);
  if (!clip->own_file && !clip->path.empty()) file_delete(clip->path);
  delete clip;
}

// The text is a format that takes two integers: 127 tenths are passed as 12 and 7.
std::string tenths_text(int id, int32_t tenths) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, load_text(id), int(tenths / 10), int(tenths % 10));
  return buffer;
}

void show_position(SoundClip* clip, int32_t tenths) {
  dialog_set_item_text(clip->window, SOUND_POSITION_ID, tenths_text(TXT_SOUND_SECOND, tenths));
  dialog_slider_set_pos(clip->window, SOUND_SLIDER_ID, tenths);
}

// Timer and device end together. The null device left behind is what the other functions read as
// "not playing".
void close_device(SoundClip* clip) {
  if (clip->timer_running) timer_stop(clip->window, POSITION_TIMER);
  clip->timer_running = false;
  wave_close(clip->device);
  clip->device = nullptr;
}

int32_t heard_tenths(const SoundClip* clip) {
  if (!clip->device || clip->valid == 0) return clip->start_position;
  int64_t heard = wave_played_bytes(clip->device);
  // Bytes heard are scaled to tenths and added to where this play began: with start 20, length
  // 100, 80000 valid bytes and 8000 heard, 20 + 100 * 8000 / 80000 gives 30. The product is taken
  // in 64 bits because it can outgrow 32.
  int64_t tenths = clip->start_position + int64_t(clip->length) * heard / int64_t(clip->valid);
  return int32_t(std::min<int64_t>(tenths, clip->length));
}

// Starts playing from where the slider stands (from the start when it
// stands at the end).
void play(SoundClip* clip) {
  if (clip->device) close_device(clip);
  int32_t error = WAVE_OK;
  WaveFormat format{clip->channels, int32_t(clip->rate), clip->bytes_per_sample};
  clip->device = wave_open(format, clip->window, MSG_SOUND_PLAYED, &error);
  if (!clip->device) {
    report_error(clip->context, error == WAVE_NO_DEVICE ? TXT_NO_SOUND_DEVICE : TXT_SOUND_BUSY);
    return;
  }
  int32_t position = dialog_slider_pos(clip->window, SOUND_SLIDER_ID);
  if (position >= clip->length) position = 0;
  // A whole frame, and the 4-byte step the samples were always cut at.
  size_t frame = size_t(clip->bytes_per_sample) * size_t(clip->channels);
  // The least common multiple meets both demands: a 2-byte frame gives a step of 4, a 12-byte
  // frame one of 12.
  size_t step = std::lcm(frame, size_t(4));
  size_t offset = clip->length > 0 ? size_t(int64_t(position) * int64_t(clip->valid) / clip->length) : 0;
  // Rounds up to a whole step: with step 4, offset 10 becomes 12. That can reach or pass the end
  // of the samples, and then play begins at zero.
  offset = (offset + step - 1) / step * step;
  if (offset >= clip->valid) offset = 0, position = 0;
  // The base for heard_tenths, which adds the bytes played on this device to it.
  clip->start_position = position;
  clip->paused = false;
  clip->stopping = false;
  show_position(clip, position);
  int32_t played = wave_play(clip->device, clip->samples.data() + offset, clip->valid - offset);
  if (played != WAVE_OK) {
    close_device(clip);
    if (played != WAVE_NO_MEMORY) report_error(clip->context, TXT_SOUND_BUSY);
    else if (!no_memory_told) report_error(clip->context, TXT_SOUND_NO_MEMORY);
    // Lack of memory is reported once per run of the program, a busy device each time.
    no_memory_told = no_memory_told || played == WAVE_NO_MEMORY;
    return;
  }
  // Keeps whether the timer really started, so that close_device stops only a running one.
  clip->timer_running = timer_start(clip->window, POSITION_TIMER, POSITION_INTERVAL_MS);
}

void stop(SoundClip* clip) {
  clip->stopping = true;
  close_device(clip);
  clip->paused = false;
  clip->resume_after_drag = false;
  dialog_set_item_text(clip->window, SOUND_POSITION_ID, load_text(TXT_SOUND_ZERO));
  dialog_slider_set_pos(clip->window, SOUND_SLIDER_ID, 0);
}

// A paused clip has no device, only its slider position, so resuming is a plain play from there.
// Pausing does nothing at slider position 0 or when nothing plays.
void pause(SoundClip* clip) {
  if (clip->paused) {
    play(clip);
    return;
  }
  if (dialog_slider_pos(clip->window, SOUND_SLIDER_ID) == 0 || !clip->device) return;
  // Must be read before the device is closed; without a device heard_tenths returns only the start
  // position.
  int32_t here = heard_tenths(clip);
  clip->stopping = true;
  close_device(clip);
  show_position(clip, here);
  clip->paused = true;
}

// MSG_SOUND_PLAYED is posted and may arrive late. A null device means that play was already
// closed, and a device still playing belongs to a newer one; both leave the window as it is.
void played_to_the_end(SoundClip* clip) {
  // A play the user stopped or began again since is not over.
  if (!clip->device || wave_playing(clip->device) || clip->stopping) return;
  close_device(clip);
  // Leaves the slider at the end, from where the next play starts over at zero.
  show_position(clip, clip->length);
}

// The first move of a drag closes the device and notes that sound was playing. Further moves find
// no device and only update the text, and SCROLL_END plays from the new position. If nothing was
// playing, the drag just moves the starting point.
void slider_moved(SoundClip* clip, int code) {
  int32_t position = dialog_slider_pos(clip->window, SOUND_SLIDER_ID);
  if (code == SCROLL_END) {
    if (clip->resume_after_drag) {
      clip->resume_after_drag = false;
      play(clip);
    }
    return;
  }
  if (clip->device) {
    clip->stopping = true;
    close_device(clip);
    clip->resume_after_drag = true;
  }
  dialog_set_item_text(clip->window, SOUND_POSITION_ID, tenths_text(TXT_SOUND_SECOND, position));
}

const char* clip_type(const SoundClip* clip) { return clip->kind == SOUND_AIFF ? "audio/x-aiff" : "audio/basic"; }

void save_as(SoundClip* clip) {
  std::string name = temp_file_name(clip->url.c_str(), intern_atom(clip_type(clip)));
  // Proposes the name up to its first dot, so "clip.au" becomes "clip"; the suffix is added after
  // the dialog.
  name = name.substr(0, name.find('.'));
  bool aiff = clip->kind == SOUND_AIFF;
  Window w = clip->window;
  int filter = save_file_dialog(w, nullptr, name, aiff ? SAVE_FILTER_AIFF : SAVE_FILTER_AU, load_text(TXT_SAVE_AS));
  // The window may have been closed while the dialog was open.
  if (filter < 0 || clip_of(w) != clip) return;
  const char* suffix = aiff ? ".AIF" : ".AU";
  // "clip.au" already is an AU file, whatever the letter case.
  if (filter == 1 && str_lower_ascii(name).find(str_lower_ascii(suffix)) == std::string::npos) name += suffix;
  // Copies the loaded file byte for byte, so the saved sound does not depend on how it was
  // decoded.
  std::string bytes;
  if (!file_read_all(clip->path, bytes) || !file_write_all(name, bytes))
    report_error(clip->context, TXT_DISK_FULL, name.c_str());
}

// Sets the window one caption height below and one caption button to the right of the active
// browser frame, leaving that frame's title visible. Without a live frame the default rectangle
// serves as the base.
void place_window(Window w) {
  BrowserWindow* below = active_window && browser_window_alive(active_window) ? active_window : nullptr;
  Rect near = below && window_alive(below->frame) ? window_rect(below->frame) : Rect{};
  Rect r = window_rect(w);
  int x = near.left + caption_button_width() + system_border_height();
  int y = near.top + caption_height() + system_border_height();
  window_move(w, x, y, r.width(), r.height());
}

MsgResult sound_proc(Window w, uint32_t message, intptr_t a, intptr_t b) {
  // The window data is not set until MSG_INIT_DIALOG has run, so that message takes the clip from
  // its parameter.
  SoundClip* clip = message == MSG_INIT_DIALOG ? reinterpret_cast<SoundClip*>(b) : clip_of(w);
  if (!clip) return 0;
  switch (message) {
    case MSG_INIT_DIALOG: {
      clip->window = w;
      window_set_data(w, clip);
      if (clip->context) clip->context->frame = w;
      clip->length = sound_length_tenths(*clip);
      dialog_set_item_text(w, SOUND_LENGTH_ID, tenths_text(TXT_SOUND_SECONDS, clip->length));
      dialog_set_item_text(w, SOUND_POSITION_ID, load_text(TXT_SOUND_ZERO));
      dialog_slider_set_range(w, SOUND_SLIDER_ID, 0, clip->length);
      window_set_menu_bar(w, sound_menu());
      return 1;
    }
    case MSG_INIT_MENU_POPUP: {
      std::vector<MenuBarMenu> bar = window_menu_bar(w);
      // `a` is the index of the menu being opened. The one whose first item is Tile gets its
      // window list refilled each time, so it shows the windows open now.
      if (a >= 0 && size_t(a) < bar.size() && !bar[size_t(a)].items.empty() &&
          bar[size_t(a)].items.front().command == COMMAND_TILE)
        fill_window_list(w, true, NO_WINDOW);
      return 1;
    }
    case MSG_COMMAND: {
      int id = int(a & 0xFFFF);
      switch (id) {
        case SOUND_PLAY_ID: play(clip); return 1;
        case SOUND_STOP_ID: stop(clip); return 1;
        case SOUND_PAUSE_ID: pause(clip); return 1;
        case ID_CANCEL: dialog_end(w, 0); return 1;
        case COMMAND_SAVE_AS: save_as(clip); return 1;
        default: return run_window_menu_command(w, clip->context, clip->url, id) ? 1 : 0;
      }
    }
    case MSG_CLOSE:
      dialog_end(w, 0);
      return 1;
    case MSG_SET_CURSOR:
      // A click while a dialog elsewhere holds every window: show that one.
      if (int(a) == HIT_ERROR) activate_blocking_window(w);
      return 0;
    case MSG_HSCROLL:
      if (int(b) == SOUND_SLIDER_ID) slider_moved(clip, int(a));
      return 1;
    case MSG_TIMER:
      // A tick that arrives after the device was closed is ignored; otherwise it would overwrite
      // the position shown by stop or pause.
      if (uint32_t(a) == POSITION_TIMER && clip->device) show_position(clip, heard_tenths(clip));
      return 1;
    case MSG_SOUND_PLAYED:
      played_to_the_end(clip);
      return 1;
    case MSG_DESTROY:
      clip->closing = true;
      close_device(clip);
      // The window lets go of the clip and the table forgets it before it is freed, so neither
      // clip_of nor a table lookup can return a dead pointer.
      window_set_data(w, nullptr);
      forget_clip(clip);
      free_clip(clip);
      return 1;
    default:
      return 0;
  }
}

void open_sound_window(SoundClip* clip) {
  DialogTemplate t = sound_dialog_template();
  t.caption = short_address(clip->url.c_str());
  // Made before the dialog, because MSG_INIT_DIALOG stores the new window in it.
  clip->context = window_context_new();
  Window w = dialog_create_modeless(t, hidden_window(), sound_proc, intptr_t(clip));
  if (!w) {
    forget_clip(clip);
    free_clip(clip);
    return;
  }
  place_window(w);
  if (!wave_device_present()) {
    if (!no_device_told) report_error(clip->context, TXT_NO_SOUND_DEVICE);
    // Without a device the window stays open, and the message is shown only the first time.
    no_device_told = true;
    return;
  }
  play(clip);
}

// Takes over the clip that present_sound released: each path either frees it or hands it to
// open_sound_window.
void sound_file_done(void* user_data, const char* address, int aborted) {
  auto* clip = static_cast<SoundClip*>(user_data);
  if (aborted) {
    // The writer has removed what it wrote.
    if (!clip->own_file) clip->path.clear();
    free_clip(clip);
    return;
  }
  clip->url = address ? address : "";
  str_cut(clip->url, SOUND_URL_SIZE - 1);
  BrowserWindow* origin = nullptr;
  if (read_sound_file(origin, clip) != SOUND_READ_OK || !ensure_table()) {
    free_clip(clip);
    return;
  }
  // A second load of the same address (a reload) replaces its window.
  int old = keyed_table_find(&sound_table, clip->url.c_str());
  if (old >= 0) {
    auto* previous = reinterpret_cast<SoundClip*>(keyed_table_data(&sound_table, old));
    // Removed before the old window closes, which frees the previous clip, and before the same
    // address is inserted again.
    keyed_table_remove(&sound_table, old);
    if (previous && window_alive(previous->window)) dialog_end(previous->window, 0);
  }
  keyed_table_insert(&sound_table, clip->url.c_str(), nullptr, reinterpret_cast<uintptr_t>(clip));
  open_sound_window(clip);
}

}  // namespace

// Returns the stream that receives the sound's bytes, or null when there is no device, temporary
// file or writer. A request with a local path uses that file in place; other sounds go to a
// temporary file that free_clip deletes later.
Stream* present_sound(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom format,
                      Stream* sink) {
  if (!wave_device_present()) {
    report_error(window, TXT_NO_SOUND_DEVICE);
    return nullptr;
  }
  auto clip = std::make_unique<SoundClip>();
  clip->kind = std::string(atom_text(type)) == "audio/x-aiff" ? SOUND_AIFF : SOUND_AU;
  if (!request->local_path.empty()) {
    clip->path = request->local_path;
    clip->own_file = true;
    request->save_path.clear();
  } else {
    clip->path = temp_file_create("A", temp_file_name(request->target ? request->target->address.c_str() : "", type));
    if (clip->path.empty()) {
      report_error(window, TXT_DISK_FULL, temp_directory().c_str());
      return nullptr;
    }
    request->save_path = clip->path;
  }
  request->is_download = 1;
  Stream* writer = callback_writer(window, request, clip.get(), type, sound_file_done);
  if (!writer) return nullptr;
  // The writer now holds the clip as its user data, and sound_file_done becomes its owner. Until
  // this point a failure frees it through the unique_ptr.
  return (void)clip.release(), writer;
}

// True when a live window for the address exists. If a modal dialog has disabled that window, the
// dialog is brought up in its place.
bool show_existing_sound(const char* url) {
  if (!url || !table_ready) return false;
  uintptr_t data = 0;
  if (keyed_table_find(&sound_table, url, nullptr, &data) < 0) return false;
  auto* clip = reinterpret_cast<SoundClip*>(data);
  if (!clip || !window_alive(clip->window)) return false;
  if (window_enabled(clip->window)) bring_to_front(clip->window);
  else activate_blocking_window(clip->window);
  return true;
}

// Returns a copy, so callers may close windows while looping over it, although closing can remove
// entries from sound_table.
std::vector<Window> sound_windows() {
  std::vector<Window> out;
  for (int i = 0; table_ready && i < keyed_table_count(&sound_table); ++i) {
    auto* clip = reinterpret_cast<SoundClip*>(keyed_table_data(&sound_table, i));
    if (clip && window_alive(clip->window)) out.push_back(clip->window);
  }
  return out;
}

bool is_sound_window(Window window) {
  for (Window w : sound_windows())
    if (w == window) return true;
  return false;
}

void enable_sound_windows(bool enable) {
  for (Window w : sound_windows()) window_enable(w, enable);
}

void close_all_sound_windows() {
  for (Window w : sound_windows()) dialog_end(w, 0);
}

// Windows close while the table still exists. Afterwards table_ready is false, so a late
// forget_clip does nothing and the next sound builds a new table.
void destroy_all_sound_windows() {
  close_all_sound_windows();
  if (table_ready) keyed_table_destroy(&sound_table);
  table_ready = false;
}
