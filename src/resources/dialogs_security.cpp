/*
 * Builds the Authentication dialog. The prompt starts empty and takes its line at run time; the
 * secret has its own control kind, PasswordEdit, unlike the plain Edit of the user name.
 */
#include "resources/dialogs_security.h"

DialogTemplate password_dialog_template() {
  DialogTemplate t;
  t.id = DLG_PASSWORD;
  t.caption = "Authentication";
  t.width = 220;
  t.height = 92;
  t.controls = {
      {PASSWORD_PROMPT_ID, ControlKind::Static, "", 8, 8, 204, 20, 0},
      {0, ControlKind::Static, "&User name:", 8, 32, 56, 10, 0},
      {PASSWORD_USER_ID, ControlKind::Edit, "", 66, 30, 146, 12, 0},
      {0, ControlKind::Static, "&Password:", 8, 50, 56, 10, 0},
      {PASSWORD_SECRET_ID, ControlKind::PasswordEdit, "", 66, 48, 146, 12, 0},
      {ID_OK, ControlKind::DefPushButton, "OK", 52, 70, 50, 14, 0},
      {ID_CANCEL, ControlKind::PushButton, "Cancel", 118, 70, 50, 14, 0},
  };
  return t;
}
