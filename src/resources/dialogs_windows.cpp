/*
 * Builds the Select Window dialog; the list box starts empty, so its entries must be added once
 * the dialog exists.
 */
#include "resources/dialogs_windows.h"

DialogTemplate select_window_template() {
  DialogTemplate t;
  t.id = DIALOG_SELECT_WINDOW;
  t.caption = "Select Window";
  t.width = 200;
  t.height = 130;
  t.controls = {
      {SELECT_WINDOW_LIST_ID, ControlKind::ListBox, "", 6, 6, 188, 96, 0},
      {ID_OK, ControlKind::DefPushButton, "OK", 84, 110, 52, 14, 0},
      {ID_CANCEL, ControlKind::PushButton, "Cancel", 142, 110, 52, 14, 0},
  };
  return t;
}
