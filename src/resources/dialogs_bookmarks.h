#pragma once
// Dialog templates of the History and Hotlist windows.
#include "platform/dialog.h"

constexpr int DIALOG_LIST_WINDOW = 656;
constexpr int LIST_WINDOW_LIST_ID = 657;
constexpr int LIST_WINDOW_ADDRESS_ID = 659;
constexpr int LIST_WINDOW_DELETE_ID = 660;
constexpr int LIST_WINDOW_EDIT_ID = 661;
constexpr int LIST_WINDOW_EXPORT_ID = 662;
constexpr int LIST_WINDOW_GO_TO_ID = 663;

constexpr int DIALOG_EDIT_HOTLIST_ENTRY = 1120;
constexpr int EDIT_ENTRY_TITLE_ID = 1121;
constexpr int EDIT_ENTRY_URL_ID = 1122;

// The list window; with `history` the Edit button is left out, Export
// takes its place and Close Export's.
DialogTemplate list_window_template(bool history);
DialogTemplate edit_hotlist_entry_template();
