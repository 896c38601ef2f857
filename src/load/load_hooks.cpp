/*
 * Answers the load path's calls into other parts with functions that do nothing or report "no", so
 * a load can run with none of those parts present. load_hooks_defaults builds a table by value and
 * the global load_hooks starts out as one; whoever assigns a member afterwards redirects the
 * callers. Local files are still loaded, through file_load_step.
 */
#include "load/load_hooks.h"

#include <vector>

#include "core/browser_window.h"
#include "load/file/file_load.h"
#include "load/protocol.h"

namespace {

uint32_t direct(const std::string&) { return 0; }
void no_history(const std::string&, const std::string&, time_t) {}
bool no_cache_entry(const std::string&) { return false; }
bool no_cache_serve(Request*) { return false; }

// -1 reports that nothing was started, so a caller does not take the command as running.
int no_command(const std::string&) { return -1; }
int no_helper(const std::string&, const std::string&) { return -1; }
bool no_url_application(const std::string&, BrowserWindow*) { return false; }

bool no_viewer(const std::string&) { return false; }
void no_image_reload(Document*, bool, bool) {}
bool no_resized_image(Document*) { return false; }
void no_form_controls(Document*, BrowserWindow*, bool) {}
void no_kept_connection(BrowserWindow*) {}
void no_url_echo(BrowserWindow*, const std::string&) {}
void no_transaction_result(BrowserWindow*, int32_t, int) {}
void no_head_reply(BrowserWindow*, const std::string&) {}
bool no_dde_viewer(const char*) { return false; }
// Returns ticket 0, so `answered` is not called and the caller must not wait for it.
uint32_t no_viewer_question(int32_t, const char*, const std::string&, const char*, BrowserWindow*,
                            void (*)(void*, int32_t, const std::string&), void*) {
  return 0;
}
void no_question_drop(uint32_t) {}
void no_view_doc_file(const char*, const std::string&, const std::string&, const char*, int32_t) {}

// Looks like a cancelled dialog to the caller; the name passed in stays unchanged.
int no_save_dialog(Window, std::string&, int, const char*) { return -1; }

void local_protocols(BuiltinProtocols& table) { table.file = file_load_step; }
Atom* no_forced_type(BrowserWindow*) { return nullptr; }
// Null makes the load fail; `done` is not called.
UnhandledFileTypeDialog* no_unhandled_dialog(BrowserWindow*, Atom, int32_t, std::string*, void (*)(void*, int32_t),
                                             void*) {
  return nullptr;
}
void no_dialog_destroy(UnhandledFileTypeDialog*) {}

}  // namespace

LoadHooks load_hooks_defaults() {
  // The empty braces null every pointer first, so a hook added to the struct but not set below is
  // null, not garbage.
  LoadHooks h{};
  h.proxy_kind = direct;
  h.global_history_add = no_history;
  h.disk_cache_has = no_cache_entry;
  h.disk_cache_may_serve = no_cache_serve;
  h.launch_url_application = no_url_application;
  h.run_command_line = no_command;
  h.run_helper = no_helper;
  h.raise_viewer_showing = no_viewer;
  h.raise_sound_window_showing = no_viewer;
  h.mark_images_reload = no_image_reload;
  h.find_resized_image = no_resized_image;
  h.show_form_controls = no_form_controls;
  h.inline_image_step = nullptr;
  h.close_kept_http_connection = no_kept_connection;
  h.dde_url_echo = no_url_echo;
  h.dde_transaction_result = no_transaction_result;
  h.dde_head_reply = no_head_reply;
  h.dde_viewer_registered = no_dde_viewer;
  h.dde_service_answers = no_dde_viewer;
  h.dde_ask_viewer = no_viewer_question;
  h.dde_drop_question = no_question_drop;
  h.dde_view_doc_file = no_view_doc_file;
  h.save_file_dialog = no_save_dialog;
  h.builtin_protocols = local_protocols;
  // Null presenters leave `construct` unset, because define_viewer ignores a null one.
  h.html_presenter = nullptr;
  h.plain_text_presenter = nullptr;
  h.image_presenter = nullptr;
  h.sound_presenter = nullptr;
  h.forced_type_slot = no_forced_type;
  h.unhandled_dialog_open = no_unhandled_dialog;
  h.unhandled_dialog_destroy = no_dialog_destroy;
  h.helpers_configurable = [] { return true; };
  return h;
}

// Filled during static initialization, so static initializers in other source files must not rely
// on it.
LoadHooks load_hooks = load_hooks_defaults();
