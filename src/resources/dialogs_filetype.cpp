/*
 * Builds two dialogs for file types: one offers to save the file, configure a helper or cancel,
 * the other edits a type's description, suffixes, encoding and helper. Both are plain data
 * returned by value; empty texts are places for the caller's own values.
 */
#include "resources/dialogs_filetype.h"

DialogTemplate unhandled_file_type_template() {
  DialogTemplate t;
  t.id = DIALOG_UNHANDLED_FILE_TYPE;
  t.caption = "Unhandled File Type";
  t.width = 230;
  t.height = 70;
  // Three buttons of 68 with gaps of 7 fill the row from 6 to 224, under the text field's full
  // width.
  t.controls = {
      {UNHANDLED_TEXT_ID, ControlKind::ReadOnlyMultiEdit, "", 6, 6, 218, 38, 0},
      {UNHANDLED_SAVE_AS_ID, ControlKind::DefPushButton, "Save As...", 6, 50, 68, 14, 0},
      {UNHANDLED_CONFIGURE_ID, ControlKind::PushButton, "Configure Helper...", 81, 50, 68, 14, 0},
      {UNHANDLED_CANCEL_ID, ControlKind::PushButton, "Cancel", 156, 50, 68, 14, 0},
  };
  return t;
}

DialogTemplate configure_file_type_template() {
  DialogTemplate t;
  t.id = DIALOG_CONFIGURE_FILE_TYPE;
  t.caption = "Configure File Type";
  t.width = 270;
  t.height = 122;
  // The MIME type has two controls in one place: the static text is shown at first and the edit
  // field is hidden. Code that shows the edit field must hide the text, or the two overlap. Labels
  // share id 0, so an id lookup can't tell them apart.
  t.controls = {
      {0, ControlKind::Static, "MIME Type:", 6, 8, 60, 8, 0},
      {CONFIGURE_TYPE_TEXT_ID, ControlKind::Static, "", 70, 8, 194, 8, 0},
      {CONFIGURE_TYPE_EDIT_ID, ControlKind::Edit, "", 70, 6, 194, 12, CTL_HIDDEN},
      {0, ControlKind::Static, "&Description:", 6, 22, 60, 8, 0},
      {CONFIGURE_DESCRIPTION_ID, ControlKind::Edit, "", 70, 20, 194, 12, 0},
      {0, ControlKind::Static, "&Suffixes:", 6, 36, 60, 8, 0},
      {CONFIGURE_SUFFIXES_ID, ControlKind::Edit, "", 70, 34, 194, 12, 0},
      {0, ControlKind::Static, "&Encoding:", 6, 50, 60, 8, 0},
      {CONFIGURE_BINARY_ID, ControlKind::Radio, "Binary", 70, 50, 50, 10, 0},
      {CONFIGURE_TEXT_ID, ControlKind::Radio, "Text", 124, 50, 50, 10, 0},
      {0, ControlKind::Static, "&Helper Application:", 6, 66, 62, 8, 0},
      {CONFIGURE_HELPER_ID, ControlKind::Edit, "", 70, 64, 148, 12, 0},
      {CONFIGURE_BROWSE_ID, ControlKind::PushButton, "&Browse...", 222, 63, 42, 14, 0},
      {0, ControlKind::Static, "Ser&vice Name:", 6, 82, 60, 8, 0},
      {CONFIGURE_SERVICE_ID, ControlKind::Edit, "", 70, 80, 194, 12, 0},
      {CONFIGURE_BUILT_IN_ID, ControlKind::Static, "", 6, 96, 258, 8, 0},
      {ID_OK, ControlKind::DefPushButton, "OK", 150, 104, 54, 14, 0},
      {ID_CANCEL, ControlKind::PushButton, "Cancel", 210, 104, 54, 14, 0},
  };
  return t;
}
