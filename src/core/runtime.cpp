/*
 * Keeps the process-wide start-up state, the hidden window and the exit callbacks, and derives
 * class names and file paths from the program's name and folders.
 */
#include "core/runtime.h"

#include <vector>

StartupState startup;

namespace {
std::vector<void (*)()> exit_cleanup_list;  // the head is the back
Window hidden = NO_WINDOW;
}  // namespace

Window hidden_window() { return hidden; }
void set_hidden_window(Window window) { hidden = window; }

std::string class_name(const char* format) {
  std::string name = format;
  size_t at = name.find("%s");
  // Only the first "%s" is replaced: "%s_Frame" becomes "The Tarvo_Frame".
  if (at != std::string::npos) name.replace(at, 2, app_name);
  return name;
}

std::string config_file_path(const std::string& name) {
  if (name.find(':') == std::string::npos && name.find('/') == std::string::npos)
    return (startup.config_dir.empty() ? startup.exe_dir : startup.config_dir) + name;
  return name;
}

void register_exit_cleanup(void (*callback)()) { exit_cleanup_list.push_back(callback); }

void forget_exit_cleanups() { exit_cleanup_list.clear(); }

void run_exit_cleanups() {
  while (!exit_cleanup_list.empty()) {
    void (*callback)() = exit_cleanup_list.back();
    // Removed before it is called, so a callback may register another, which then runs next.
    exit_cleanup_list.pop_back();
    callback();
  }
}
