#pragma once
// Closing a dialog from outside (its title bar, the window manager) is
// not the same as pressing Cancel: a dialog whose Cancel is disabled can
// still be closed. A dialog that wants that gets MSG_CLOSE for it.
#include "platform/window.h"

// From now on, closing `dialog` sends it MSG_CLOSE instead of a Cancel
// press. Its procedure decides, usually with dialog_end.
void dialog_route_close(Window dialog);
// Closes a dialog as the window manager would (for tests and scripts).
void dialog_request_close(Window dialog);
