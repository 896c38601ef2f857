#include "shell/viewer_window.h"

#include "core/keyed_table.h"
#include "shell/window_management.h"

namespace {

KeyedTable* viewer_table = nullptr;
int enum_position = 0;

}  // namespace

Stream* present_image(BrowserWindow*, Request*, void*, Atom, Atom, Stream*) { return nullptr; }

bool show_existing_viewer(const std::string&) { return false; }

Window viewer_window_enum(bool restart) {
  if (!viewer_table) return NO_WINDOW;
  if (restart) enum_position = 0;
  (void)enum_position;
  return NO_WINDOW;
}

bool is_viewer_window(Window) { return false; }

void destroy_all_viewers() {}

void repaint_all_viewers() {}
