/*
 * Answers requests that other programs send over the DDE bus: opening addresses, showing files,
 * reporting progress, and registering as handlers of schemes, types and events. dde_request finds
 * the verb for a topic, prepares the argument text and lets the verb fill the reply; a false
 * return refuses the request. Work that finishes later gets a transaction number, which links a
 * registration (whom to tell), a route (a request passed on to another program) and a window. For
 * a registered scheme the protocol entry is pointed at forward_load_step, so ordinary loads reach
 * the other program too. dde_start must own the service name before anything arrives, and dde_stop
 * undoes the protocol changes before it clears the shared lists.
 */
#include "ext/dde.h"

#include <cstring>
#include <map>
#include <memory>

#include "core/browser_window.h"
#include "core/messages.h"
#include "core/runtime.h"
#include "core/url.h"
#include "ext/dde_args.h"
#include "ext/dde_state.h"
#include "core/errors.h"
#include "core/strings.h"
#include "load/load_hooks.h"
#include "load/mime_viewer.h"
#include "load/request.h"
#include "load/temp_files.h"
#include "platform/files.h"
#include "html/document.h"
#include "load/protocol.h"
#include "nav/load_manager.h"
#include "platform/dde_bus.h"
#include "platform/window.h"

// The entries start out null; the verbs test each one before calling it and refuse the request
// when it is not set.
DdeHooks dde_hooks{};

namespace {

// Starts at 1 because 0 stands for "no transaction" in registrations and windows.
int32_t next_transaction = 1;
int32_t next_protocol_id = 1;

using Verb = bool (*)(const std::string& item, std::string& reply);

// Names are cut the same way when they are stored and when they are looked up; a lookup with the
// uncut name would miss a long one.
std::string capped(const std::string& s, size_t limit) { return s.size() > limit ? s.substr(0, limit) : s; }

std::string scheme_of(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

// Asks for window -1 first and otherwise settles for the first document window in the list. Null
// when there is none.
BrowserWindow* front_window() {
  if (BrowserWindow* w = dde_document_window(-1)) return w;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT) return w;
  return nullptr;
}

// New records go to the front, so a search from the front meets the newest first. The caller fills
// in the fields that only its topic uses, such as scheme, mime_type or window_id, through the
// returned reference.
DdeRegistration& add_registration(const std::string& service, const char* topic, int32_t transaction) {
  dde_registrations.emplace_front();
  DdeRegistration& r = dde_registrations.front();
  r.service = capped(service, DDE_SERVICE_MAX);
  r.topic = capped(topic, DDE_REGISTRATION_TOPIC_MAX);
  r.transaction = transaction;
  return r;
}

// A window_id of 0 finds registrations that are not tied to a window; since the field must match
// exactly, one service can hold a separate record for each window.
DdeRegistration* find_registration(const char* topic, const std::string& service, int32_t window_id = 0) {
  std::string name = capped(service, DDE_SERVICE_MAX);
  for (DdeRegistration& r : dde_registrations)
    if (r.topic == topic && r.service == name && r.window_id == window_id) return &r;
  return nullptr;
}

// Finds the program that handles a scheme. The scheme must not be empty, so a request with no
// scheme never matches.
DdeRegistration* protocol_registration(const std::string& scheme) {
  for (DdeRegistration& r : dde_registrations)
    if (r.topic == "WWW_OpenURL" && !r.scheme.empty() && str_equal_nocase(r.scheme, scheme)) return &r;
  return nullptr;
}

// Compares interned atoms, which is exact, so callers pass the type in lower case, the form in
// which it was registered.
DdeRegistration* viewer_registration(const char* type) {
  Atom atom = intern_atom(type);
  for (DdeRegistration& r : dde_registrations)
    if (r.topic == "WWW_ViewDocFile" && r.mime_type == atom) return &r;
  return nullptr;
}

std::string tx(int64_t n) { return std::to_string(n); }

// The arguments of a forwarded WWW_OpenURL.
std::string open_url_item(const std::string& url, const std::string& file, int64_t window, int64_t flags,
                          const std::string& form, const std::string& type, bool wants_result) {
  // The order has to match the "ssnnssss" that www_open_url reads. The last two fields name us as
  // receiver of progress and, if wanted, of the result, so the handler's messages come back to the
  // verbs in this program.
  return dde_quote(url) + "," + dde_quote(file) + "," + tx(window) + "," + tx(flags) + "," + dde_quote(form) + "," +
         dde_quote(type) + "," + dde_quote(DDE_SERVICE) + "," + dde_quote(wants_result ? DDE_SERVICE : "");
}

// A load of a scheme a program registered for: the program gets it, the
// Task waits for its answer without holding the loop.
struct ForwardAnswer {
  bool done = false;
  bool accepted = false;
};
struct ForwardWork : LoadFrame::Work {
  // Shared with the reply callback, because the answer may come after an aborted Task has released
  // this block.
  std::shared_ptr<ForwardAnswer> answer = std::make_shared<ForwardAnswer>();
};
constexpr int32_t FORWARD_WAIT = 1;

// Runs as a step of a load: the first call sends the address to the registered program and blocks
// the Task, and a later call turns the answer into LOAD_DONE or LOAD_FAILED. Nothing is fetched
// here; the other program does that.
int32_t forward_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  Request* r = frame->request;
  if (state == STEP_ABORT) return STEP_DONE;
  if (state == STEP_START) {
    std::string url = r && r->target ? r->target->address : std::string();
    DdeRegistration* reg = protocol_registration(scheme_of(url));
    // The program may have withdrawn its registration after the load was set up, so the lookup can
    // fail and the load ends as failed.
    if (!reg) {
      if (frame->result) *frame->result = LOAD_FAILED;
      return STEP_DONE;
    }
    auto* work = new ForwardWork;
    frame->work = work;
    std::string type = r->post_data.empty() ? "" : "application/x-www-form-urlencoded";
    Task* task = task_current();
    std::shared_ptr<ForwardAnswer> answer = work->answer;
    dde_send(reg->service, "WWW_OpenURL", DDE_CALL_REQUEST,
             open_url_item(url, "", window ? window->window_serial : 0, 0, r->post_data, type, true), {},
             [answer, task](bool ok, const std::string& reply) {
               answer->done = true;
               answer->accepted = ok && dde_reply_int(reply) != 0;
               // The Task may be gone by the time the answer arrives, so the pointer is checked
               // against the engine before use.
               if (task_exists(task)) task_unblock(task);
             });
    if (task) task_block(task);
    return FORWARD_WAIT;
  }
  auto* work = static_cast<ForwardWork*>(frame->work);
  // The Task can also be woken by something other than the answer; it then goes back to waiting.
  if (!work || !work->answer->done) {
    if (Task* task = task_current()) task_block(task);
    return FORWARD_WAIT;
  }
  if (frame->result) *frame->result = work->answer->accepted ? LOAD_DONE : LOAD_FAILED;
  return STEP_DONE;
}

