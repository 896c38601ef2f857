#pragma once
// The History and Hotlist windows: one modeless list window each (at most
// one of each; opening it again brings it to the front), with Go To,
// Delete, Edit (hotlist only), Export and Close.
#include "platform/window.h"

struct BrowserWindow;

void history_window_open();
void hotlist_window_open();
// The open windows, or NO_WINDOW.
Window history_window();
Window hotlist_window();
// Closes both (shutdown, idle reset).
void list_windows_close();
// Where Go To and Export load: the frame activated last if it still exists,
// else the first document window; none when there is no document window.
BrowserWindow* list_window_target();
