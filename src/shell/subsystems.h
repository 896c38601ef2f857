#pragma once
// The places where start-up, the hidden window and shutdown call into the
// rest of the program. Each part fills in the body of its own functions in
// subsystems.cpp; until then they do nothing (and report success).
#include <cstdint>
#include <string>

#include "platform/window.h"

struct BrowserWindow;

// Menu commands of the windows with menus, also taken by the hidden window.
constexpr int COMMAND_HISTORY = 23;
constexpr int COMMAND_HOTLIST = 24;

void subsystem_load_security_modules();
bool subsystem_dde_start();
bool subsystem_disk_cache_start();
void subsystem_network_start(bool network_wanted);
void subsystem_wait_table_clear();
void subsystem_socket_event(intptr_t a, intptr_t b);
void subsystem_lookup_done(intptr_t a, intptr_t b);
void subsystem_start_history_load(const std::string& path);
void subsystem_start_hotlist_load(const std::string& path);
void subsystem_images_start();  // image-decoding state, palette on 8-bit displays
void subsystem_temp_files_start();
void subsystem_forms_start();  // form controls' hooks into the view
void subsystem_system_colours_changed();
void subsystem_palette_changed();
void subsystem_dde_timer(uint32_t transaction);
// A menu command sent to the hidden window (History, Hotlist, the window
// list); false when it is not one.
bool subsystem_hidden_command(int command);

// Opens the first document window; the load result (negative on failure).
int subsystem_open_first_window(const std::string& start_document);
// Closes one document window as the frame's close does.
void subsystem_close_document_window(BrowserWindow* window);
// Brings a document window's frame to the front (another copy asked).
void subsystem_activate_first_window();

// request_exit's steps and the shutdown sequence, in their order.
void subsystem_dde_notify_app_close();
void subsystem_close_aux_windows();  // hotlist, history, viewers, sound windows
void subsystem_write_history();
void subsystem_destroy_viewers();
void subsystem_destroy_sound_windows();
void subsystem_dde_stop();
void subsystem_disk_cache_close();
void subsystem_free_protection_spaces();
void subsystem_unload_security_modules();
void subsystem_free_image_cache();
void subsystem_free_image_maps();
void subsystem_free_hotlist();
void subsystem_free_history();
void subsystem_free_font_cache();
void subsystem_free_image_state();
void subsystem_free_converters();
void subsystem_free_schemes();
void subsystem_free_palette();
void subsystem_delete_temp_files();
void subsystem_free_mime_table();
void subsystem_network_stop();

// Window procedures of the frame and the document view; none until the
// window code exists (the classes then use the default procedure).
WindowProc subsystem_frame_window_proc();
WindowProc subsystem_view_window_proc();
// The user-name prompt: true when the user gave a name (start_document is
// then the chosen document), false when cancelled.
bool subsystem_user_name_prompt(std::string& start_document, const std::string& extension);
// What happens after the prompt was cancelled (log-off when this program
// is the system shell).
void subsystem_user_name_cancelled();
// Loads an address into a document window (help pages).
void subsystem_navigate(BrowserWindow* window, const std::string& url);
