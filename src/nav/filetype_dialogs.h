#pragma once
// The dialogs that ask the user what to do with a type nobody handles.
#include <cstdint>
#include <string>

#include "load/load_hooks.h"

#include "load/atom.h"
#include "platform/window.h"

struct BrowserWindow;
struct MimeViewer;

// Choices of the "Unhandled File Type" dialog.

struct UnhandledFileTypeDialog;

// Opens the dialog modeless over the window's frame (disabled meanwhile).
// `name` holds the suggested file name and must outlive the dialog. When
// the user decides, `done` is called once and the dialog goes away by
// itself. Null when the dialog cannot be made.
UnhandledFileTypeDialog* unhandled_dialog_open(BrowserWindow* window, Atom type, int32_t length,
                                               std::string* name, UnhandledDoneFn done, void* arg);
// Closes a dialog that is still open without calling `done` (its load went away).
void unhandled_dialog_destroy(UnhandledFileTypeDialog* dialog);
// The dialog opened last that is still open, NO_WINDOW when none (tests,
// keyboard routing).
Window unhandled_dialog_latest();
// The dialog record of a dialog window, null for any other window.
UnhandledFileTypeDialog* unhandled_dialog_of(Window window);
// The dialog window, for tests.
Window unhandled_dialog_window(UnhandledFileTypeDialog* dialog);
// The "Configure File Type" dialog open over it, NO_WINDOW when none.
Window configure_dialog_window(UnhandledFileTypeDialog* dialog);
