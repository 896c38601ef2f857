/*
 * Small adapters bring functions of the shell, navigation and HTML code to the signatures the hook
 * tables want, adding null checks, range checks and reference counts on the way. wired_load_hooks
 * builds the load path's table as a value, starting from the defaults, so an entry not named there
 * keeps its default. wire_subsystems assigns that table, fills the others entry by entry and
 * registers the converters and window hooks. From then on lower code calls through a table and
 * lands in an adapter or directly in the real function.
 */
#include "shell/wiring.h"

#include "bookmarks/history.h"
#include "bookmarks/hotlist.h"
#include "ext/security_modules.h"
#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "ext/dde.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/forms.h"
#include "html/image_map.h"
#include "html/layout.h"
#include "html/plain_text.h"
#include "html/render.h"
#include "load/cache/disk_cache.h"
#include "load/file/file_load.h"
#include "load/mime_viewer.h"
#include "load/convert.h"
#include "load/protocol.h"
#include "media/image_cache.h"
#include "media/image_stream.h"
#include "nav/filetype_dialogs.h"
#include "nav/image_load.h"
#include "nav/load_manager.h"
#include "nav/page_images.h"
#include "net/connection.h"
#include "net/ftp.h"
#include "net/gopher.h"
#include "net/http.h"
#include "net/nntp.h"
#include "net/proxy_hooks.h"
#include "shell/document_window.h"
#include "shell/launch.h"
#include "shell/lockdown.h"
#include "shell/mail_dialog.h"
#include "shell/save_dialog.h"
#include "shell/viewer_window.h"
#include "shell/sound_window.h"

namespace {

// Relies on the opened window being the active one when open_document_window returns, as that call
// gives back only a number. A negative number becomes a null window.
BrowserWindow* dde_open_window(const char* url, int32_t transaction, bool reload, bool reload_images,
                               const char* post_data, const char* progress_service) {
  if (open_document_window(url, nullptr, transaction, reload, reload_images, post_data, progress_service) < 0)
    return nullptr;
  return active_window;
}

// A window another program opened on an address that failed goes again,
// from the loop (its load is still unwinding); the last window stays, as
// closing it would end the program.
void dde_close_window(BrowserWindow* w) {
  // Windows of other kinds add nothing to the count: one document among three entries gives 1, and
  // no close is posted. A null window or a frame already gone is left alone too.
  int documents = 0;
  for (BrowserWindow* d = window_list; d; d = d->next) documents += d->kind == WINDOW_KIND_DOCUMENT;
  if (w && window_alive(w->frame) && documents > 1) post_message(w->frame, MSG_CLOSE);
}

// The load path passes in its own table and gets the step functions put into it; entries not named
// here stay as they were.
void linked_protocols(BuiltinProtocols& table) {
  table.remote_login = remote_login_link;
  table.mailto = mailto_link;
  table.file = file_load_step;
  table.ftp = ftp_load_step;
  table.gopher = gopher_load_step;
  table.news = news_load_step;
  table.http = http_load_step;
  table.dcache = dcache_step;
}

int run_line(const std::string& command) { return run_command_line(command.c_str()); }

// Only a result of exactly 1 counts as launched; any other value, a negative one included, becomes
// false.
bool url_application(const std::string& address, BrowserWindow* owner) {
  return launch_registered_url_application(address.c_str(), owner) == 1;
}

// The kind is checked because a window's connection may belong to another protocol, and that one
// must stay open.
void close_kept_http(BrowserWindow* window) {
  if (window && window->connection && window->connection->kind == CONNECTION_HTTP) close_connection(window->connection);
}

int shared_save_dialog(Window owner, std::string& name, int filter_kind, const char* title) {
  return save_file_dialog(owner, nullptr, name, filter_kind, title);
}

// Returns the address of the slot, not a copy, so the caller can set the type as well as read it.
// The pointer must not be kept beyond the life of the window's load state.
Atom* window_forced_type(BrowserWindow* window) { return window ? &load_state(window)->forced_type : nullptr; }

// The post data is moved out of `load`, but the address and referer are passed as pointers into
// it, so `load` has to stay alive until navigate returns. An empty referer is passed as null.
void load_form_submission(BrowserWindow* window, FormLoad&& load) {
  navigate(window, load.url.c_str(),
           NavigateOptions{.is_post = load.is_post,
                           .reload = true,
                           .post_data = std::move(load.post_data),
                           .referer = load.referer.empty() ? nullptr : load.referer.c_str()});
}

// An empty string stands for no referer: a null window and a window without a get_template both
// give it, and load_form_submission treats it the same way.
std::string page_referer(BrowserWindow* window) {
  Request* get = window ? load_state(window)->get_template : nullptr;
  return get ? get->referer : std::string();
}

// Image maps: the builder's MAP and AREA, the elements' references, and
// the view's question which target lies under a point.
void* builder_map_open(HtmlSink* s, const char* name) {
  // The builder holds the map only as a void pointer. builder_map_area and builder_map_close cast
  // it back to MapBuilder without a check, so they may be given nothing but a pointer that came
  // from here.
  return open_map(name, s->document_address.c_str(), s->base_address.c_str());
}
void builder_map_area(HtmlSink*, void* map, const char* coords, const char* href, bool, const char* shape) {
  add_area(static_cast<MapBuilder*>(map), coords, href, shape);
}
void builder_map_close(HtmlSink*, void* map) { close_map(static_cast<MapBuilder*>(map)); }

// Counts one reference per call, so two elements naming the same map hold two. map_release, wired
// beside this function, is the other half of the pair. A null record is passed on uncounted.
MapRecord* element_map_reference(const char* address) {
  MapRecord* m = map_reference(address);
  if (m) ++m->references;
  return m;
}

// An empty string means no target. With five elements, index 4 passes the range test while 5 and
// -1 do not. The kind and the EF_USEMAP flag are tested before data.image is read, because the map
// in it has meaning only for picture elements that use one.
std::string view_map_target(BrowserWindow* w, int32_t element, int x, int y) {
  Document* d = w ? w->current_document : nullptr;
  if (!d || element < 0 || element >= d->count()) return {};
  const Element& e = d->elements[size_t(element)];
  if ((e.kind != EK_IMAGE && e.kind != EK_INPUT_IMAGE) || !(e.flags & EF_USEMAP)) return {};
  return map_target_at(e.data.image.map, x, y);
}

}  // namespace

