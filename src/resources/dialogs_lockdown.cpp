/*
 * Builds the user name prompt. Its two buttons, 50 wide at 38 and 98, leave 38 free on either side
 * of the 186 width.
 */
#include "resources/dialogs_lockdown.h"

DialogTemplate user_name_dialog_template() {
  DialogTemplate t;
  t.id = DLG_USER_TITLE;
  t.caption = "Tarvo User Name";
  t.width = 186;
  t.height = 58;
  t.controls = {
      {USER_NAME_TEXT_ID, ControlKind::Static, "Please enter your user name:", 8, 8, 170, 10, 0},
      {USER_NAME_EDIT_ID, ControlKind::Edit, "", 8, 20, 170, 12, 0},
      {ID_OK, ControlKind::DefPushButton, "OK", 38, 38, 50, 14, 0},
      {ID_CANCEL, ControlKind::PushButton, "Cancel", 98, 38, 50, 14, 0},
  };
  return t;
}
