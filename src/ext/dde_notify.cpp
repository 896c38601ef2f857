// What the browser tells other programs: URL echo, window and program
// close, transaction results, HTTP heads and progress. Every call goes out
// without waiting, so a client that hangs or vanished costs the user
// nothing; its answer (or its silence) is handled when it comes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/runtime.h"
#include "core/task.h"
#include "ext/dde.h"
#include "ext/dde_args.h"
#include "ext/dde_state.h"
#include "html/document.h"
#include "load/load_hooks.h"
#include "load/temp_files.h"
#include "platform/files.h"
#include "platform/timer.h"

// Lists, so that the pointers the lookups below hand out stay valid while other entries come and
// go.
std::list<DdeRegistration> dde_registrations;
std::list<DdeProgressRoute> dde_routes;
std::list<DdeClientVersion> dde_client_versions;

namespace {

// Bus names, not service names; kept up to date by name_changed while dde_watch_servers is on.
std::set<std::string> known_servers;
int long_item_files = 0;

// Contexts without a window wait here until their last task is gone.
std::vector<BrowserWindow*> contexts_to_free;
constexpr uint32_t DDE_FREE_TIMER = 0x44444501;

void free_contexts(Window, uint32_t) {
  // Stopped first so that each start gives one run; it is started again below only while some
  // context still has tasks.
  timer_stop(hidden_window(), DDE_FREE_TIMER);
  std::vector<BrowserWindow*> waiting;
  for (BrowserWindow* w : contexts_to_free) {
    if (!browser_window_alive(w)) continue;
    // Tasks still refer to the window, so it stays on the list and is looked at again 50 ms later.
    if (task_count_window(w) > 0) {
      waiting.push_back(w);
      continue;
    }
    browser_window_free(w);
  }
  contexts_to_free = waiting;
  if (!contexts_to_free.empty()) timer_start(hidden_window(), DDE_FREE_TIMER, 50, free_contexts);
}

// The freeing is left to the timer because the notification that ends a transaction comes from
// code that may still be using the window.
void free_context_later(BrowserWindow* w) {
  contexts_to_free.push_back(w);
  timer_start(hidden_window(), DDE_FREE_TIMER, 0, free_contexts);
}

// 0 stands for a client that has told no version; dde_send then sends even long items inline.
int32_t major_of(const std::string& service) {
  for (const DdeClientVersion& v : dde_client_versions)
    if (v.service == service) return v.major;
  return 0;
}

// Writes the item to a new file and returns its path, or an empty string after 100 failed tries,
// in which case dde_send falls back to the item itself.
std::string long_item_file(const std::string& item) {
  std::string dir = temp_directory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    // The clock keeps two copies of the program apart; the exclusive
    // create keeps anything already there from being used.
    long long now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter keeps names apart within this process even when two calls read the same clock
    // value.
    snprintf(name, sizeof name, "A%llx_%d.dde", now, ++long_item_files);
    std::string path = dir + name;
    if (file_create_exclusive(path, item)) return path;
  }
  return {};
}

// The window's progress as last told to its progress service; at most one
// progress request is out at a time, the newest waiting behind it.
struct ProgressState {
  std::string text;
  // No real percentage, so a first report of 0 with an empty text still differs from the stored
  // state and is sent.
  int amount = -1;
  bool asking = false;
  bool waiting = false;
  std::string next_text;
  int next_amount = 0;
  // Lets a late reply be told apart from one that belongs to a newer progress on the same window.
  int32_t transaction = 0;
  std::string service;
};
std::map<BrowserWindow*, ProgressState> progress_states;

