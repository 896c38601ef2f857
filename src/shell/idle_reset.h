#pragma once
// Readying the terminal for the next person: after Idle_Reset_Seconds with
// no key, mouse, wheel or touch input, every dialog and extra window
// closes, loads stop, every page, form and history entry is forgotten and
// the first window shows the home page again (or asks for a user name when
// one is required). Once a second the same clock applies Hide_Cursor.

// Starts the once-a-second check on the hidden window.
void idle_reset_start();
// What Idle_Reset_Seconds says: 0 for never.
int idle_reset_seconds();
// The check itself, as the clock runs it (tests call it directly).
void idle_reset_check();
// Resets now, as the check does once the time has come. False while a
// modal dialog or menu was still open: it is closed, and the reset follows
// at the next check.
bool idle_reset_now();
