/*
 * Connects start-up, shutdown and the hidden window's messages with the parts of the program that
 * do the work. Most functions pass a single call on; others unpack message parameters, walk the
 * window list or turn a result into what the caller tests. The callers in startup.cpp set the
 * order, and functions with an empty body simply hold a place in it. Almost no state is kept here:
 * the parts own theirs, and the window list and `startup` are shared.
 */
#include "shell/subsystems.h"

#include "bookmarks/history.h"
#include "bookmarks/hotlist.h"
#include "bookmarks/list_window.h"
#include "html/font_cache.h"
#include "html/forms.h"
#include "html/image_map.h"
#include "nav/load_manager.h"
#include "load/cache/disk_cache.h"
#include "load/mime_viewer.h"
#include "load/temp_files.h"
#include "media/image_cache.h"
#include "media/palette.h"
#include "net/netio.h"
#include "core/browser_window.h"
#include "core/runtime.h"
#include "core/log.h"
#include "ext/dde.h"
#include "shell/document_window.h"
#include "shell/frame.h"
#include "ext/security_modules.h"
#include "shell/lockdown.h"
#include "shell/mail_dialog.h"
#include "shell/sound_window.h"
#include "shell/viewer_window.h"
#include "shell/window_management.h"
#include "shell/window_menu.h"
#include "platform/draw.h"
// Start-up and shutdown call these in a fixed order; each part fills in
// the bodies of its own functions.

void subsystem_load_security_modules() { load_security_modules(); }

// The result is true even when the interface fails, because register_window_classes takes false as
// a reason to give up the whole start.
bool subsystem_dde_start() {
  // Without a session bus the browser still browses; only other programs
  // cannot drive it.
  if (!dde_start()) log_event("dde", "the program interface is not available (no session bus or the name is taken)");
  return true;
}

bool subsystem_disk_cache_start() {
  cache_init();
  return true;
}

void subsystem_network_start(bool network_wanted) { network_start(network_wanted); }

void subsystem_wait_table_clear() { wait_table_clear(); }

// The message carries the socket in `a` and the event in `b`, which is narrowed to 32 bits;
// subsystem_lookup_done unpacks its pair the same way.
void subsystem_socket_event(intptr_t a, intptr_t b) { on_socket_event(SocketHandle(a), uint32_t(b)); }

void subsystem_lookup_done(intptr_t a, intptr_t b) { on_lookup_done(LookupHandle(a), uint32_t(b)); }

void subsystem_start_history_load(const std::string& path) { history_load(path); }

void subsystem_start_hotlist_load(const std::string& path) { hotlist_load(path); }

// init_runtime calls this before the first document window opens, so depth and palette are set by
// the time a page is drawn.
void subsystem_images_start() {
  set_display_depth(screen_colour_depth());
  create_browser_palette();
}

void subsystem_temp_files_start() {}

void subsystem_forms_start() {}

void subsystem_system_colours_changed() { refresh_image_colours(); }

void subsystem_palette_changed() {
  // Realising happens at every paint; a repaint of every view picks the
  // palette up again.
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->view_hwnd != NO_WINDOW) window_invalidate(w->view_hwnd);
  repaint_all_viewers();
}

void subsystem_dde_timer(uint32_t transaction) {}

// A negative result means no window was made; run_application then leaves without entering the
// message loop.
int subsystem_open_first_window(const std::string& start_document) {
  return open_document_window(start_document.c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
}

void subsystem_close_document_window(BrowserWindow* window) { close_document_window(window); }

// Brings up the first document window in the list whose frame still exists; a record whose frame
// is gone is passed over. A minimized frame is shown before it is activated.
void subsystem_activate_first_window() {
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && window_alive(w->frame)) {
      if (window_minimized(w->frame)) window_show(w->frame);
      window_activate(w->frame);
      return;
    }
  // A copy left without a window (its log-off was refused) would otherwise
  // keep every later start from showing anything: it opens its start
  // document again.
  if (!startup.exiting) open_document_window(startup.start_document.c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
}

// request_exit calls this first, while the document windows are still there.
void subsystem_dde_notify_app_close() { dde_notify_app_close(); }

void subsystem_close_aux_windows() {
  list_windows_close();
  // The handles are gathered before any is closed, because a viewer that closes may change the
  // table the enumeration walks. True starts that walk and false continues it.
  std::vector<Window> viewers;
  for (Window v = viewer_window_enum(true); v; v = viewer_window_enum(false)) viewers.push_back(v);
  for (Window v : viewers) send_message(v, MSG_CLOSE);
  mail_dialogs_close();
  close_all_sound_windows();
}

// Has to run before subsystem_free_history; request_exit sees to that, as shutdown_sequence
// follows only after the loop.
void subsystem_write_history() { history_save_on_exit(); }

void subsystem_destroy_viewers() { destroy_all_viewers(); }

// request_exit has already closed the sound windows in the ordinary way; this takes whatever is
// left, also when shutdown comes through stop_runtime.
void subsystem_destroy_sound_windows() { destroy_all_sound_windows(); }

void subsystem_dde_stop() { dde_stop(); }

void subsystem_disk_cache_close() { cache_shutdown(); }

void subsystem_free_protection_spaces() {}

void subsystem_unload_security_modules() { unload_security_modules(); }

void subsystem_free_image_cache() { image_cache_free_all(); }

void subsystem_free_image_maps() { map_table_free(); }

void subsystem_free_hotlist() { hotlist_free(); }

void subsystem_free_history() { history_free(); }

void subsystem_free_font_cache() { font_cache_free(); }

void subsystem_free_image_state() {}

void subsystem_free_converters() {}

void subsystem_free_schemes() {}

void subsystem_free_palette() { free_browser_palette(); }

void subsystem_delete_temp_files() { temp_files_delete_all(); }

void subsystem_free_mime_table() { mime_table_free(); }

void subsystem_network_stop() { network_stop(); }

WindowProc subsystem_frame_window_proc() { return frame_window_proc; }

WindowProc subsystem_view_window_proc() { return view_window_proc; }

// Only an answer of 1 counts as a name given. The address is extended in the caller's string.
bool subsystem_user_name_prompt(std::string& start_document, const std::string& extension) {
  return ask_user_name(start_document, extension) == 1;
}

// Logs the user off only where this program is the system shell; elsewhere a cancelled prompt just
// ends the run.
void subsystem_user_name_cancelled() {
  if (is_system_shell()) log_user_off();
}

void subsystem_navigate(BrowserWindow* window, const std::string& url) {
  if (window) navigate(window, url.c_str());
}

// False tells hidden_window_proc that the command was not taken, and it goes on to the default
// procedure.
bool subsystem_hidden_command(int command) { return run_window_list_command(hidden_window(), command); }