// Sends one progress request and records it as the last one told. The reply either stops the load,
// or releases the update that arrived in the meantime, which calls this function again.
void ask_progress(BrowserWindow* w, ProgressState& st, const std::string& text, int amount) {
  st.text = text;
  st.amount = amount;
  st.asking = true;
  char head[32];
  snprintf(head, sizeof head, "%ld,", long(st.transaction));
  std::string item = head + dde_quote(text) + "," + std::to_string(amount);
  int32_t transaction = st.transaction;
  dde_send(st.service, "WWW_MakingProgress", DDE_CALL_REQUEST, item, {},
           [w, transaction](bool ok, const std::string& reply) {
             // The state is looked up again by window, since the window may have been freed, or
             // its progress ended or restarted, before the reply came. A reply that no longer
             // matches is dropped.
             auto it = progress_states.find(w);
             if (it == progress_states.end() || !browser_window_alive(w) || it->second.transaction != transaction)
               return;
             ProgressState& st = it->second;
             st.asking = false;
             if (ok && dde_reply_int(reply) != 0) {
               // The client asked us to stop.
               char end[24];
               snprintf(end, sizeof end, "%ld", long(transaction));
               // Sent before the erase, because st refers to the map entry that the erase
               // destroys.
               dde_send(st.service, "WWW_EndProgress", DDE_CALL_POKE, end);
               // With the entry gone, a later dde_progress_end for this window finds nothing and
               // sends no second WWW_EndProgress.
               progress_states.erase(it);
               w->progress_service.clear();
               // Marked before the tasks are cancelled, so that a result reported because of the
               // cancel is already sent as a failure by dde_transaction_result.
               if (DdeRegistration* reg = dde_registration_of_transaction(transaction)) reg->cancelled = true;
               task_cancel_window(w);
               return;
             }
             if (st.waiting) {
               // Cleared before asking, as the next reply would otherwise send the same update
               // again.
               st.waiting = false;
               ask_progress(w, st, st.next_text, st.next_amount);
             }
           });
}

// Pokes "transaction,value" to the registered service and topic, for example "7,3" for transaction
// 7 and window 3; data is filled only for HTTP heads.
void send_result(const DdeRegistration& reg, int32_t value, const std::string& data = {}) {
  if (reg.service.empty()) return;
  char item[48];
  snprintf(item, sizeof item, "%ld,%ld", long(reg.transaction), long(value));
  dde_send(reg.service, reg.topic, DDE_CALL_POKE, item, data);
}

// The common end of a transaction: it removes the registration, so pointers to it must not be used
// afterwards, and resets the window's transaction and error. A context window has no further use
// then and is queued for freeing.
void end_transaction(BrowserWindow* w, int32_t transaction) {
  dde_drop_transaction(transaction);
  w->dde_transaction = 0;
  w->dde_error = 0;
  if (w->kind == WINDOW_KIND_CONTEXT) free_context_later(w);
}

void name_changed(const std::string& bus_name, bool present) {
  if (present) known_servers.insert(bus_name);
  else known_servers.erase(bus_name);
}

}  // namespace

// Transaction 0 means none and finds nothing, even if an entry carries 0. The pointer is good
// until that entry is removed.
DdeRegistration* dde_registration_of_transaction(int32_t transaction) {
  for (DdeRegistration& r : dde_registrations)
    if (r.transaction == transaction && transaction != 0) return &r;
  return nullptr;
}

// Removes both the registrations and the progress routes of the transaction, so pointers obtained
// from the lookups for it are dead after this.
void dde_drop_transaction(int32_t transaction) {
  dde_registrations.remove_if([&](const DdeRegistration& r) { return r.transaction == transaction; });
  dde_routes.remove_if([&](const DdeProgressRoute& r) { return r.transaction == transaction; });
}

DdeProgressRoute* dde_route_of(int32_t transaction) {
  for (DdeProgressRoute& r : dde_routes)
    if (r.transaction == transaction) return &r;
  return nullptr;
}

DdeProgressRoute* dde_route_of_handler(int32_t handler_transaction) {
  for (DdeProgressRoute& r : dde_routes)
    if (r.handler_transaction == handler_transaction && handler_transaction != 0) return &r;
  return nullptr;
}

// The set holds bus names, so the service name has to be converted before the lookup.
bool dde_server_known(const std::string& service) { return known_servers.count(dde_bus_name(service)) != 0; }

// Reads four bytes, lowest first: 05 00 00 00 is 5 and FB FF FF FF is -5. A reply of another
// length reads as 0, which ask_progress takes as "go on".
int32_t dde_reply_int(const std::string& reply) {
  if (reply.size() != 4) return 0;
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | uint8_t(reply[size_t(i)]);
  return int32_t(u);
}

