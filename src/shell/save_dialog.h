#pragma once
// The one place where the user picks a file to write. It remembers the
// folder and the filter of the last completed dialog, and holds the
// modal-dialog semaphore while the dialog is open.
#include <cstddef>
#include <string>

#include "platform/window.h"

// Filter kinds and their lists. Any other kind offers "HTML files (*.htm)".
constexpr int SAVE_FILTER_HTML_FILES = 1;
constexpr int SAVE_FILTER_ALL = 2;        // "All Files (*.*)"
constexpr int SAVE_FILTER_HTML_TEXT = 3;  // "HTML (*.htm)", "Plain Text (*.txt)"
constexpr int SAVE_FILTER_GIF = 4;        // "GIF (*.gif)", "Bitmap (*.bmp)"
constexpr int SAVE_FILTER_JPEG = 5;       // "JPEG (*.jpg)", "Bitmap (*.bmp)"
constexpr int SAVE_FILTER_AU = 6;         // "AU (*.au)"
constexpr int SAVE_FILTER_AIFF = 7;       // "AIFF (*.aif)"
constexpr int SAVE_FILTER_TEXT = 8;       // "Plain Text (*.txt)"

// The name buffer of the callers holds this many bytes with its NUL: a
// longer path is not accepted by the dialog, so nothing is ever written to
// a cut-off name.
constexpr size_t SAVE_NAME_SIZE = 261;

// Folder (ending with "/") of the last completed dialog; at first the
// Temp_Directory preference, else the system's temporary folder.
const std::string& last_save_folder();
// Filter chosen in the last completed dialog of any kind; at first 1.
int last_save_filter();
// The user may save to `path`: not inside the configuration or program
// folder (also by way of a link), and its name does not begin with ".".
bool save_path_allowed(const std::string& path);
// Back to the first state (for tests).
void save_dialog_forget();

// Shows the save dialog owned by `owner`, starting in `folder` (none: the
// remembered folder; a given one is remembered from now on), proposing
// `name`. Kinds 4 to 8 start on their first filter, the others on the one
// chosen last. Returns the chosen filter (1 for the first) with the full
// path in `name`, or -1 (cancelled, or another modal dialog is open: the
// platform beeps and nothing is shown), leaving `name` as it was.
// A place the program's own files live in (the configuration folder, the
// program folder) and hidden names beginning with "." are never accepted:
// the platform beeps and the dialog comes up again.
int save_file_dialog(Window owner, const char* folder, std::string& name, int filter_kind, const char* title);
