/*
 * Builds the template shared by the History and Hotlist windows and the one for editing a hotlist
 * entry, each returned by value.
 */
#include "resources/dialogs_bookmarks.h"

DialogTemplate list_window_template(bool history) {
  DialogTemplate t;
  t.id = DIALOG_LIST_WINDOW;
  t.caption = history ? "History" : "Hotlist";
  t.width = 232;
  t.height = 160;
  constexpr int ROW = 140, W = 40, STEP = 45;
  // Buttons start at 6 + n * STEP, which leaves 5 between them. For history the hidden Edit button
  // stays in slot 2 and Export lies on top of it at x = 96, with Close at 141. For the hotlist
  // Export is at 141 and Close at 186, ending at 226, 6 short of the width.
  t.controls = {
      {LIST_WINDOW_LIST_ID, ControlKind::ListBox, "", 6, 6, 220, 110, 0},
      {LIST_WINDOW_ADDRESS_ID, ControlKind::Static, "", 6, 122, 220, 10, 0},
      {LIST_WINDOW_GO_TO_ID, ControlKind::DefPushButton, "&Go To", 6, ROW, W, 14, 0},
      {LIST_WINDOW_DELETE_ID, ControlKind::PushButton, "&Delete", 6 + STEP, ROW, W, 14, 0},
      {LIST_WINDOW_EDIT_ID, ControlKind::PushButton, "&Edit...", 6 + 2 * STEP, ROW, W, 14, history ? CTL_HIDDEN : 0u},
      {LIST_WINDOW_EXPORT_ID, ControlKind::PushButton, "E&xport...", 6 + (history ? 2 : 3) * STEP, ROW, W, 14, 0},
      {ID_CANCEL, ControlKind::PushButton, "Close", 6 + (history ? 3 : 4) * STEP, ROW, W, 14, 0},
  };
  return t;
}

DialogTemplate edit_hotlist_entry_template() {
  DialogTemplate t;
  t.id = DIALOG_EDIT_HOTLIST_ENTRY;
  t.caption = "Edit Hotlist Entry";
  t.width = 240;
  t.height = 70;
  t.controls = {
      {0, ControlKind::Static, "&Title:", 6, 8, 30, 8, 0},
      {EDIT_ENTRY_TITLE_ID, ControlKind::Edit, "", 40, 6, 194, 12, 0},
      {0, ControlKind::Static, "&URL:", 6, 26, 30, 8, 0},
      {EDIT_ENTRY_URL_ID, ControlKind::Edit, "", 40, 24, 194, 12, 0},
      {ID_OK, ControlKind::DefPushButton, "OK", 120, 48, 54, 14, 0},
      {ID_CANCEL, ControlKind::PushButton, "Cancel", 180, 48, 54, 14, 0},
  };
  return t;
}