// The way out for the notifications and questions here. An item longer than DDE_LONG_ITEM goes
// into a file, with "^" and the path sent in its place, but only to a client that has told its
// version. The file is deleted when the call finishes, answered or not, and done, if given, runs
// after that.
void dde_send(const std::string& service, const std::string& topic, DdeCall kind, const std::string& item,
              const std::string& data, DdeReplyFn done) {
  std::string sent = item;
  std::string file;
  if (item.size() > DDE_LONG_ITEM && major_of(service) > 0) {
    file = long_item_file(item);
    if (!file.empty()) sent = "^" + file;
  }
  dde_bus_send(service, kind, topic, sent, data, DDE_NOTIFY_TIMEOUT_MS,
               [file, done](bool ok, const std::string& reply) {
                 // The client removes it once read; one that did not must
                 // not leave it behind.
                 if (!file.empty()) file_delete(file);
                 if (done) done(ok, reply);
               });
}

// An id of -1 means the active window, and gives null when that is not a document window. Other
// ids are compared with the window serials, document windows only.
BrowserWindow* dde_document_window(int64_t id) {
  if (id == -1) return active_window && active_window->kind == WINDOW_KIND_DOCUMENT ? active_window : nullptr;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && w->window_serial == id) return w;
  return nullptr;
}

BrowserWindow* dde_window_of_transaction(int32_t transaction) {
  if (transaction == 0) return nullptr;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->dde_transaction == transaction) return w;
  return nullptr;
}

void dde_watch_servers(bool on) {
  // Names gathered while following earlier may be out of date. After switching off, the set stays
  // empty and dde_server_known says no to every service.
  known_servers.clear();
  dde_bus_watch_names(on ? name_changed : nullptr);
}

void dde_url_echo(BrowserWindow* w, const std::string& address) {
  if (!w || w->kind != WINDOW_KIND_DOCUMENT) return;
  // The document's own URL wins over the address passed in, because dde_transaction_result may
  // have replaced it with the registration's show_url.
  std::string url = w->current_document ? w->current_document->url : address;
  std::string item = dde_quote(url) + "," + dde_quote(w->last_content_type) + "," +
                     std::to_string(w->window_serial) + "," + dde_quote("");
  for (const DdeRegistration& r : dde_registrations)
    if (r.topic == "WWW_URLEcho") dde_send(r.service, r.topic, DDE_CALL_POKE, item);
}

// Tells the client how its transaction ended, then ends it. The value is the window serial on
// success, or an error code. The transaction is ended even without a registration, so the window
// is reset and a context window still gets freed.
void dde_transaction_result(BrowserWindow* w, int32_t transaction, int success) {
  if (!w) return;
  DdeRegistration* reg = dde_registration_of_transaction(transaction);
  if (reg) {
    if (success && !reg->show_url.empty() && w->current_document) w->current_document->url = reg->show_url;
    // A failure must never read as a window id.
    int32_t e = w->dde_error;
    int32_t value = w->window_serial;
    // These codes are passed on even when the load counts as a success; with other errors a
    // successful load still reports its window.
    if (e == -1 || e == DDE_ERROR_NOT_FOUND || e == DDE_ERROR_DISK_FULL) value = e;
    // A cancelled transaction counts as failed whatever success says. Here an error of 0 or -1
    // becomes DDE_ERROR_FAILED, while other codes go out unchanged.
    if (!success || reg->cancelled) value = e && e != -1 ? e : DDE_ERROR_FAILED;
    send_result(*reg, value);
    // The hook closes the window later, not at once, so w can still be used by end_transaction
    // below.
    if (!success && reg->close_on_failure && w->kind == WINDOW_KIND_DOCUMENT && dde_hooks.close_window)
      dde_hooks.close_window(w);
  }
  end_transaction(w, transaction);
}

// The head travels as the poke's data, with the window serial as the value in the item.
void dde_head_reply(BrowserWindow* w, const std::string& reply) {
  if (!w) return;
  int32_t transaction = w->dde_transaction;
  if (DdeRegistration* reg = dde_registration_of_transaction(transaction))
    send_result(*reg, w->window_serial, reply);
  end_transaction(w, transaction);
}

void dde_window_freed(BrowserWindow* w) {
  // Replies still on their way for this window then find no state and are ignored.
  progress_states.erase(w);
  contexts_to_free.erase(std::remove(contexts_to_free.begin(), contexts_to_free.end(), w), contexts_to_free.end());
  if (w->kind != WINDOW_KIND_DOCUMENT) return;
  char item[48];
  // The second number is 1 when the window goes because the whole program is exiting, otherwise 0.
  snprintf(item, sizeof item, "%ld,%d", long(w->window_serial), startup.exiting ? 1 : 0);
  for (const DdeRegistration& r : dde_registrations)
    if (r.topic == "WWW_WindowClose" && r.window_id == w->window_serial)
      dde_send(r.service, r.topic, DDE_CALL_POKE, item);
  // The window these clients asked about is gone, so their registrations have served their
  // purpose.
  dde_registrations.remove_if(
      [&](const DdeRegistration& r) { return r.topic == "WWW_WindowClose" && r.window_id == w->window_serial; });
}

