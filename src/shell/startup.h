#pragma once
// The process: single-instance check, preferences, command line, the
// hidden window, the message loop that drives the Tasks, and shutdown.
#include <string>

#include "platform/window.h"

struct BrowserWindow;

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
};
extern StartupState startup;

// Returns the process exit code.
int run_application(int argc, char** argv);
// What tools need of start-up without a window: the folders, the
// preferences, the window classes and the hidden window with the network
// and the task engine. False when that cannot be made.
bool start_runtime(bool network_wanted);
// The shutdown sequence for what start_runtime made.
void stop_runtime();
// True when another copy owns the instance (it has been asked to come to
// the front); otherwise this copy now owns it. `on_activate` replaces what
// the owner does when a later copy asks (the window code brings a frame up).
bool find_running_instance(void (*on_activate)() = nullptr);
// Gives up the instance so another copy may start (tests, shutdown).
void release_instance();
// Command line walked token by token (flags, then the document).
void parse_command_line(const std::string& command_line);
// Skips the current token and the white space after it; null at the end.
const char* next_token(const char* p);
// Turns startup.start_document into a URL.
void resolve_start_document();
// The home-page preference as a URL.
std::string home_page_url();
// "file:///" + the path in URL form (":" becomes "|", "\" becomes "/",
// then escaped as a URL path with "|" kept).
std::string local_path_url(const std::string& path);
void show_splash();
void close_splash();
Window splash_window();
bool register_window_classes();
bool init_runtime();
Window hidden_window();
int run_message_loop();
void pump_tasks_while_idle();
// True when the user agrees (or nothing is running).
bool confirm_exit();
void request_exit();
void register_exit_cleanup(void (*callback)());
void shutdown_sequence();
void open_help(BrowserWindow* window);
void close_help();
// The path of a preferences-named file: a name without ":" and "/" lives in
// the configuration folder.
std::string config_file_path(const std::string& name);
// The name of a class of this program ("%s_Frame" and so on).
std::string class_name(const char* format);
