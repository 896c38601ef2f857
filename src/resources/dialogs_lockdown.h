#pragma once
// Dialog templates of the public-terminal policy.
#include "platform/dialog.h"

constexpr int DLG_USER_TITLE = 5087;
constexpr int USER_NAME_EDIT_ID = 5088;
constexpr int USER_NAME_TEXT_ID = 5089;

// "Tarvo User Name": a line of text, the name field, OK and Cancel.
DialogTemplate user_name_dialog_template();
