/*
 * Finds, activates, lists and arranges the document frames, viewers and sound windows.
 * managed_windows gathers them, fill_window_list shows them in the Window menu or the Select
 * Window dialog and remembers the handles shown, and select_listed_window turns a choice back into
 * one of those handles. While the dialog is open the other windows are disabled, and whichever way
 * it closes must enable them again exactly once. Tiling and cascading work from the window order
 * on the screen instead.
 */
#include "shell/window_management.h"

#include <algorithm>

#include "bookmarks/list_window.h"
#include "core/browser_window.h"
#include "core/errors.h"
#include "core/runtime.h"
#include "core/task.h"
#include "html/document.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "resources/dialogs_windows.h"
#include "resources/string_ids.h"
#include "shell/sound_window.h"
#include "shell/viewer_window.h"

namespace {

// What the last Window menu and the open Select Window dialog showed, the
// owner first, so a chosen entry is the window that was shown there.
std::vector<Window> menu_entries;
std::vector<Window> dialog_lines;
// Besides naming the open dialog, this tells MSG_DESTROY whether the closing work is still to be
// done: choose_line clears it first.
Window select_dialog = NO_WINDOW;

bool is_document_frame(Window window) {
  BrowserWindow* w = browser_window_of_frame(window);
  return w && w->kind == WINDOW_KIND_DOCUMENT;
}

// Goes by the order of window_list, while front_document_window goes by the order on the screen.
Window first_document_window() {
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && window_alive(w->frame)) return w->frame;
  return NO_WINDOW;
}

std::vector<Window> top_levels() {
  // Room for 1024 handles, then cut to the number really found. The list runs from the top of the
  // window order down.
  std::vector<Window> all(1024);
  all.resize(size_t(window_top_levels(all.data(), int(all.size()))));
  return all;
}

// The windows tiling and cascading place, from the bottom of the window
// order to the top. Document frames keep to the lock-down rules: full
// screen and at the bottom, so they are left where they are.
std::vector<Window> windows_to_place() {
  std::vector<Window> order = top_levels();
  std::vector<Window> out;
  // Read backwards, so the topmost window is placed last and, when cascading, lies further down
  // and right than those just beneath it.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (is_managed_window(*it) && !is_document_frame(*it) && !window_minimized(*it)) out.push_back(*it);
  return out;
}

// `owner` owns `window`, directly or through windows it owns.
bool owned_by(Window window, Window owner) {
  // Starts at the parent, so a window does not count as owned by itself.
  for (Window w = window_parent(window); w != NO_WINDOW; w = window_parent(w))
    if (w == owner) return true;
  return false;
}

// The topmost window owned by owner that can take input. When owner is disabled, this is the one
// it waits for.
Window enabled_owned_window(Window owner) {
  if (owner == NO_WINDOW) return NO_WINDOW;
  for (Window w : top_levels())
    if (w != owner && window_enabled(w) && window_visible(w) && owned_by(w, owner)) return w;
  return NO_WINDOW;
}

void choose_line(Window dialog) {
  int line = dialog_list_selection(dialog, SELECT_WINDOW_LIST_ID);
  Window owner_dialog = dialog;
  // Cleared before dialog_end, so that the MSG_DESTROY it leads to does not repeat the work done
  // here.
  select_dialog = NO_WINDOW;
  startup.current_dialog = NO_WINDOW;
  set_windows_enabled(1, 1);
  // The choice comes after the other windows take input again, so the
  // chosen one can become the foreground window.
  if (line >= 0) select_listed_window(-1, line, owner_dialog);
  // Only now, because select_listed_window looks the chosen line up in this list.
  dialog_lines.clear();
  dialog_end(owner_dialog, 0);
}

