/*
 * Builds the Errors dialog: an initially empty read-only field above one Close button, which
 * carries ID_OK, not ID_CANCEL.
 */
#include "resources/dialogs.h"

DialogTemplate errors_dialog_template() {
  DialogTemplate t;
  t.id = DIALOG_ERRORS;
  t.caption = "Errors";
  t.x = 20;
  t.y = 20;
  t.width = 280;
  t.height = 120;
  t.controls = {
      {ERRORS_EDIT_ID, ControlKind::ReadOnlyMultiEdit, "", 6, 6, 268, 88, 0},
      {ID_OK, ControlKind::DefPushButton, "Close", 115, 100, 50, 14, 0},
  };
  return t;
}
