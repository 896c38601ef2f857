#pragma once
// The process: single-instance check, preferences, command line, the
// hidden window, the message loop that drives the Tasks, and shutdown.
#include <string>

#include "core/runtime.h"
#include "platform/window.h"

struct BrowserWindow;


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
// The start document as it was before the user-name prompt extended it
// (the home page when start-up asked for no name).
std::string start_document_before_name();
// The address a document named on a command line stands for: a local path
// (absolute or relative to the current folder, blanks and all) becomes its
// file address, an Internet shortcut file the address it holds; anything
// else (a URL as typed) is left as it is.
std::string document_address(const std::string& document);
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
int run_message_loop();
void pump_tasks_while_idle();
// True when the user agrees (or nothing is running).
bool confirm_exit();
void request_exit();
void shutdown_sequence();
void open_help(BrowserWindow* window);
void close_help();