// An embedded NUL is refused because the path is later passed on as a C string, which would name a
// different, shorter file.
bool absolute_plain_path(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

// Picks one of four ways: pass the request to a registered handler, load into a file, open a new
// window (id 0), or use an existing one. Each way that fails after the transaction was made drops
// it again, so no record is left for a load that never began.
bool www_open_url(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "ssnnssss");
  if (!v) return false;
  const std::string& url = v->strings[0];
  const std::string& file = v->strings[1];
  int64_t id = v->numbers[0];
  int64_t flags = v->numbers[1];
  const std::string& form = v->strings[2];
  const std::string& type = v->strings[3];
  std::string progress = capped(v->strings[4], DDE_PROGRESS_SERVICE_MAX);
  const std::string& result = v->strings[5];
  int32_t transaction = dde_new_transaction();
  int32_t answer = DDE_REPLY_NO_RESULT;
  std::string scheme = scheme_of(url);
  ProtocolEntry* entry = scheme.empty() ? nullptr : find_protocol_by_scheme(scheme);
  if (!entry) {
    reply = dde_int_reply(DDE_REPLY_NO_SCHEME);
    return true;
  }
  DdeRegistration& reg = add_registration(result, "WWW_OpenURLResult", transaction);
  // The route carries the client's progress service and, when the request is passed on, the
  // handler's number; without either service named there is nobody to route to yet.
  if (!progress.empty() || !result.empty()) {
    dde_routes.push_front(DdeProgressRoute{transaction, 0, {}, progress});
  }
  if (DdeRegistration* handler = protocol_registration(scheme)) {
    // The handler's name needs a route to be stored in, even if the client named no service and
    // none was made above.
    if (!dde_route_of(transaction)) dde_routes.push_front(DdeProgressRoute{transaction, 0, {}, progress});
    dde_route_of(transaction)->handler_service = handler->service;
    dde_send(handler->service, "WWW_OpenURL", DDE_CALL_REQUEST,
             open_url_item(url, file, id, flags, form, type, !result.empty()), {},
             [transaction](bool ok, const std::string& r) {
               // Only the number is captured, not the route, because the transaction may have been
               // dropped before the handler replies. The handler's own number is kept so that its
               // later messages can be matched to this request.
               if (DdeProgressRoute* route = dde_route_of(transaction))
                 route->handler_transaction = ok ? dde_reply_int(r) : 0;
             });
    // With no result service nobody waits for the outcome, so the records go at once and the reply
    // says that no result will follow.
    if (result.empty()) dde_drop_transaction(transaction);
    else answer = transaction;
    reply = dde_int_reply(answer);
    return true;
  }
  NavigateOptions options;
  // Bit 1 asks for a reload, bit 2 for a reload of the images, and bit 4, tested further down,
  // keeps the window from being brought to the front.
  options.reload = flags & 1;
  options.reload_images = flags & 2;
  options.is_post = !form.empty();
  options.post_data = form;
  if (!file.empty()) {
    // Another program names the file: it gets what the save dialog would
    // allow, never the program's own folders or a hidden name.
    if (!absolute_plain_path(file) || !dde_hooks.save_path_allowed || !dde_hooks.save_path_allowed(file)) {
      dde_drop_transaction(transaction);
      return false;
    }
    // The download gets a context of its own rather than a document window; the transaction number
    // in it ties the outcome to the registration made above.
    BrowserWindow* context = browser_window_new(WINDOW_KIND_CONTEXT);
    context->dde_transaction = transaction;
    context->progress_service = progress;
    download_url(context, url.c_str(), nullptr, file.c_str());
  } else if (id == 0) {
    reg.close_on_failure = true;
    if (!dde_hooks.open_window ||
        !dde_hooks.open_window(url.c_str(), transaction, options.reload, options.reload_images,
                               form.empty() ? nullptr : form.c_str(), progress.c_str())) {
      dde_drop_transaction(transaction);
      return false;
    }
  } else {
    BrowserWindow* w = dde_document_window(id);
    if (!w) {
      dde_drop_transaction(transaction);
      // An unknown window number is answered with 0, while -1 with no window to use refuses the
      // request altogether.
      if (id == -1) return false;
      reply = dde_int_reply(0);
      return true;
    }
    if (!(flags & 4)) window_activate(w->frame);
    // A load still running there ends under its own transaction, not ours.
    task_cancel_window(w);
    w->dde_transaction = transaction;
    w->dde_error = 0;
    w->progress_service = progress;
    navigate(w, url.c_str(), options);
    if (id != -1) answer = transaction;
  }
  // A client that named a result service needs the number to recognise the result. Without one,
  // the number is returned only when an explicit existing window was addressed; otherwise the
  // reply stays DDE_REPLY_NO_RESULT.
  if (!result.empty()) answer = transaction;
  reply = dde_int_reply(answer);
  return true;
}

