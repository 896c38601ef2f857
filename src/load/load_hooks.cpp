#include "load/load_hooks.h"

#include "core/errors.h"
#include "load/protocol.h"
#include "platform/choose_file.h"
#include "resources/strings.h"

namespace {

uint32_t no_proxy(const std::string&) { return 0; }
void no_history(const std::string&, const std::string&, time_t) {}
bool no_cache_entry(const std::string&) { return false; }
bool no_cache_serve(Request*) { return false; }
bool no_url_application(const std::string&, BrowserWindow*) { return false; }

// Until the launcher of external programs is linked, nothing can be
// started; say so rather than pretend it worked.
int cannot_run(const std::string& command) {
  report_error(nullptr, TXT_EXEC_FAILED, "-1", command.c_str());
  return -1;
}

bool no_viewer(const std::string&) { return false; }
void no_image_reload(Document*, bool, bool) {}
bool no_resized_image(Document*) { return false; }
void no_form_controls(Document*, BrowserWindow*, bool) {}
void no_url_echo(BrowserWindow*, const std::string&) {}
void no_transaction_result(BrowserWindow*, int32_t, int) {}
void no_head_reply(BrowserWindow*, const std::string&) {}
bool no_dde_viewer(const char*) { return false; }
bool no_doc_cache_viewer(const std::string&, int32_t) { return false; }
std::string no_query_viewer(const std::string&, const std::string&) { return {}; }
bool no_take_document(const char*) { return false; }
void no_view_doc_file(const char*, const std::string&, const std::string&, const char*, int32_t) {}

// A plain chooser with the "All Files" filter stands in for the shared
// save-file dialog until that is linked.
int plain_save_dialog(Window owner, std::string& name, int filter_kind, const char* title) {
  ChooseFileRequest request;
  request.owner = owner;
  request.title = title ? title : "";
  request.filters.push_back("All Files (*)");
  request.name = name;
  request.save = true;
  if (!choose_file(request)) return -1;
  name = request.name;
  return request.filter;
}

void linked_protocols(BuiltinProtocols& table) {
  (void)table;
}

}  // namespace

LoadHooks load_hooks_defaults() {
  LoadHooks h{};
  h.proxy_kind = no_proxy;
  h.global_history_add = no_history;
  h.disk_cache_has = no_cache_entry;
  h.disk_cache_may_serve = no_cache_serve;
  h.launch_url_application = no_url_application;
  h.run_command_line = cannot_run;
  h.raise_viewer_showing = no_viewer;
  h.raise_sound_window_showing = no_viewer;
  h.mark_images_reload = no_image_reload;
  h.find_resized_image = no_resized_image;
  h.show_form_controls = no_form_controls;
  h.inline_image_step = nullptr;
  h.dde_url_echo = no_url_echo;
  h.dde_transaction_result = no_transaction_result;
  h.dde_head_reply = no_head_reply;
  h.dde_viewer_registered = no_dde_viewer;
  h.dde_service_answers = no_dde_viewer;
  h.dde_view_doc_cache = no_doc_cache_viewer;
  h.dde_query_viewer = no_query_viewer;
  h.dde_take_document = no_take_document;
  h.dde_view_doc_file = no_view_doc_file;
  h.save_file_dialog = plain_save_dialog;
  h.builtin_protocols = linked_protocols;
  return h;
}

LoadHooks load_hooks = load_hooks_defaults();
