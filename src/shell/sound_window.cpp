#include "shell/sound_window.h"

std::vector<Window> sound_windows() { return {}; }

bool is_sound_window(Window) { return false; }

void destroy_all_sound_windows() {}