// A handler reports the end of a request we passed on. Its number is replaced by ours before the
// result goes to the client: with handler number 7 for our 12, "7,3" is passed on as "12,3". An
// unknown number is accepted with an empty reply and has no effect.
bool www_open_url_result(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "Nn");
  if (!v) return false;
  reply.clear();
  DdeProgressRoute* route = dde_route_of_handler(int32_t(v->numbers[0]));
  if (!route) return true;
  int32_t transaction = route->transaction;
  if (DdeRegistration* reg = dde_registration_of_transaction(transaction); reg && !reg->service.empty()) {
    std::string passed = tx(transaction) + "," + tx(int32_t(v->numbers[1]));
    dde_send(reg->service, reg->topic, DDE_CALL_POKE, passed);
  }
  // Comes after the send, which still reads the service and topic from the registration.
  dde_drop_transaction(transaction);
  return true;
}

// Shows a local file as if it had the given type and address. Type, path and window are all
// checked before a transaction is made, so the refusals up to that point have nothing to undo.
bool www_show_file(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "ssnss");
  if (!v) return false;
  const std::string& path = v->strings[0];
  const std::string& type = v->strings[1];
  int64_t id = v->numbers[0];
  const std::string& url = v->strings[2];
  const std::string& result = v->strings[3];
  if (!type.empty() && !find_viewer(str_lower_ascii(type).c_str())) {
    reply = dde_int_reply(-1);
    return true;
  }
  if (!absolute_plain_path(path)) return false;
  if (id != 0 && !dde_document_window(id)) return false;
  int32_t transaction = dde_new_transaction();
  add_registration(result, "WWW_ShowFileResult", transaction).show_url = url;
  std::string file_url = path_to_url(path);
  BrowserWindow* w = nullptr;
  if (id == 0) {
    w = dde_hooks.open_window ? dde_hooks.open_window(file_url.c_str(), transaction, false, false, nullptr, nullptr)
                              : nullptr;
    if (!w) {
      dde_drop_transaction(transaction);
      return false;
    }
    // Its first load starts before the type and address can be set:
    // it is replaced by the one below.
    w->dde_transaction = 0;
    // The transaction number is cleared before the cancel, so the end of this first load is not
    // counted as the end of ours.
    task_cancel_window(w);
  } else {
    w = dde_document_window(id);
    task_cancel_window(w);
  }
  w->dde_transaction = transaction;
  w->dde_error = !type.empty() && viewer_registration(str_lower_ascii(type).c_str()) ? -1 : 0;
  // Address and type have to be in place before navigate, since the load that starts there is the
  // one they are meant for.
  if (!url.empty()) w->url_override = url;
  if (!type.empty())
    if (Atom* forced = load_hooks.forced_type_slot(w)) *forced = intern_atom(str_lower_ascii(type).c_str());
  navigate(w, file_url.c_str());
  if (!type.empty()) w->last_content_type = str_lower_ascii(type);
  reply = dde_int_reply(result.empty() ? DDE_REPLY_NO_RESULT : transaction);
  return true;
}

