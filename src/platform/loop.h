#pragma once
// The toolkit's application object and the program's message loop.
#include <cstdint>

#include "platform/window.h"

// Creates the application object once; argv is kept for the toolkit.
void platform_init(int argc, char** argv);
bool platform_ready();
// Runs every pending event and posted message without waiting; true when
// anything ran.
bool platform_pump();
// Blocks until an event, a posted message, a timer or a socket
// notification arrives, and runs it.
void platform_wait();
// How many windows and controls the toolkit holds alive, to check that
// closing them lets them go.
int platform_widget_count();
// Posts the quit message; the loop sees it after what was posted before.
void post_quit_message(int code);
// True once the quit message has been delivered; its code.
bool platform_quit_requested();
int platform_quit_code();
void platform_reset_quit();

// Called while a modal dialog or menu runs its own loop and that loop is
// about to wait: MSG_ENTER_IDLE goes to the owner of the modal loop. A hook
// can also be installed for modal loops that have no owner window.
void platform_set_idle_hook(void (*hook)());
// While `platform_idle_more()` is true after an idle notification, the
// modal loop comes back around instead of sleeping.
void platform_request_idle_again();
// Depth of modal loops the platform runs (dialogs, menus, message boxes).
int platform_modal_depth();

// For platform files that run a modal loop of their own (file dialogs,
// menus): bracket it so idle notifications reach `owner`.
void platform_modal_enter(Window owner);
void platform_modal_leave();
// True once the current idle notification has run long enough that the
// modal loop should look at its messages again.
bool platform_idle_slice_over();

// Key, mouse, wheel and touch input in any of the program's windows (a
// pointer that moves counts; one that only stands still does not):
// milliseconds since the last input (since start-up before the first one)
// and how many inputs came so far. platform_note_input counts one more.
int64_t platform_ms_since_input();
uint64_t platform_input_count();
void platform_note_input();

// When the session ends (SIGTERM, SIGHUP or SIGINT), MSG_QUERY_END_SESSION
// with a = 1 is posted to `window`, so the program leaves the way it does
// on a log-off; a = 1 says the session is going whatever the answer.
void platform_set_session_end_window(Window window);
// Catches those signals from now on (also before the toolkit is up); one
// that comes before a window is set is posted to it when it is. The program
// calls this first thing, so a session ending during start-up still leaves
// the way a log-off does.
void platform_catch_session_end();
