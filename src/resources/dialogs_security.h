#pragma once
// The dialog a security module opens through the host to ask for a user
// name and password.
#include "platform/dialog.h"

constexpr int DLG_PASSWORD = 5300;
constexpr int PASSWORD_PROMPT_ID = 5301;
constexpr int PASSWORD_USER_ID = 5302;
constexpr int PASSWORD_SECRET_ID = 5303;

// "Authentication": the module's line, user name and password fields, OK
// and Cancel.
DialogTemplate password_dialog_template();