bool www_get_http_head(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "Ss");
  if (!v) return false;
  const std::string& url = v->strings[0];
  const std::string& result = v->strings[1];
  // Plain "http" in any case is accepted; every other scheme, "https" included, gets
  // DDE_REPLY_NO_SCHEME.
  if (!str_equal_nocase(scheme_of(url), "http")) {
    reply = dde_int_reply(DDE_REPLY_NO_SCHEME);
    return true;
  }
  // Nobody would hear the answer: no request goes out.
  if (result.empty()) {
    reply = dde_int_reply(DDE_REPLY_NO_RESULT);
    return true;
  }
  int32_t transaction = dde_new_transaction();
  add_registration(result, "WWW_GetHTTPHeadResult", transaction);
  // The request runs without a document window, and the number stored in the context lets the
  // answer find the registration.
  BrowserWindow* context = browser_window_new(WINDOW_KIND_CONTEXT);
  context->dde_transaction = transaction;
  head_url(context, url.c_str());
  reply = dde_int_reply(transaction);
  return true;
}

bool www_activate(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "nn");
  if (!v) return false;
  BrowserWindow* w = dde_document_window(v->numbers[0]);
  if (w) {
    // A minimized window is shown first, then activated. With no matching window the reply is 0.
    if (window_minimized(w->frame)) window_show(w->frame);
    window_activate(w->frame);
  }
  reply = dde_int_reply(w ? w->window_serial : 0);
  return true;
}

// The reply is a row of four-byte numbers with the count in front: windows 5 and 9 give 2, 5, 9 in
// twelve bytes. The ids are collected separately because the count is known only after the walk.
bool www_list_windows(const std::string&, std::string& reply) {
  std::string ids;
  int32_t count = 0;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT) {
      ids += dde_int_reply(w->window_serial);
      ++count;
    }
  reply = dde_int_reply(count) + ids;
  return true;
}

bool www_get_window_info(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "N");
  if (!v) return false;
  BrowserWindow* w = dde_document_window(v->numbers[0]);
  if (!w) return false;
  // A window that has no document yet answers with two empty quoted strings instead of refusing.
  std::string url, title;
  if (w->current_document) {
    url = w->current_document->url;
    title = w->current_document->title;
  }
  reply = dde_string_reply(dde_quote(url) + "," + dde_quote(title));
  return true;
}

bool www_parse_anchor(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "ss");
  if (!v) return false;
  reply = dde_string_reply(dde_quote(url_parse(v->strings[1], v->strings[0], URL_ALL)));
  return true;
}

bool www_exit(const std::string&, std::string& reply) {
  // The question about running loads is a modal dialog: it must not hold
  // the caller's reply, so the exit starts from the loop after replying.
  post_message(hidden_window(), MSG_CLOSE);
  reply.clear();
  return true;
}

