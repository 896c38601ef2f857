#pragma once
// Sound windows: a loaded AU or AIFF sound plays in a small window of its
// own with play, stop and pause buttons, a track bar in tenths of a second
// and the menu the picture viewer has. One window per address: loading the
// address again brings its window forward.
#include <vector>

#include "load/atom.h"
#include "platform/window.h"

struct BrowserWindow;
struct Request;
struct Stream;

// The presenter of "audio/basic" and "audio/x-aiff" documents: the bytes
// go into a file, which is decoded and played once it is complete. Null
// (after a message) when there is no sound device.
Stream* present_sound(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom format,
                      Stream* sink);
// True when a sound window shows `url`; it is brought to the front (or,
// while it is disabled, the window it waits for is).
bool show_existing_sound(const char* url);

// The open sound windows in their table's order.
std::vector<Window> sound_windows();
bool is_sound_window(Window window);
void enable_sound_windows(bool enable);
// Each closes as its Close command would, stopping its sound.
void close_all_sound_windows();
// Shutdown: every sound window goes.
void destroy_all_sound_windows();
