/*
 * Supplies the starting values of load_hooks, the table of functions through which loading code
 * reaches the rest of the program. Some entries do real work through thin adapters: proxy choice,
 * command lines, registered URL applications, the save dialog, the built-in protocols and closing
 * a kept connection. The others do nothing or answer "no", so a caller can use them without a null
 * test. The table is a writable global, so single entries can be replaced while the program runs.
 */
#include "nav/load_hooks.h"

#include <vector>

#include "core/errors.h"
#include "load/file/file_load.h"
#include "net/http.h"
#include "net/netio.h"
#include "net/proxy_hooks.h"
#include "core/url.h"
#include "core/browser_window.h"
#include "shell/launch.h"
#include "shell/save_dialog.h"
#include "load/protocol.h"
#include "resources/strings.h"

namespace {

uint32_t proxy_for(const std::string& address) { return choose_proxy(address); }
void no_history(const std::string&, const std::string&, time_t) {}
bool no_cache_entry(const std::string&) { return false; }
bool no_cache_serve(Request*) { return false; }

int run_line(const std::string& command) { return run_command_line(command.c_str()); }

// Counts the "%s" places so that the path is passed once for each. Skipping the character after a
// '%' keeps "%%s" from counting: "view %s %%s" has one place, so the template gets one path. With
// no place the command runs as written and the path is not used.
int run_helper_on(const std::string& command, const std::string& path) {
  int places = 0;
  for (size_t i = 0; i + 1 < command.size(); ++i) {
    if (command[i] != '%') continue;
    if (command[i + 1] == 's') ++places;
    ++i;
  }
  if (places == 0) return run_command_line(command.c_str());
  return run_command_template(command.c_str(), std::vector<std::string>(size_t(places), path), 0);
}

bool url_application(const std::string& address, BrowserWindow* owner) {
  return launch_registered_url_application(address.c_str(), owner) == 1;
}

bool no_viewer(const std::string&) { return false; }
void no_image_reload(Document*, bool, bool) {}
bool no_resized_image(Document*) { return false; }
void no_form_controls(Document*, BrowserWindow*, bool) {}
// Closes the window's connection only when it is an HTTP one; a connection of another kind, or
// none, is left as it is.
void close_kept_http(BrowserWindow* window) {
  if (window && window->connection && window->connection->kind == CONNECTION_HTTP) close_connection(window->connection);
}
void no_url_echo(BrowserWindow*, const std::string&) {}
void no_transaction_result(BrowserWindow*, int32_t, int) {}
void no_head_reply(BrowserWindow*, const std::string&) {}
bool no_dde_viewer(const char*) { return false; }
bool no_doc_cache_viewer(const std::string&, int32_t) { return false; }
std::string no_query_viewer(const std::string&, const std::string&) { return {}; }
bool no_take_document(const char*) { return false; }
void no_view_doc_file(const char*, const std::string&, const std::string&, const char*, int32_t) {}

int shared_save_dialog(Window owner, std::string& name, int filter_kind, const char* title) {
  return save_file_dialog(owner, nullptr, name, filter_kind, title);
}

void linked_protocols(BuiltinProtocols& table) {
  table.remote_login = remote_login_link;
  table.file = file_load_step;
  table.http = http_load_step;
}

}  // namespace

LoadHooks load_hooks_defaults() {
  LoadHooks h{};
  h.proxy_kind = proxy_for;
  h.global_history_add = no_history;
  h.disk_cache_has = no_cache_entry;
  h.disk_cache_may_serve = no_cache_serve;
  h.launch_url_application = url_application;
  h.run_command_line = run_line;
  h.run_helper = run_helper_on;
  h.raise_viewer_showing = no_viewer;
  h.raise_sound_window_showing = no_viewer;
  h.mark_images_reload = no_image_reload;
  h.find_resized_image = no_resized_image;
  h.show_form_controls = no_form_controls;
  // Unlike the other entries this one starts null, so its users must test it before they start or
  // push a Task step with it.
  h.inline_image_step = nullptr;
  h.close_kept_http_connection = close_kept_http;
  h.dde_url_echo = no_url_echo;
  h.dde_transaction_result = no_transaction_result;
  h.dde_head_reply = no_head_reply;
  h.dde_viewer_registered = no_dde_viewer;
  h.dde_service_answers = no_dde_viewer;
  h.dde_view_doc_cache = no_doc_cache_viewer;
  h.dde_query_viewer = no_query_viewer;
  h.dde_take_document = no_take_document;
  h.dde_view_doc_file = no_view_doc_file;
  h.save_file_dialog = shared_save_dialog;
  h.builtin_protocols = linked_protocols;
  return h;
}

LoadHooks load_hooks = load_hooks_defaults();
