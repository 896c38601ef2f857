#pragma once
// What the whole process shares: its names, its folders and flags from
// start-up, the hidden window that receives the network's messages, and
// the callbacks that run last at exit. Start-up (shell) fills it in; every
// layer may read it.
#include <cstddef>
#include <string>

#include "platform/window.h"

inline constexpr const char* app_name = "The Tarvo";
inline constexpr const char* app_short_name = "Tarvo";
inline constexpr const char* app_version = "2.1000";
inline constexpr const char* app_build_date = "Feb  2 1996";
inline constexpr const char* user_agent = "The Tarvo/2.1000 Win32 Brevin/6";

constexpr size_t START_DOCUMENT_SIZE = 1025;

struct StartupState {
  std::string exe_dir;  // ends with "/"
  std::string config_dir;  // ends with "/"; plays the system folder
  std::string start_document;
  bool exit_allowed = true;
  bool network_wanted = true;
  bool user_name_required = false;
  bool no_splash = false;
  bool xbm_dump = false;
  bool is_nt = true;
  int windows_major = 4;
  bool small_screen = false;
  int border_height = 1;
  Window current_dialog = NO_WINDOW;
  bool exiting = false;
  // The session itself is ending (a signal from the session manager): no
  // log-off is asked for, the program only leaves.
  bool session_ending = false;
};
extern StartupState startup;

Window hidden_window();
void set_hidden_window(Window window);
// The path of a preferences-named file: a name without ":" and "/" lives in
// the configuration folder.
std::string config_file_path(const std::string& name);
// The name of a class of this program ("%s_Frame" and so on).
std::string class_name(const char* format);
// Callbacks run last at exit, newest first.
void register_exit_cleanup(void (*callback)());
void run_exit_cleanups();
// Drops them unrun (a new run of the program in the same process).
void forget_exit_cleanups();
