/*
 * Declares both templates and the control ids through which other code reaches their fields and
 * buttons.
 */
#pragma once
// Dialog templates for types nobody handles: "Unhandled File Type" and
// "Configure File Type".
#include "platform/dialog.h"

constexpr int DIALOG_UNHANDLED_FILE_TYPE = 1328;
constexpr int UNHANDLED_TEXT_ID = 1329;
// Save As and Cancel reuse the standard ids, so a handler sees ID_OK when the user chose to save;
// only Configure Helper has its own number.
constexpr int UNHANDLED_SAVE_AS_ID = ID_OK;
constexpr int UNHANDLED_CONFIGURE_ID = 1330;
constexpr int UNHANDLED_CANCEL_ID = ID_CANCEL;

constexpr int DIALOG_CONFIGURE_FILE_TYPE = 1248;
constexpr int CONFIGURE_DESCRIPTION_ID = 1249;
constexpr int CONFIGURE_TYPE_EDIT_ID = 1250;
constexpr int CONFIGURE_SUFFIXES_ID = 1251;
constexpr int CONFIGURE_SERVICE_ID = 1252;
constexpr int CONFIGURE_HELPER_ID = 1253;
constexpr int CONFIGURE_BROWSE_ID = 1254;
constexpr int CONFIGURE_BINARY_ID = 1255;
constexpr int CONFIGURE_TEXT_ID = 1256;
constexpr int CONFIGURE_BUILT_IN_ID = 1257;
// Occupies the same spot as CONFIGURE_TYPE_EDIT_ID; one of the two is hidden.
constexpr int CONFIGURE_TYPE_TEXT_ID = 1258;

DialogTemplate unhandled_file_type_template();
DialogTemplate configure_file_type_template();
