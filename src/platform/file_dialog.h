#pragma once
// The toolkit's save-file dialog. It asks before overwriting an existing
// file, insists on an existing folder, never changes the process's current
// folder and adds no extension of its own.
#include <string>
#include <vector>

#include "platform/window.h"

struct FileFilter {
  std::string description;  // "HTML (*.htm)"
  std::string pattern;      // "*.htm"; several are separated by ';'
};

struct SaveFileRequest {
  Window owner = NO_WINDOW;
  std::string title;
  std::vector<FileFilter> filters;
  int filter = 1;       // 1-based; the one shown first, and the one chosen
  std::string folder;   // where the dialog starts (empty: the current folder)
  std::string name;     // the proposed name; receives the chosen full path
  size_t max_path = 0;  // longest path accepted (0: any); a longer one is refused in the dialog
  // When set, the dialog shows only this folder and saves only into it:
  // no other folders, no way up, no places beside it; a name that leads
  // elsewhere, or to a link, is refused in the dialog.
  std::string confine_to;
  // Files and folders cannot be made, renamed or deleted from the dialog.
  bool read_only = false;
};

// Runs the dialog modally. True when the user chose a file.
bool file_dialog_save(SaveFileRequest& request);

// Splits a filter list text: pairs of description and pattern, each ending
// with a NUL, up to an empty description or the end.
std::vector<FileFilter> file_filters_from_text(const char* text, size_t length);

// Driving the dialog from tests as a user would. The hook is called once
// the dialog is on the screen and may answer it at once or later.
struct FileDialog;
void platform_set_file_dialog_hook(void (*hook)(FileDialog* dialog));
std::string file_dialog_title(FileDialog* dialog);
std::string file_dialog_folder(FileDialog* dialog);  // ends with "/"
std::vector<std::string> file_dialog_filters(FileDialog* dialog);
int file_dialog_filter(FileDialog* dialog);          // 1-based
bool file_dialog_read_only(FileDialog* dialog);
std::string file_dialog_name(FileDialog* dialog);    // the name in the name field
void file_dialog_set_name(FileDialog* dialog, const std::string& name);
void file_dialog_select_filter(FileDialog* dialog, int filter);
// Presses Save (with the questions a user would get) or Cancel.
void file_dialog_press_save(FileDialog* dialog);
void file_dialog_press_cancel(FileDialog* dialog);
bool file_dialog_open(FileDialog* dialog);  // still on the screen
// Goes to another folder as the folder list or a typed folder would.
void file_dialog_enter_folder(FileDialog* dialog, const std::string& folder);
// The places offered beside the folder list.
std::vector<std::string> file_dialog_places(FileDialog* dialog);