bool www_query_version(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "nns");
  if (!v) return false;
  int64_t major = v->numbers[0];
  if (!v->strings[0].empty()) {
    std::string service = capped(v->strings[0], DDE_SERVICE_MAX);
    // Removing the old entry first keeps one version per service, however often a client asks.
    dde_client_versions.remove_if([&](const DdeClientVersion& c) { return c.service == service; });
    dde_client_versions.push_front(DdeClientVersion{service, int32_t(major), int32_t(v->numbers[1])});
  }
  char head[48];
  // A client that sends a positive major number is told 1,0; one that sends 0 is told 0,9. A
  // negative number is echoed with 9 after it.
  if (major > 0)
    snprintf(head, sizeof head, "1,0,");
  else
    snprintf(head, sizeof head, "%d,9,", int(int32_t(major)));
  reply = dde_string_reply(head + dde_quote(user_agent));
  return true;
}

// The registrations that only name a service (URL echo, program close).
bool register_service(const char* topic, const std::string& item, std::string& reply, bool add) {
  auto v = dde_read_args(item, "S");
  if (!v || v->strings[0].empty()) return false;
  DdeRegistration* found = find_registration(topic, v->strings[0]);
  // Registering twice and withdrawing what was never registered are both refused, so a service has
  // at most one record for the topic.
  if (add == bool(found)) return false;
  if (add) add_registration(v->strings[0], topic, 0);
  else dde_registrations.remove_if([&](const DdeRegistration& r) { return &r == found; });
  reply = dde_int_reply(1);
  return true;
}

bool www_register_url_echo(const std::string& item, std::string& reply) {
  return register_service("WWW_URLEcho", item, reply, true);
}
bool www_unregister_url_echo(const std::string& item, std::string& reply) {
  return register_service("WWW_URLEcho", item, reply, false);
}
bool www_register_app_close(const std::string& item, std::string& reply) {
  return register_service("WWW_AppClose", item, reply, true);
}
bool www_unregister_app_close(const std::string& item, std::string& reply) {
  return register_service("WWW_AppClose", item, reply, false);
}

// Like register_service, but the record belongs to one window, so a service may register for
// several. The window has to exist for withdrawing as well.
bool window_close_registration(const std::string& item, std::string& reply, bool add) {
  auto v = dde_read_args(item, "SN");
  if (!v || v->strings[0].empty()) return false;
  BrowserWindow* w = dde_document_window(v->numbers[0]);
  if (!w) return false;
  DdeRegistration* found = find_registration("WWW_WindowClose", v->strings[0], w->window_serial);
  if (add == bool(found)) return false;
  // Stores the serial of the window that was found, not the number the client sent, and the reply
  // returns the same serial.
  if (add) add_registration(v->strings[0], "WWW_WindowClose", 0).window_id = w->window_serial;
  else dde_registrations.remove_if([&](const DdeRegistration& r) { return &r == found; });
  reply = dde_int_reply(w->window_serial);
  return true;
}
bool www_register_window_close(const std::string& item, std::string& reply) {
  return window_close_registration(item, reply, true);
}
bool www_unregister_window_close(const std::string& item, std::string& reply) {
  return window_close_registration(item, reply, false);
}

// Makes a program the handler of a scheme. One handler per scheme is allowed, and a second is
// refused until the first withdraws. An existing protocol entry is changed in place after a copy
// is saved; for a new scheme the registration owns the entry it adds.
bool www_register_protocol(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "SS");
  if (!v || v->strings[0].empty() || v->strings[1].empty()) return false;
  std::string scheme = str_lower_ascii(v->strings[1]);
  if (protocol_registration(scheme)) return false;
  DdeRegistration& reg = add_registration(v->strings[0], "WWW_OpenURL", 0);
  reg.scheme = scheme;
  if (ProtocolEntry* entry = find_protocol_by_scheme(scheme)) {
    reg.replaced = std::make_unique<ProtocolEntry>(*entry);
    reg.changed = entry;
    // Cleared so that the entry is left with the forwarding step as its load function.
    entry->load_now = nullptr;
    entry->load_step = forward_load_step;
  } else {
    reg.added = std::make_unique<ProtocolEntry>();
    reg.added->scheme = scheme;
    reg.added->load_step = forward_load_step;
    register_protocol(reg.added.get());
  }
  int32_t id = next_protocol_id;
  // Ids run from 1 to 32767 and start over, so the shifted value stays a positive 32-bit number: 1
  // gives 65536, and 32767 gives 0x7FFF0000.
  next_protocol_id = next_protocol_id >= 32767 ? 1 : next_protocol_id + 1;
  reply = dde_int_reply(int32_t(uint32_t(id) << 16));
  return true;
}

