#pragma once
// Dialog template of the Select Window dialog (the window list beyond what
// a Window menu shows).
#include "platform/dialog.h"

constexpr int DIALOG_SELECT_WINDOW = 3888;
constexpr int SELECT_WINDOW_LIST_ID = 101;

DialogTemplate select_window_template();