void dde_notify_app_close() {
  for (const DdeRegistration& r : dde_registrations)
    if (r.topic == "WWW_AppClose") dde_send(r.service, r.topic, DDE_CALL_POKE, DDE_SERVICE);
}

// Does nothing for a window without a progress service, and dde_progress_report and
// dde_progress_end then find no state and stay silent as well.
void dde_progress_begin(BrowserWindow* w, const char* text) {
  if (!w || w->progress_service.empty()) return;
  ProgressState& st = progress_states[w];
  // Clears what an earlier progress left; an old asking flag would otherwise hold back the new
  // reports.
  st = ProgressState{};
  st.transaction = w->dde_transaction;
  st.service = w->progress_service;
  char head[32];
  snprintf(head, sizeof head, "%ld,", long(st.transaction));
  dde_send(st.service, "WWW_BeginProgress", DDE_CALL_POKE, head + dde_quote(text ? text : ""));
  // The range goes up to 100 because the later reports are percentages.
  snprintf(head, sizeof head, "%ld,100", long(st.transaction));
  dde_send(st.service, "WWW_SetProgressRange", DDE_CALL_POKE, head);
}

// Returns false on every path, as it doesn't wait for the client; a wish to stop arrives with the
// reply in ask_progress and cancels the tasks there.
bool dde_progress_report(BrowserWindow* w, const char* text, int percent) {
  auto it = progress_states.find(w);
  if (it == progress_states.end()) return false;
  ProgressState& st = it->second;
  std::string t = text ? text : "";
  // Only the newest report is kept: if 20 and then 30 come while 10 is unanswered, the client gets
  // 10 and then 30.
  if (st.asking) {
    st.waiting = true;
    st.next_text = t;
    st.next_amount = percent;
    return false;
  }
  if (t == st.text && percent == st.amount) return false;
  ask_progress(w, st, t, percent);
  return false;
}

void dde_progress_end(BrowserWindow* w) {
  auto it = progress_states.find(w);
  if (it == progress_states.end()) return;
  char item[24];
  snprintf(item, sizeof item, "%ld", long(it->second.transaction));
  dde_send(it->second.service, "WWW_EndProgress", DDE_CALL_POKE, item);
  // Drops a waiting update too, and a reply that comes later is ignored.
  progress_states.erase(it);
}

bool dde_service_answers(const char* service) { return service && *service && dde_server_known(service); }

namespace {

// Programs the browser started and waits for: by transaction, the window
// whose load waits.
std::map<int32_t, BrowserWindow*> register_waits;
// The timer id carries the transaction: transaction 7 uses 0x50000007, and the callback subtracts
// the base to get 7 back.
constexpr uint32_t DDE_WAIT_TIMER_BASE = 0x50000000;

void register_wait_expired(Window, uint32_t id) {
  timer_stop(hidden_window(), id);
  auto it = register_waits.find(int32_t(id - DDE_WAIT_TIMER_BASE));
  if (it == register_waits.end()) return;
  BrowserWindow* w = it->second;
  register_waits.erase(it);
  // The program never confirmed: the load that waits for it ends.
  if (browser_window_alive(w)) task_cancel_window(w);
}

}  // namespace

// Blocks the window's tasks until dde_register_done unblocks them or the timer cancels them. With
// no window or no time given, nothing is blocked.
void dde_register_wait(int32_t transaction, BrowserWindow* window, int seconds) {
  if (!window || seconds <= 0) return;
  register_waits[transaction] = window;
  task_block_window(window);
  timer_start(hidden_window(), DDE_WAIT_TIMER_BASE + uint32_t(transaction), uint32_t(seconds) * 1000u,
              register_wait_expired);
}

// A confirmation for an unknown transaction, or one whose time is already up, has no effect.
void dde_register_done(int32_t transaction) {
  auto it = register_waits.find(transaction);
  if (it == register_waits.end()) return;
  // Stopped so that the timer can't fire later for a wait that is already over.
  timer_stop(hidden_window(), DDE_WAIT_TIMER_BASE + uint32_t(transaction));
  BrowserWindow* w = it->second;
  register_waits.erase(it);
  if (browser_window_alive(w)) task_unblock_window(w);
}