// Undoes www_register_protocol. Must run while the registration still exists, because that owns
// both the saved copy and the added entry, and the protocol table would be left with a pointer to
// freed memory.
void drop_protocol(DdeRegistration& reg) {
  if (reg.changed && reg.replaced) {
    reg.changed->load_now = reg.replaced->load_now;
    reg.changed->load_step = reg.replaced->load_step;
  }
  if (reg.added) unregister_protocol(reg.added.get());
}

bool www_unregister_protocol(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "SS");
  if (!v) return false;
  reply.clear();
  DdeRegistration* reg = protocol_registration(str_lower_ascii(v->strings[1]));
  // A program can withdraw only its own registration; for anyone else the call succeeds with an
  // empty reply and changes nothing.
  if (!reg || reg->service != capped(v->strings[0], DDE_SERVICE_MAX)) return true;
  drop_protocol(*reg);
  dde_registrations.remove_if([&](const DdeRegistration& r) { return &r == reg; });
  return true;
}

// Ties a content type to a service, again one per type. A known viewer keeps its settings and
// gains the service name; an unknown type gets a new viewer.
bool www_register_viewer(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "SSn");
  if (!v || v->strings[0].empty() || v->strings[1].empty()) return false;
  std::string type = str_lower_ascii(v->strings[1]);
  if (viewer_registration(type.c_str())) return false;
  std::string service = capped(v->strings[0], DDE_SERVICE_MAX);
  MimeViewer* viewer = find_viewer(type.c_str());
  if (viewer) {
    viewer->dde_service = service;
    viewer->active_service = service;
  } else {
    viewer = define_viewer(type.c_str(), type.c_str(), "", nullptr, nullptr, nullptr, service.c_str());
    if (!viewer) return false;
    // Marks a viewer that exists only through this registration, so www_unregister_viewer removes
    // it instead of just clearing the service names.
    viewer->from_dde = 1;
    viewer->active_service = service;
  }
  viewer->reserved = int32_t(v->numbers[0] | 16);
  add_registration(service, "WWW_ViewDocFile", 0).mime_type = intern_atom(type.c_str());
  reply = dde_int_reply(1);
  return true;
}

bool www_unregister_viewer(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "SS");
  if (!v) return false;
  reply.clear();
  std::string type = str_lower_ascii(v->strings[1]);
  DdeRegistration* reg = viewer_registration(type.c_str());
  if (!reg || reg->service != capped(v->strings[0], DDE_SERVICE_MAX)) return true;
  dde_registrations.remove_if([&](const DdeRegistration& r) { return &r == reg; });
  if (MimeViewer* viewer = find_viewer(type.c_str())) {
    // A viewer that was there before the registration stays and loses only the service.
    if (viewer->from_dde) {
      remove_viewer(type.c_str());
    } else {
      viewer->dde_service.clear();
      viewer->active_service.clear();
    }
  }
  return true;
}

// Has two ways: a request that was passed on is cancelled at its handler, one of our own by
// cancelling the Tasks of its window. The first replies 1 at once, before the handler has agreed;
// the second replies 1 only if a window was found.
bool www_cancel_transaction(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "N");
  if (!v) return false;
  int32_t transaction = int32_t(v->numbers[0]);
  if (DdeProgressRoute* route = dde_route_of(transaction); route && !route->handler_service.empty()) {
    // The handler's own answer would hold this reply for as long as it
    // takes: the cancel is handed on and the route goes when it agrees.
    dde_send(route->handler_service, "WWW_CancelTransaction", DDE_CALL_REQUEST, tx(route->handler_transaction),
             {}, [transaction](bool ok, const std::string& r) {
               if (ok && dde_reply_int(r) != 0)
                 dde_routes.remove_if([&](const DdeProgressRoute& p) { return p.transaction == transaction; });
             });
    reply = dde_int_reply(1);
    return true;
  }
  DdeRegistration* reg = dde_registration_of_transaction(transaction);
  BrowserWindow* w = reg ? dde_window_of_transaction(transaction) : nullptr;
  if (w) {
    // Set before the Tasks are cancelled, so the mark is already there when the load ends.
    reg->cancelled = true;
    task_cancel_window(w);
  }
  reply = dde_int_reply(w ? 1 : 0);
  return true;
}

