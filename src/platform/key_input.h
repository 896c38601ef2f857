#pragma once
// Synthetic modifier keys, delivered as the window system delivers real
// ones, so key_ctrl_down and key_shift_down see them (tests, scripts).
#include "platform/window.h"

// Holds (down true) or lets go of Ctrl and Shift, sent to `target`, or to
// the focus window when none.
void platform_hold_modifiers(bool ctrl, bool shift, Window target = NO_WINDOW);