MsgResult select_window_proc(Window dialog, uint32_t message, intptr_t a, intptr_t) {
  switch (message) {
    case MSG_INIT_DIALOG:
      return 1;
    case MSG_COMMAND: {
      int id = int(a & 0xFFFF);
      // The high 16 bits tell what happened in the list: a double click chooses, while a single
      // click only selects.
      uint32_t notification = uint32_t(a) >> 16;
      if (id == ID_OK || (id == SELECT_WINDOW_LIST_ID && notification == NOTIFY_DOUBLE_CLICK)) {
        choose_line(dialog);
        return 1;
      }
      if (id == ID_CANCEL) {
        // With the selection taken away choose_line finds no line, so Cancel closes the dialog by
        // the same path without activating a window.
        dialog_list_select(dialog, SELECT_WINDOW_LIST_ID, -1);
        choose_line(dialog);
        return 1;
      }
      return 0;
    }
    case MSG_DESTROY:
      if (select_dialog == dialog) {
        // Closed some other way (shutdown): the other windows come back.
        select_dialog = NO_WINDOW;
        startup.current_dialog = NO_WINDOW;
        dialog_lines.clear();
        set_windows_enabled(1, 1);
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void bring_to_front(Window window) {
  // Callers may pass NO_WINDOW, as select_listed_window does when no document window is open.
  if (!window_alive(window)) return;
  if (window_minimized(window)) window_show(window);
  window_activate(window);
  // Asked last, so a document frame keeps to the bottom as the lock-down
  // rules want even while it has the focus.
  window_raise(window);
}

Window front_document_window() {
  for (Window w : top_levels())
    if (is_document_frame(w)) return w;
  return NO_WINDOW;
}

// Looks for the window that keeps this one waiting: first one it owns, then one owned by the
// hotlist or history window, and last the current dialog, which may belong to another window. When
// none is found nothing happens.
void activate_blocking_window(Window window) {
  Window blocking = enabled_owned_window(window);
  if (!blocking) blocking = enabled_owned_window(hotlist_window());
  if (!blocking) blocking = enabled_owned_window(history_window());
  if (!blocking && window_alive(startup.current_dialog) && window_enabled(startup.current_dialog))
    blocking = startup.current_dialog;
  if (blocking) window_activate(blocking);
}

// Documents come first, then viewers, then sound windows. The menu, the dialog and
// next_managed_window all follow this order.
std::vector<Window> managed_windows() {
  std::vector<Window> out;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && window_alive(w->frame)) out.push_back(w->frame);
  for (Window v = viewer_window_enum(true); v != NO_WINDOW; v = viewer_window_enum(false)) out.push_back(v);
  for (Window s : sound_windows())
    if (window_alive(s)) out.push_back(s);
  return out;
}

bool is_managed_window(Window window) {
  if (!window_alive(window) || window == hidden_window()) return false;
  return is_document_frame(window) || is_viewer_window(window) || is_sound_window(window);
}

std::string managed_window_title(Window window) {
  if (BrowserWindow* w = browser_window_of_frame(window); w && w->kind == WINDOW_KIND_DOCUMENT)
    return display_title(w);
  return window_caption(window);
}

Window next_managed_window(Window window) {
  std::vector<Window> all = managed_windows();
  if (all.empty()) return NO_WINDOW;
  auto it = std::find(all.begin(), all.end(), window);
  // Past the last window, or for one not in the list, it starts over. With documents D1 and D2 and
  // a viewer V, D1 leads to D2, D2 to V and V back to D1.
  if (it == all.end() || ++it == all.end()) return first_document_window() ? first_document_window() : all.front();
  return *it;
}

void fill_window_list(Window owner, bool menu, Window dialog) {
  std::vector<Window> entries;
  // The owner goes in front, so it is entry 1. The hidden window is not something to switch to and
  // is left out.
  if (window_alive(owner) && owner != hidden_window()) entries.push_back(owner);
  for (Window w : managed_windows())
    if (w != owner) entries.push_back(w);

  if (menu) {
    std::vector<MenuBarMenu> bar = window_menu_bar(owner);
    for (size_t i = 0; i < bar.size(); ++i) {
      std::vector<MenuItem>& items = bar[i].items;
      // The Window menu is known by its first item, not by its title or position.
      if (items.empty() || items.front().command != COMMAND_TILE) continue;
      // The entries of the last opening go first, \"More Windows\" included, or the list would
      // grow each time the menu opens.
      std::erase_if(items, [](const MenuItem& item) {
        return item.command >= COMMAND_MORE_WINDOWS && item.command <= COMMAND_LAST_LISTED;
      });
      menu_entries.clear();
      for (size_t k = 1; k <= entries.size(); ++k) {
        if (k > size_t(WINDOW_MENU_ENTRIES)) {
          items.push_back(MenuItem{COMMAND_MORE_WINDOWS, "&More Windows..."});
          break;
        }
        // Entry k gets the command COMMAND_MORE_WINDOWS + k and is stored at menu_entries[k - 1];
        // select_listed_window counts on both. The number after the & is the entry's access key.
        MenuItem item{COMMAND_MORE_WINDOWS + int(k), "&" + std::to_string(k) + " " + managed_window_title(entries[k - 1])};
        item.checked = k == 1;
        items.push_back(item);
        menu_entries.push_back(entries[k - 1]);
      }
      window_set_menu_items(owner, int(i), items);
      break;
    }
  }
  if (dialog) {
    dialog_list_clear(dialog, SELECT_WINDOW_LIST_ID);
    for (Window w : entries) dialog_list_add(dialog, SELECT_WINDOW_LIST_ID, managed_window_title(w));
    // Kept in the same order as the dialog's lines, so a line number is an index into it.
    dialog_lines = entries;
  }
}

void select_listed_window(int command, int index, Window dialog) {
  if (dialog) {
    if (index > 0 && size_t(index) < dialog_lines.size()) bring_to_front(dialog_lines[size_t(index)]);
    return;
  }
  if (command == COMMAND_FIRST_LISTED) {
    bring_to_front(first_document_window());
    return;
  }
  // Undoes the numbering of fill_window_list: k is the number shown in the menu. Entry 1 is the
  // owner itself, so choosing it does nothing.
  int k = command - COMMAND_MORE_WINDOWS;
  if (k < 2 || k > WINDOW_MENU_ENTRIES) return;
  // The hidden window has no menu of its own: its entries are the list as
  // a menu without an owner would show it.
  std::vector<Window> shown = menu_entries;
  // The empty handle stands in the owner's place, so that the first managed window is number 2
  // here as well.
  if (shown.empty()) shown = managed_windows(), shown.insert(shown.begin(), NO_WINDOW);
  // Checked again, because a window may have closed since the menu was shown.
  if (size_t(k) <= shown.size() && is_managed_window(shown[size_t(k) - 1])) bring_to_front(shown[size_t(k) - 1]);
}

// Cells go down each column in turn. Seven windows with rows_max 4 give three columns with 7 / 3 =
// 2 rows, and the last column takes the 3 left over in lower cells.
std::vector<Rect> tile_layout(int n, int rows_max, int width, int height) {
  std::vector<Rect> cells;
  if (n <= 0 || width <= 0 || height <= 0) return cells;
  // On a very low screen rows_max can be 0, which would lead to a division by zero below.
  rows_max = std::max(1, rows_max);
  int columns = n == 1 ? 1 : (n == 2 ? 2 : 3);
  int rows = n <= 2 ? 1 : (n < 3 * rows_max ? n / 3 : rows_max);
  if (n >= 3 * rows_max) {
    int w = width / 3, h = height / rows;
    for (int i = 0; i < n; ++i) {
      // When the grid is full it is used again from the start: with 4 rows there are 12 cells, so
      // the 13th window lies on the first. Cell 5 is column 1, row 1.
      int cell = i % (3 * rows);
      int column = cell / rows, row = cell % rows;
      cells.push_back(Rect{column * w, row * h, column * w + w, row * h + h});
    }
    return cells;
  }
  int w = width / columns;
  for (int column = 0; column < columns; ++column) {
    int m = column == 2 ? n - 2 * rows : rows;
    if (m <= 0) continue;
    int h = height / m;
    for (int row = 0; row < m; ++row) cells.push_back(Rect{w * column, row * h, w * column + w, row * h + h});
  }
  return cells;
}

void tile_windows() {
  int height = screen_height() - icon_spacing_height();
  // How many windows of the least allowed height fit one above the other.
  int rows_max = height / minimum_window_height();
  std::vector<Window> windows = windows_to_place();
  std::vector<Rect> cells = tile_layout(int(windows.size()), rows_max, screen_width(), height);
  for (size_t i = 0; i < windows.size() && i < cells.size(); ++i) {
    const Rect& c = cells[i];
    // Sound windows are moved but keep their size.
    if (is_sound_window(windows[i])) window_move_to(windows[i], c.left, c.top);
    else window_move_to(windows[i], c.left, c.top), window_resize_outer(windows[i], c.width(), c.height());
  }
}

void cascade_windows() {
  int step_x = caption_button_width() + frame_border_width();
  int step_y = caption_height() + frame_border_height();
  // Sized so that the window at the last step, CASCADE_STEPS * step_x from the left, ends exactly
  // at the screen's right edge. The height is worked out the same way.
  int width = screen_width() - CASCADE_STEPS * step_x;
  int height = screen_height() - icon_spacing_height() - CASCADE_STEPS * step_y;
  int s = 0;
  for (Window w : windows_to_place()) {
    window_move_to(w, s * step_x, s * step_y);
    if (!is_sound_window(w)) window_resize_outer(w, width, height);
    // Steps 0 to CASCADE_STEPS are both used before starting again at the top-left corner.
    if (++s > CASCADE_STEPS) s = 0;
  }
}

void show_select_window(Window owner) {
  if (window_alive(select_dialog)) {
    window_activate(select_dialog);
    return;
  }
  // The others are disabled before the dialog exists, so it is not disabled with them. If it
  // cannot be created they must be enabled again, or the program would take no input.
  if (!set_windows_enabled(0, 1)) return;
  Window dialog = dialog_create_modeless(select_window_template(), owner, select_window_proc, 0);
  if (!dialog) {
    report_error(nullptr, TXT_CANNOT_CREATE_DIALOG, "Select Window");
    set_windows_enabled(1, 1);
    return;
  }
  select_dialog = dialog;
  // Lets activate_blocking_window find the dialog from any disabled window, not only from its
  // owner.
  startup.current_dialog = dialog;
  fill_window_list(owner, false, dialog);
  dialog_list_select(dialog, SELECT_WINDOW_LIST_ID, SELECT_WINDOW_FIRST_LINE);
  dialog_set_focus_item(dialog, SELECT_WINDOW_LIST_ID);
}

Window select_window_dialog() { return select_dialog; }