namespace {

// The caller's callback and its argument, kept until the reply comes or dde_drop_question removes
// them.
struct ViewerQuestion {
  void (*answered)(void* arg, int32_t value, const std::string& text);
  void* arg;
};
std::map<uint32_t, ViewerQuestion> viewer_questions;
uint32_t last_ticket = 0;

// The file a viewer wants written, when another program may name it.
std::string wanted_file(const std::string& reply) {
  std::string text = reply;
  // The reply may carry a terminating NUL, which would otherwise count as text after the closing
  // quote and fail the split.
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  auto args = dde_split_args(text);
  std::string path = args && !args->empty() ? (*args)[0].text : std::string();
  // Only an absolute path that the save hook accepts is used. Without the hook, or on a refusal,
  // the result is empty, as if the viewer had named no file.
  bool allowed = !path.empty() && path[0] == '/' && dde_hooks.save_path_allowed && dde_hooks.save_path_allowed(path);
  return allowed ? path : std::string();
}

}  // namespace

// Sends one of three questions and returns a ticket for it, or 0 when nothing was asked. The
// answer comes through answered: a number for two of the questions, a file path for
// DDE_ASK_QUERY_VIEWER.
uint32_t dde_ask_viewer(int32_t question, const char* service, const std::string& address, const char* type,
                        BrowserWindow* window, void (*answered)(void* arg, int32_t value, const std::string& text),
                        void* arg) {
  if (!service || !*service || !answered) return 0;
  std::string topic, item;
  int32_t transaction = 0;
  switch (question) {
    case DDE_ASK_VIEW_DOC_CACHE:
      topic = "WWW_ViewDocCache";
      item = dde_quote(address) + "," + std::to_string(window ? window->window_serial : 0);
      break;
    case DDE_ASK_QUERY_VIEWER:
      topic = "WWW_QueryViewer";
      item = dde_quote(address) + "," + dde_quote(type ? type : "");
      break;
    case DDE_ASK_REGISTER_NOW:
      topic = "WWW_RegisterNow";
      // The program gets this number and confirms with it, which is how dde_register_done finds
      // the waiting window.
      transaction = dde_new_transaction();
      item = dde_quote(DDE_SERVICE) + "," + std::to_string(transaction);
      break;
    default:
      return 0;
  }
  // Skips 0 when the counter wraps, since 0 tells the caller that no question went out.
  if (++last_ticket == 0) ++last_ticket;
  uint32_t ticket = last_ticket;
  viewer_questions[ticket] = ViewerQuestion{answered, arg};
  dde_send(service, topic, DDE_CALL_REQUEST, item, {},
           [ticket, question, transaction, window](bool ok, const std::string& reply) {
             auto it = viewer_questions.find(ticket);
             if (it == viewer_questions.end()) return;
             ViewerQuestion q = it->second;
             // Removed before the callback runs, so the callback may ask or drop questions itself.
             viewer_questions.erase(it);
             // A failed call gives 0 and an empty text. For DDE_ASK_REGISTER_NOW a positive value
             // is the number of seconds the load may wait.
             int32_t value = ok && question != DDE_ASK_QUERY_VIEWER ? dde_reply_int(reply) : 0;
             std::string text = ok && question == DDE_ASK_QUERY_VIEWER ? wanted_file(reply) : std::string();
             q.answered(q.arg, value, text);
             // The load goes on once the program confirms, or ends.
             if (question == DDE_ASK_REGISTER_NOW && value > 0 && browser_window_alive(window))
               dde_register_wait(transaction, window, value);
           });
  return ticket;
}

// After this the reply finds no entry, so neither answered nor arg is touched again.
void dde_drop_question(uint32_t ticket) { viewer_questions.erase(ticket); }

// A poke with no callback: the caller doesn't learn whether the viewer took the document.
void dde_view_doc_file(const char* service, const std::string& path, const std::string& address, const char* type,
                       int32_t window_serial) {
  if (!service || !*service) return;
  std::string item = dde_quote(path) + "," + dde_quote(address) + "," + dde_quote(type ? type : "") + "," +
                     std::to_string(window_serial);
  dde_send(service, "WWW_ViewDocFile", DDE_CALL_POKE, item);
}
