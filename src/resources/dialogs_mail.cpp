/*
 * Builds the Send Mail form: address and subject fields, a message body, Send and Cancel.
 */
#include "resources/dialogs_mail.h"

DialogTemplate send_mail_template() {
  DialogTemplate t;
  t.id = DIALOG_SEND_MAIL;
  t.caption = "Send Mail";
  t.width = 280;
  t.height = 200;
  // The attachment field and button start hidden, and the body begins at y = 56, over their row
  // (53 to 67). Showing them without moving the body down makes them overlap.
  t.controls = {
      {0, ControlKind::Static, "&To:", 6, 8, 40, 8, 0},
      {MAIL_TO_ID, ControlKind::Edit, "", 50, 6, 224, 12, 0},
      {0, ControlKind::Static, "&CC:", 6, 24, 40, 8, 0},
      {MAIL_CC_ID, ControlKind::Edit, "", 50, 22, 224, 12, 0},
      {0, ControlKind::Static, "S&ubject:", 6, 40, 40, 8, 0},
      {MAIL_SUBJECT_ID, ControlKind::Edit, "", 50, 38, 224, 12, 0},
      {MAIL_ATTACHMENT_ID, ControlKind::Edit, "", 50, 54, 170, 12, CTL_HIDDEN},
      {MAIL_ATTACH_BUTTON_ID, ControlKind::PushButton, "&Attachment...", 224, 53, 50, 14, CTL_HIDDEN},
      {MAIL_BODY_ID, ControlKind::MultiEdit, "", 6, 56, 268, 116, 0},
      {MAIL_SEND_ID, ControlKind::DefPushButton, "&Send", 160, 178, 54, 14, 0},
      {ID_CANCEL, ControlKind::PushButton, "Cancel", 220, 178, 54, 14, 0},
  };
  return t;
}