// Progress verbs: a handler's progress for a forwarded request goes on to
// whoever asked; anyone else's shows in a window.
BrowserWindow* progress_window(int32_t transaction) {
  // A number that belongs to none of our windows falls back to the front window; the result is
  // null when no document window is open, and the callers test for that.
  BrowserWindow* w = dde_window_of_transaction(transaction);
  return w ? w : front_window();
}

// Translates the handler's number to the client's and sends the rest unchanged: with handler
// number 7 for our 12, "7,40" goes on as "12,40". Returns true for a known route even if the
// client named no progress service, so such progress does not appear in a window of ours.
bool pass_on(int32_t handler_transaction, const char* topic, DdeCall kind, const std::string& rest) {
  DdeProgressRoute* route = dde_route_of_handler(handler_transaction);
  if (!route) return false;
  if (!route->progress_service.empty())
    dde_send(route->progress_service, topic, kind, tx(route->transaction) + rest);
  return true;
}

bool www_begin_progress(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "Ns");
  if (!v) return false;
  int32_t t = int32_t(v->numbers[0]);
  reply = dde_int_reply(1);
  if (pass_on(t, "WWW_BeginProgress", DDE_CALL_POKE, "," + dde_quote(v->strings[0]))) return true;
  if (BrowserWindow* w = progress_window(t)) {
    progress_push(w, 3, v->strings[0].c_str());
    // Gives the bar a usable total until the program sends its own with WWW_SetProgressRange.
    progress_set_range(w, 0, 100, 100);
  }
  return true;
}

bool www_set_progress_range(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "Nn");
  if (!v) return false;
  int32_t t = int32_t(v->numbers[0]);
  reply = dde_int_reply(1);
  if (pass_on(t, "WWW_SetProgressRange", DDE_CALL_POKE, "," + tx(int32_t(v->numbers[1])))) return true;
  // A total of zero or less becomes 1, because www_making_progress divides by it.
  if (BrowserWindow* w = progress_window(t)) progress_set_range(w, 0, 100, int(v->numbers[1] > 0 ? v->numbers[1] : 1));
  return true;
}

bool www_making_progress(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "Nsn");
  if (!v) return false;
  int32_t t = int32_t(v->numbers[0]);
  reply = dde_int_reply(1);
  if (pass_on(t, "WWW_MakingProgress", DDE_CALL_REQUEST,
              "," + dde_quote(v->strings[0]) + "," + tx(int32_t(v->numbers[1]))))
    return true;
  BrowserWindow* w = progress_window(t);
  if (w && w->progress) {
    set_status_override(w, v->strings[0].c_str());
    int total = w->progress->range_total ? w->progress->range_total : 1;
    // Scales the position to the 0 to 100 range of the bar: 500 of 2000 gives 25. The product is
    // formed in 64 bits, since a large position times 100 would overflow 32.
    progress_advance(w, int(int64_t(int32_t(v->numbers[1])) * 100 / total));
  }
  return true;
}

bool www_end_progress(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "N");
  if (!v) return false;
  int32_t t = int32_t(v->numbers[0]);
  reply = dde_int_reply(1);
  if (pass_on(t, "WWW_EndProgress", DDE_CALL_POKE, "")) return true;
  // Without the test for progress, an end that has no matching begin would pop an entry that is
  // not there.
  if (BrowserWindow* w = progress_window(t); w && w->progress) {
    progress_pop(w);
    set_status_override(w, "");
  }
  return true;
}

bool www_register_done(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "N");
  if (!v) return false;
  dde_register_done(int32_t(v->numbers[0]));
  reply.clear();
  return true;
}

// Built on the first call and shared by dde_request and dde_topic_known, so a verb added here is
// both announced and answered. Topics match exactly, including case.
const std::map<std::string, Verb>& verbs() {
  static const std::map<std::string, Verb> table = {
      {"WWW_OpenURL", www_open_url},
      {"WWW_OpenURLResult", www_open_url_result},
      {"WWW_ShowFile", www_show_file},
      {"WWW_GetHTTPHead", www_get_http_head},
      {"WWW_Activate", www_activate},
      {"WWW_ListWindows", www_list_windows},
      {"WWW_GetWindowInfo", www_get_window_info},
      {"WWW_ParseAnchor", www_parse_anchor},
      {"WWW_Exit", www_exit},
      {"WWW_RegisterURLEcho", www_register_url_echo},
      {"WWW_UnRegisterURLEcho", www_unregister_url_echo},
      {"WWW_RegisterWindowClose", www_register_window_close},
      {"WWW_UnRegisterWindowClose", www_unregister_window_close},
      {"WWW_RegisterProtocol", www_register_protocol},
      {"WWW_UnRegisterProtocol", www_unregister_protocol},
      {"WWW_RegisterViewer", www_register_viewer},
      {"WWW_UnRegisterViewer", www_unregister_viewer},
      {"WWW_RegisterAppClose", www_register_app_close},
      {"WWW_UnRegisterAppClose", www_unregister_app_close},
      {"WWW_QueryVersion", www_query_version},
      {"WWW_CancelTransaction", www_cancel_transaction},
      {"WWW_BeginProgress", www_begin_progress},
      {"WWW_SetProgressRange", www_set_progress_range},
      {"WWW_MakingProgress", www_making_progress},
      {"WWW_EndProgress", www_end_progress},
      {"WWW_RegisterDone", www_register_done},
  };
  return table;
}

