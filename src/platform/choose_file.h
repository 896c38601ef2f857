#pragma once
// The toolkit's file choosers, for saving a document and for picking a
// helper program. Filters are "Description (*.ext)" texts; the pattern in
// the parentheses is what the chooser filters by.
#include <string>
#include <vector>

#include "platform/window.h"

struct ChooseFileRequest {
  Window owner = NO_WINDOW;
  std::string title;
  std::vector<std::string> filters;
  int filter = 1;          // 1-based; receives the chosen one
  std::string folder;      // where to start; receives the folder of the choice
  std::string name;        // proposed name; receives the full path
  bool must_exist = false; // open: only existing files
  bool save = true;        // false: an open dialog
};

// Runs the dialog modally; true when the user chose a file.
bool choose_file(ChooseFileRequest& request);

// Tests answer the choosers instead of a user: the function gets the
// request and returns what the user would have done.
void platform_set_choose_file_answer(bool (*answer)(ChooseFileRequest& request));
