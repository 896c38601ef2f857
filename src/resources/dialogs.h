#pragma once
// Dialog templates of the core windows.
#include "platform/dialog.h"

constexpr int DIALOG_ERRORS = 1344;
constexpr int ERRORS_EDIT_ID = 1345;

// "Errors": a read-only multi-line field and Close.
DialogTemplate errors_dialog_template();