LoadHooks wired_load_hooks() {
  LoadHooks h = load_hooks_defaults();
  h.proxy_kind = choose_proxy;
  h.launch_url_application = url_application;
  h.run_command_line = run_line;
  h.run_helper = run_helper_command;
  h.close_kept_http_connection = close_kept_http;
  h.save_file_dialog = shared_save_dialog;
  h.builtin_protocols = linked_protocols;
  h.disk_cache_has = cache_has;
  h.disk_cache_may_serve = cache_may_serve;
  h.html_presenter = html_converter;
  h.plain_text_presenter = plain_text_converter;
  h.image_presenter = present_image;
  h.raise_viewer_showing = show_existing_viewer;
  h.sound_presenter = present_sound;
  // The hook hands over a std::string while show_existing_sound takes a C string, so a lambda
  // stands between them.
  h.raise_sound_window_showing = [](const std::string& address) { return show_existing_sound(address.c_str()); };
  h.forced_type_slot = window_forced_type;
  h.unhandled_dialog_open = unhandled_dialog_open;
  h.unhandled_dialog_destroy = unhandled_dialog_destroy;
  // Both conditions are asked on each call, not once at wiring time, so the answer follows the
  // state at that moment.
  h.helpers_configurable = [] { return exit_allowed() && !is_system_shell(); };
  h.find_resized_image = page_has_resized_image;
  h.inline_image_step = inline_images_step;
  h.mark_images_reload = mark_document_images_reload;
  h.show_form_controls = show_form_controls;
  h.global_history_add = history_add;
  h.dde_url_echo = dde_url_echo;
  h.dde_transaction_result = dde_transaction_result;
  h.dde_head_reply = dde_head_reply;
  h.dde_viewer_registered = dde_viewer_registered;
  h.dde_service_answers = dde_service_answers;
  h.dde_view_doc_file = dde_view_doc_file;
  h.dde_ask_viewer = dde_ask_viewer;
  h.dde_drop_question = dde_drop_question;
  return h;
}

