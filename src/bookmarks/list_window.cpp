/*
 * Runs the History and Hotlist windows with one dialog procedure and two static ListWindow records
 * that tell them apart. The list control holds only text, so each action takes the selected
 * position and maps it through shown_order to a table index before it touches the data. Changes
 * made elsewhere arrive through history_changed and hotlist_changed, which refill the list. Go To
 * and Export hand their address to the document window that list_window_target picks.
 */
#include "bookmarks/list_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bookmarks/history.h"
#include "bookmarks/hotlist.h"
#include "core/browser_window.h"
#include "core/keyed_table.h"
#include "core/prefs.h"
#include "core/url.h"
#include "html/document.h"
#include "load/load_hooks.h"
#include "nav/load_manager.h"
#include "platform/dialog.h"
#include "platform/profile.h"
#include "resources/dialogs_bookmarks.h"
#include "resources/string_ids.h"
#include "resources/strings.h"

namespace {

constexpr int EDIT_TITLE_LIMIT = 255;
constexpr int EDIT_URL_LIMIT = 1024;
constexpr int POSITION_UNSET = -100;

// One record per window, kept for the whole run. The dialog handle is set when the dialog starts
// and reset when it is destroyed; section() names the part of the ini file where the position is
// kept.
struct ListWindow {
  bool history = false;
  Window dialog = NO_WINDOW;
  int selection = 0;
  int x = POSITION_UNSET, y = POSITION_UNSET;
  const char* section() const { return history ? "History Window" : "Hotlist Window"; }
};

ListWindow history_list{true};
ListWindow hotlist_list{false};

// The list shows the entries newest first: position p is this table index.
std::vector<int> shown_order(const ListWindow& w) {
  if (w.history) return history_sorted();
  std::vector<int> order;
  // New links are added at the end of the root, so counting down gives newest first: three items
  // are shown as indices 2, 1, 0. history_sorted already returns that order.
  for (int i = hotlist_count() - 1; i >= 0; --i) order.push_back(i);
  return order;
}

// An empty result stands for a folder or a position outside the list; update_buttons turns off Go
// To and Edit on it, and go_to does nothing.
std::string url_at(const ListWindow& w, int position) {
  std::vector<int> order = shown_order(w);
  if (position < 0 || position >= int(order.size())) return {};
  if (w.history) {
    const char* key = keyed_table_key(global_history, order[size_t(position)]);
    return key ? key : "";
  }
  return hotlist_is_folder(order[size_t(position)]) ? std::string() : hotlist_key(order[size_t(position)]);
}

void update_buttons(ListWindow& w) {
  int count = dialog_list_count(w.dialog, LIST_WINDOW_LIST_ID);
  int selected = dialog_list_selection(w.dialog, LIST_WINDOW_LIST_ID);
  bool any = selected >= 0 && selected < count;
  dialog_enable_item(w.dialog, LIST_WINDOW_GO_TO_ID, any && !url_at(w, selected).empty());
  dialog_enable_item(w.dialog, LIST_WINDOW_DELETE_ID, any);
  dialog_enable_item(w.dialog, LIST_WINDOW_EDIT_ID, any && !url_at(w, selected).empty());
  dialog_enable_item(w.dialog, LIST_WINDOW_EXPORT_ID, count > 0);
  std::string url = any ? url_at(w, selected) : std::string();
  dialog_set_item_text(w.dialog, LIST_WINDOW_ADDRESS_ID, url.empty() ? std::string() : short_address(url.c_str()));
  // Remembered so that a later fill can select the same position; with nothing selected the old
  // value stays.
  if (any) w.selection = selected;
}

void fill(ListWindow& w) {
  // The change hooks stay set after a window is closed, so a refill can arrive when there is no
  // list to fill.
  if (!window_alive(w.dialog)) return;
  dialog_list_clear(w.dialog, LIST_WINDOW_LIST_ID);
  for (int index : shown_order(w)) {
    std::string text;
    if (w.history) {
      const char* title = nullptr;
      keyed_table_get(global_history, index, nullptr, &title);
      text = title ? title : "";
    } else {
      text = hotlist_title(index);
      if (hotlist_is_folder(index)) text = "[" + text + "]";
    }
    dialog_list_add(w.dialog, LIST_WINDOW_LIST_ID, text);
  }
  int count = dialog_list_count(w.dialog, LIST_WINDOW_LIST_ID);
  // Keeps the position, not the entry, across a refill. With 4 entries left an old selection of 4
  // becomes 3; an empty list gives -1, and nothing is selected.
  if (w.selection >= count) w.selection = count - 1;
  if (w.selection >= 0 && count > 0) dialog_list_select(w.dialog, LIST_WINDOW_LIST_ID, w.selection);
  update_buttons(w);
}

void history_refill() { fill(history_list); }
void hotlist_refill() { fill(hotlist_list); }

void place(ListWindow& w) {
  w.x = profile_read_int(ini_path, w.section(), "x", POSITION_UNSET);
  w.y = profile_read_int(ini_path, w.section(), "y", POSITION_UNSET);
  Rect r = window_rect(w.dialog);
  int width = r.width(), height = r.height();
  // Keeps the whole window on the screen: with a screen 1024 wide and a window 300 wide, a saved x
  // of 900 becomes 724, and the unset value -100 becomes 0. The inner max keeps the upper bound
  // from falling below 0, which clamp does not allow, when the window is larger than the screen.
  int x = std::clamp(w.x, 0, std::max(0, screen_width() - width));
  int y = std::clamp(w.y, 0, std::max(0, screen_height() - height));
  window_move(w.dialog, x, y, width, height);
  w.x = x;
  w.y = y;
}

void remember_position(const ListWindow& w) {
  if (ini_path.empty()) return;
  profile_write_text(ini_path, w.section(), "x", std::to_string(w.x).c_str());
  profile_write_text(ini_path, w.section(), "y", std::to_string(w.y).c_str());
}

void go_to(ListWindow& w) {
  std::string url = url_at(w, dialog_list_selection(w.dialog, LIST_WINDOW_LIST_ID));
  BrowserWindow* target = list_window_target();
  if (url.empty() || !target) return;
  if (!w.history) hotlist_save();
  if (window_alive(target->frame)) window_raise(target->frame);
  navigate(target, url.c_str());
}

void remove_selected(ListWindow& w) {
  int position = dialog_list_selection(w.dialog, LIST_WINDOW_LIST_ID);
  std::vector<int> order = shown_order(w);
  if (position < 0 || position >= int(order.size())) return;
  // Set before the removal because hotlist_remove already refills the list through
  // hotlist_changed. The same position then shows the next older entry; only the last one steps
  // back, so deleting position 4 of 5 entries selects 3.
  w.selection = position;
  if (position == int(order.size()) - 1 && position > 0) w.selection = position - 1;
  if (w.history)
    history_remove(order[size_t(position)]);
  else
    hotlist_remove(order[size_t(position)]);
  fill(w);
}

void export_list(ListWindow& w) {
  std::string name;
  int chosen = load_hooks.save_file_dialog(w.dialog, name, 1, text_of(w.history ? TXT_EXPORT_HISTORY : TXT_EXPORT_HOTLIST));
  if (chosen < 0 || name.empty()) return;
  // For the history, -1 days means all entries whatever their age. Both calls return 0 on success,
  // and only then is the new file opened in a document window.
  int written = w.history ? history_save(name, -1) : hotlist_write(name);
  BrowserWindow* target = list_window_target();
  if (written != 0 || !target) return;
  if (window_alive(target->frame)) window_raise(target->frame);
  navigate(target, path_to_url(name).c_str());
}

struct EditRequest {
  std::string title, url;
};

// The edit dialog is modal over its list window: one at a time.
EditRequest* editing = nullptr;

// The pointer to the EditRequest comes in b only with MSG_INIT_DIALOG; later messages find it
// through editing. The texts are copied back on OK alone, so Cancel leaves the request as it was.
MsgResult edit_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  EditRequest* edit = editing;
  switch (message) {
    case MSG_INIT_DIALOG:
      editing = edit = reinterpret_cast<EditRequest*>(b);
      dialog_set_text_limit(dialog, EDIT_ENTRY_TITLE_ID, EDIT_TITLE_LIMIT);
      dialog_set_text_limit(dialog, EDIT_ENTRY_URL_ID, EDIT_URL_LIMIT);
      dialog_set_item_text(dialog, EDIT_ENTRY_TITLE_ID, edit->title);
      dialog_set_item_text(dialog, EDIT_ENTRY_URL_ID, edit->url);
      return 1;
    case MSG_COMMAND:
      if ((a & 0xFFFF) == ID_OK && edit) {
        edit->title = dialog_item_text(dialog, EDIT_ENTRY_TITLE_ID);
        edit->url = trim_space(dialog_item_text(dialog, EDIT_ENTRY_URL_ID));
        dialog_end(dialog, ID_OK);
        return 1;
      }
      if ((a & 0xFFFF) == ID_CANCEL) {
        dialog_end(dialog, ID_CANCEL);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

void edit_selected(ListWindow& w) {
  int position = dialog_list_selection(w.dialog, LIST_WINDOW_LIST_ID);
  std::vector<int> order = shown_order(w);
  if (position < 0 || position >= int(order.size()) || hotlist_is_folder(order[size_t(position)])) return;
  int index = order[size_t(position)];
  EditRequest edit{hotlist_title(index), hotlist_key(index)};
  int answer = dialog_run_modal(edit_hotlist_entry_template(), w.dialog, edit_proc, intptr_t(&edit));
  // The request is a local of this function, so the pointer to it must not outlive the modal run.
  editing = nullptr;
  if (answer != ID_OK) return;
  // An empty address or one another item has leaves the item as it was.
  hotlist_edit(index, edit.title, edit.url);
  w.selection = position;
  fill(w);
}

ListWindow* list_of(Window dialog) {
  if (history_list.dialog == dialog) return &history_list;
  if (hotlist_list.dialog == dialog) return &hotlist_list;
  return nullptr;
}

MsgResult list_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  ListWindow* w = list_of(dialog);
  // Has to come before the test of w: until this message has stored the handle, list_of cannot
  // find the record, so it is taken from b, where open() put it.
  if (message == MSG_INIT_DIALOG) {
    w = reinterpret_cast<ListWindow*>(b);
    w->dialog = dialog;
    w->selection = 0;
    place(*w);
    fill(*w);
    return 1;
  }
  if (!w) return 0;
  switch (message) {
    case MSG_COMMAND: {
      // The low 16 bits of a are the item, the next 16 the notification: 0x00020005 is item 5 with
      // notification 2.
      int id = int(a & 0xFFFF), notification = int((a >> 16) & 0xFFFF);
      if (id == LIST_WINDOW_LIST_ID) {
        if (notification == NOTIFY_DOUBLE_CLICK) go_to(*w);
        else update_buttons(*w);
      } else if (id == LIST_WINDOW_GO_TO_ID) {
        go_to(*w);
      } else if (id == LIST_WINDOW_DELETE_ID) {
        remove_selected(*w);
      } else if (id == LIST_WINDOW_EDIT_ID && !w->history) {
        edit_selected(*w);
      } else if (id == LIST_WINDOW_EXPORT_ID) {
        export_list(*w);
      } else if (id == ID_CANCEL) {
        dialog_end(dialog, ID_CANCEL);
      }
      return 1;
    }
    case MSG_MOVE:
      // The position of a minimized window is not taken over, so the one saved at the end is where
      // the window last stood when open.
      if (!window_minimized(dialog)) {
        Rect r = window_rect(dialog);
        w->x = r.left;
        w->y = r.top;
      }
      return 0;
    case MSG_DESTROY:
      // The position is written out before the handle is reset; after that list_of no longer knows
      // this dialog, and open() creates a new one.
      remember_position(*w);
      w->dialog = NO_WINDOW;
      return 0;
    default:
      return 0;
  }
}

void open(ListWindow& w) {
  if (window_alive(w.dialog)) {
    window_raise(w.dialog);
    return;
  }
  w.dialog = dialog_create_modeless(list_window_template(w.history), NO_WINDOW, list_proc, intptr_t(&w));
}

}  // namespace

void history_window_open() {
  history_changed = history_refill;
  open(history_list);
}

void hotlist_window_open() {
  hotlist_changed = hotlist_refill;
  open(hotlist_list);
}

Window history_window() { return window_alive(history_list.dialog) ? history_list.dialog : NO_WINDOW; }
Window hotlist_window() { return window_alive(hotlist_list.dialog) ? hotlist_list.dialog : NO_WINDOW; }

void list_windows_close() {
  if (window_alive(history_list.dialog)) dialog_end(history_list.dialog, ID_CANCEL);
  if (window_alive(hotlist_list.dialog)) dialog_end(hotlist_list.dialog, ID_CANCEL);
}

BrowserWindow* list_window_target() {
  // The active window may be of another kind; then the search takes the first document window in
  // window_list with a live frame, which is the one created last, as new windows go to the front.
  if (browser_window_alive(active_window) && active_window->kind == WINDOW_KIND_DOCUMENT) return active_window;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && window_alive(w->frame)) return w;
  return nullptr;
}
