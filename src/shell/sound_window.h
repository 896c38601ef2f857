#pragma once
// Sound windows, as the window lists and shutdown see them.
#include <vector>

#include "platform/window.h"

// The open sound windows in their table's order.
std::vector<Window> sound_windows();
bool is_sound_window(Window window);
// Shutdown: every sound window goes.
void destroy_all_sound_windows();
