#pragma once
// The program's managed top-level windows (document frames, picture
// viewers, sound windows), the Window menu and Select Window dialog that
// list them, tiling and cascading, and the small operations that bring a
// window to the front.
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/window.h"

// Window-list commands of the menus and of the hidden window.
constexpr int COMMAND_TILE = 28;
constexpr int COMMAND_CASCADE = 29;
constexpr int COMMAND_MORE_WINDOWS = 56;
constexpr int COMMAND_FIRST_LISTED = 57;
constexpr int COMMAND_LAST_LISTED = 65;
// Entries a Window menu shows before "&More Windows...".
constexpr int WINDOW_MENU_ENTRIES = 9;
// The line of the Select Window list selected when it opens: the first
// window the menu could not show.
constexpr int SELECT_WINDOW_FIRST_LINE = 9;
// Cascaded windows step down this many times, then start again at the top.
constexpr int CASCADE_STEPS = 7;

// Makes a live window the foreground window, restored when iconic.
void bring_to_front(Window window);
// The topmost document frame in the window order, or none.
Window front_document_window();
// A click on a disabled window: the modal window it waits for (owned by
// it, directly or through its owned windows; else owned by the Hotlist,
// then the History window) becomes the foreground window.
void activate_blocking_window(Window window);
// The managed windows in list order: document frames (newest first), then
// viewers, then sound windows, in their tables' order.
std::vector<Window> managed_windows();
bool is_managed_window(Window window);
// What the lists show for a window: a frame's Document title, else the
// window's caption.
std::string managed_window_title(Window window);
// The managed window after `window` in list order, wrapping to the first.
Window next_managed_window(Window window);

// Rebuilds the Window menu of `owner`'s menu bar (the menu whose first item
// is Tile) when `menu` is set, or fills the list box of the Select Window
// dialog `dialog`. The owner comes first.
void fill_window_list(Window owner, bool menu, Window dialog);
// Brings a listed window to the front: from a menu or the hidden window
// (dialog none) by command, from the Select Window dialog by line.
void select_listed_window(int command, int index, Window dialog);

// Where tiling puts `count` windows in a screen area of width x height
// with at most rows_max rows a column, in placing order.
std::vector<Rect> tile_layout(int count, int rows_max, int width, int height);
void tile_windows();
void cascade_windows();
// The modeless Select Window dialog, owned by `owner`; every other window
// is disabled while it is open.
void show_select_window(Window owner);
Window select_window_dialog();