void wire_subsystems() {
  // Without the flag a second call would repeat the register_ calls and overwrite table entries a
  // test had replaced. It is a plain bool set without a lock, so the first call must not run on
  // two threads at once.
  static bool wired = false;
  if (wired) return;
  wired = true;

  // The program interface.
  dde_hooks.open_window = dde_open_window;
  dde_hooks.close_window = dde_close_window;
  dde_hooks.save_path_allowed = save_path_allowed;
  progress_reporter.begin = dde_progress_begin;
  progress_reporter.end = dde_progress_end;
  progress_reporter.report = dde_progress_report;
  register_window_hooks(nullptr, dde_window_freed);

  // Settings: the MIME table keeps its own sections of the file.
  prefs_hooks.defaults_set = mime_table_init;
  prefs_hooks.loaded = mime_table_load_prefs;

  // The load path.
  load_hooks = wired_load_hooks();
  security_hooks.module_count = security_module_count;
  security_hooks.module_at = security_module_at;
  security_hooks.call = security_module_call;
  security_hooks.name = security_module_name;
  register_window_hooks(nullptr, net_window_freed);

  // History and hotlist files are read through the HTML parser.
  register_standard_converter(TYPE_HTML, FORMAT_GLOBAL_HISTORY, history_converter);
  // One source type is registered under several target formats: the format asked for, not the
  // content of the file, decides whether HTML goes into the history, the hotlist or an image map.
  register_standard_converter(TYPE_HTML, FORMAT_HOTLIST, hotlist_converter);
  // Maps in other documents too.
  register_standard_converter(TYPE_HTML, FORMAT_MAP, html_to_map_converter);

  // Sound windows go with the other top-level windows.
  register_enable_hook(enable_sound_windows);

  // Pictures.
  register_image_converters();
  media_hooks.rows_arrived = image_redraw_new_rows;

  // The document model, layout and drawing.
  html_hooks.layout_document = layout_document;
  html_hooks.layout_state_free = layout_state_release;
  html_hooks.scroll_to_element = view_scroll_to_element;
  // Request and release belong together: what one implementation hands out has to go back to the
  // same one, so replace both or neither.
  html_hooks.image_request = page_image_request;
  html_hooks.image_release = page_image_release;
  html_hooks.control_free = form_control_free;
  html_hooks.create_document = create_document;
  layout_hooks.image_size = page_image_size;
  layout_hooks.image_complete = page_image_complete;
  layout_hooks.control_size = form_control_size;
  layout_hooks.scroll_ranges = view_update_scroll_ranges;
  // The view's client area already leaves the scroll bar out.
  layout_hooks.scroll_bar_width = [] { return int32_t(0); };
  render_hooks.realize_palette = realize_browser_palette;

  // Image maps.
  builder_hooks.map_open = builder_map_open;
  builder_hooks.map_area = builder_map_area;
  builder_hooks.map_close = builder_map_close;
  html_hooks.map_reference = element_map_reference;
  html_hooks.map_release = map_release;
  view_hooks.map_target = view_map_target;

  // Forms.
  builder_hooks.form_control = form_control_made;
  builder_hooks.form_option = form_option_made;
  builder_hooks.form_select_end = form_select_ended;
  builder_hooks.form_textarea_end = form_textarea_ended;
  form_hooks.load = load_form_submission;
  form_hooks.scroll_view_to = scroll_view_to;
  form_hooks.window_referer = page_referer;

  // The view.
  view_hooks.draw_document = draw_document;
  view_hooks.form_command = form_command;
  view_hooks.place_controls = place_controls;
  view_hooks.submit_image_button = submit_image_button_at;
  view_hooks.image_loaded = page_element_image_loaded;
}
