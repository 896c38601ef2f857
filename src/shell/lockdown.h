#pragma once
// The public-terminal policy: whether this program is the session's shell,
// when leaving is allowed, the user-name prompt that picks the start
// document, what the pop-up menu may offer, and how document frames keep
// to the bottom of the window order. Every setting is read again at each
// use, so an administrator's change counts from the next use on.
#include <cstdint>
#include <string>

#include "platform/window.h"

// The configured shell name begins with "TARVO" (letter case ignored).
// Missing or unreadable settings mean we are not the shell.
int is_system_shell();

// Asks the session to log the user off (nothing forced). True when the
// session accepted.
bool log_user_off();

// Shows the user-name prompt and, when a name was given, extends the start
// document to ".../NAME" + extension, keeping it within 1024 characters.
// The name goes in as one path segment: characters that mean something in
// an address are escaped, and a name with a '/' or '\' or made only of
// dots cannot be confirmed. Returns 1 when confirmed, 0 when cancelled.
int ask_user_name(std::string& start_document, const std::string& extension);

// Leaving the program is allowed: neither "-noexit" nor No_Exit TRUE.
bool exit_allowed();
// The pop-up menu offers "Go to Home Page".
bool home_allowed();

// Window placement of document frames; the frame's procedure calls these.
// A repaint while the frame has no focus sends it to the bottom (not while
// Ctrl is held).
void lockdown_frame_painted(Window frame);
// MSG_WINDOW_POS_CHANGING: a move in the order becomes a move to the
// bottom unless Ctrl is held.
void lockdown_frame_order_changing(WindowPos* pos);
// A click into the frame: to the bottom, or to the top while Ctrl is held.
void lockdown_frame_clicked(Window frame);
// A key the frame must ignore (Alt+F4 when leaving is not allowed).
bool lockdown_key_refused(uint32_t key, uint32_t modifiers);
// A frame is being destroyed: as the shell we log the user off first.
// False when that was refused: the destruction must not end the program.
bool lockdown_frame_destroyed();