// An item of "^" and a file name: the arguments are in that file. Only a
// plain file of our own user in a temporary folder is read (and then
// removed); a client cannot make us read or delete anything else.
bool item_from_file(const std::string& path, std::string& args) {
  size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return false;
  std::string folder = path.substr(0, slash + 1), name = path.substr(slash + 1);
  if (name.empty() || name[0] == '.') return false;
  // The folder is compared as text with its closing slash, so "/tmp/../etc/x" is refused: its
  // folder part is "/tmp/../etc/", which equals none of the three.
  if (folder != temp_directory() && folder != platform_temp_dir() && folder != "/tmp/") return false;
  std::string text;
  if (!file_read_own_plain(path, text, DDE_ITEM_FILE_MAX)) return false;
  // Deleted as soon as it has been read, before the verb runs, so the file is gone even if the
  // arguments turn out to be unusable.
  file_delete(path);
  args.clear();
  // Line ends are dropped, so arguments spread over several lines are joined into one item.
  for (char c : text)
    if (c != '\r' && c != '\n') args += c;
  return true;
}

}  // namespace

// Writes the number as four bytes, lowest first, whatever the byte order of the machine: 65536
// becomes 0, 0, 1, 0. The conversion to unsigned gives -1 as four bytes of 0xFF.
std::string dde_int_reply(int32_t value) {
  uint32_t u = uint32_t(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((u >> (8 * i)) & 0xFF);
  return out;
}

std::string dde_string_reply(const std::string& text) { return text + '\0'; }

// Entry point for all requests. The item is cut to DDE_ITEM_MAX and at its first NUL before the
// '^' test, so that limit applies to the file name; the file's contents have a limit of their own.
// Unknown topics and unreadable files are refused without calling a verb.
bool dde_request(const std::string& topic, const std::string& item, std::string& reply) {
  auto it = verbs().find(capped(topic, DDE_TOPIC_MAX));
  if (it == verbs().end()) return false;
  std::string args = capped(item, DDE_ITEM_MAX);
  // A NUL ends the item as it ends a C string in the clients' world.
  if (size_t nul = args.find('\0'); nul != std::string::npos) args.resize(nul);
  if (!args.empty() && args[0] == '^' && !item_from_file(args.substr(1), args)) return false;
  reply.clear();
  return it->second(args, reply);
}

// A poke runs the same verb as a request; its arguments are in the item, the data part is not
// used, and the reply is thrown away.
void dde_poke(const std::string& topic, const std::string& item, const std::string&) {
  std::string ignored;
  dde_request(topic, item, ignored);
}

bool dde_topic_known(const std::string& topic) { return verbs().count(capped(topic, DDE_TOPIC_MAX)) != 0; }

int32_t dde_new_transaction() { return next_transaction++; }

bool dde_viewer_registered(const char* type) { return type && viewer_registration(str_lower_ascii(type).c_str()); }

bool dde_start() {
  DdeBusHandlers handlers{dde_request, dde_poke, dde_topic_known};
  // Without the service name no request can reach us, so watching other servers starts only once
  // it is ours.
  if (!dde_bus_own(DDE_SERVICE, handlers)) return false;
  dde_watch_servers(true);
  return true;
}

void dde_stop() {
  // What was said last (program close, window close) must leave with us.
  if (dde_bus_pending() > 0) dde_bus_flush(2000);
  dde_watch_servers(false);
  // Has to come before the lists are cleared: the registrations own the added protocol entries and
  // the saved load functions.
  for (DdeRegistration& r : dde_registrations)
    if (!r.scheme.empty()) drop_protocol(r);
  dde_registrations.clear();
  dde_routes.clear();
  dde_client_versions.clear();
  dde_bus_release();
}
