#include "bookmarks/history.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <new>

#include "bookmarks/list_file.h"
#include "core/keyed_table.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "core/url.h"
#include "html/dtd.h"
#include "html/parser.h"
#include "load/request.h"
#include "load/stream.h"
#include "platform/timer.h"
#include "resources/string_ids.h"
#include "resources/strings.h"

KeyedTable* global_history = nullptr;
bool history_loading = false;
void (*history_changed)() = nullptr;

namespace {

constexpr size_t HISTORY_HREF_MAX = 1024;
constexpr size_t HISTORY_TITLE_MAX = 512;
// Far above any socket number, which the hidden window's other timers use.
constexpr uint32_t HISTORY_TIMER = 0x48495354;

std::string file_path;     // the history file read at start-up
bool unsaved = false;      // a change since the file was last written
time_t last_saved = 0;

bool ensure_table() {
  if (!global_history) global_history = keyed_table_new();
  return global_history != nullptr;
}

void save_timer(Window, uint32_t) {
  timer_stop(hidden_window(), HISTORY_TIMER);
  history_save_if_due(time(nullptr));
}

// A change is written within the interval: now when the last write is long
// enough ago, else when the timer fires.
void note_change() {
  unsaved = true;
  if (history_changed) history_changed();
  if (history_loading || file_path.empty()) return;
  time_t now = time(nullptr);
  if (now - last_saved >= HISTORY_SAVE_INTERVAL_S) {
    history_save_if_due(now);
  } else if (hidden_window() && !timer_running(hidden_window(), HISTORY_TIMER)) {
    uint32_t wait = uint32_t(HISTORY_SAVE_INTERVAL_S - (now - last_saved)) * 1000;
    timer_start(hidden_window(), HISTORY_TIMER, wait, save_timer);
  }
}

// The sink that reads the history file.
struct HistorySink : MarkupSink {
  std::string base;  // the file's own address
  std::string href;
  std::string title;
  uint32_t when = 0;
  bool in_anchor = false;
  // The file lists the newest first; they join the table oldest first, in
  // visit order like every other entry.
  struct Read {
    std::string url, title;
    uint32_t when;
  };
  std::vector<Read> read;
};

HistorySink* sink_of(MarkupSink* s) { return static_cast<HistorySink*>(s); }

// Whatever was read is kept, also when the read broke off.
void sink_free(MarkupSink* ms) {
  HistorySink* s = sink_of(ms);
  // What the file holds is no change of its own.
  bool changed_before = unsaved;
  for (auto it = s->read.rbegin(); it != s->read.rend(); ++it) history_add(it->url, it->title, time_t(it->when));
  unsaved = changed_before;
  delete s;
}
void sink_abort(MarkupSink* s, int32_t) { sink_free(s); }

void sink_put_char(MarkupSink* ms, int32_t c) {
  HistorySink* s = sink_of(ms);
  if (s->in_anchor) list_file_append(s->title, HISTORY_TITLE_MAX, c);
}

void sink_put_entity(MarkupSink* ms, int32_t entity) {
  for (const char* p = list_file_entity_text(entity); *p; ++p) sink_put_char(ms, static_cast<unsigned char>(*p));
}

void sink_ignore_string(MarkupSink*, const char*) {}

void sink_start(MarkupSink* ms, int32_t tag, const int32_t* present, const char* const* values) {
  if (tag != TAG_A) return;
  HistorySink* s = sink_of(ms);
  s->href.clear();
  if (present[ATTR_A_HREF] && values[ATTR_A_HREF]) {
    s->href.assign(values[ATTR_A_HREF]);
    if (s->href.size() > HISTORY_HREF_MAX) s->href.resize(HISTORY_HREF_MAX);
    url_simplify(s->href);
  }
  const char* name = present[ATTR_A_NAME] ? values[ATTR_A_NAME] : nullptr;
  s->when = name ? uint32_t(strtoul(name, nullptr, 10)) : 0;
  s->title.clear();
  s->in_anchor = true;
}

void sink_end(MarkupSink* ms, int32_t tag) {
  if (tag != TAG_A) return;
  HistorySink* s = sink_of(ms);
  if (!s->in_anchor) return;
  s->in_anchor = false;
  std::string link = trim_space(s->href);
  if (link.empty()) return;
  std::string url = url_parse(link.c_str(), s->base.c_str(), URL_ALL);
  if (!url.empty()) s->read.push_back({url, s->title, s->when});
}

const MarkupSinkClass HISTORY_SINK_CLASS = {
    "HTMLToGlobalHistory", sink_free, sink_abort, sink_put_char, sink_ignore_string,
    nullptr,               sink_start, sink_end,  sink_put_entity, nullptr,
};

// Reads still running (a test or a second start may read again before the
// first read ends).
int reads_running = 0;

void load_ended() {
  if (--reads_running > 0) return;
  reads_running = 0;
  history_loading = false;
  // What was visited while the file was read is written now.
  if (unsaved) note_change();
}

}  // namespace

void history_add(const std::string& address, const std::string& title_in, time_t when) {
  // A password in an address is never kept in the file.
  std::string url = url_hide_password(address);
  if (!ensure_table() || url.empty()) return;
  size_t start = 0;
  while (start < title_in.size() && (title_in[start] == ' ' || title_in[start] == '\t' || title_in[start] == '\n' ||
                                     title_in[start] == '\r'))
    ++start;
  std::string title = start < title_in.size() ? title_in.substr(start) : url;
  if (title == address) title = url;
  int at = keyed_table_find(global_history, url.c_str());
  if (at >= 0) keyed_table_remove(global_history, at);
  keyed_table_add(global_history, url.c_str(), title.c_str(), uintptr_t(uint32_t(when)));
  note_change();
}

void history_remove(int index) {
  if (!global_history || index < 0 || index >= keyed_table_count(global_history)) return;
  keyed_table_remove(global_history, index);
  note_change();
}

std::vector<int> history_sorted() {
  std::vector<int> order(static_cast<size_t>(history_count()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  // The table is in visit order, so of two visits in the same second the
  // one further back in it is the later.
  std::sort(order.begin(), order.end(), [](int a, int b) {
    uint32_t ta = uint32_t(keyed_table_data(global_history, a)), tb = uint32_t(keyed_table_data(global_history, b));
    return ta != tb ? ta > tb : a > b;
  });
  return order;
}

int history_count() { return global_history ? keyed_table_count(global_history) : 0; }

bool history_load(const std::string& path) {
  if (!ensure_table()) return false;
  file_path = path;
  history_loading = true;
  ++reads_running;
  if (!list_file_start_load(path, FORMAT_GLOBAL_HISTORY, load_ended)) {
    if (--reads_running == 0) history_loading = false;
    return false;
  }
  return true;
}

std::string history_file_text(int days, time_t now) {
  std::string out = text_of(TXT_HISTORY_TITLE);
  out += text_of(TXT_HISTORY_HEADING);
  for (int i : history_sorted()) {
    const char* url = nullptr;
    const char* title = nullptr;
    uintptr_t data = 0;
    keyed_table_get(global_history, i, &url, &title, &data);
    uint32_t when = uint32_t(data);
    if (days == 0) break;
    if (days > 0) {
      int64_t age = (int64_t(now) - int64_t(when)) / 86400;
      if (age > days) continue;
    }
    out += str_format("<a href=\"%s\" name=\"%lu\">%s</a><p>\n", list_file_escape(url ? url : "").c_str(),
                      static_cast<unsigned long>(when), list_file_escape(title ? title : "").c_str());
  }
  return out;
}

int history_save(const std::string& path, int days) {
  if (!list_file_replace(path, history_file_text(days, time(nullptr)))) return -1;
  return 0;
}

void history_save_if_due(time_t now) {
  if (!unsaved || history_loading || file_path.empty()) return;
  if (history_save(file_path, prefs.history_expire_days) == 0) unsaved = false;
  last_saved = now;
}

void history_save_on_exit() {
  if (history_loading || file_path.empty()) return;
  if (hidden_window()) timer_stop(hidden_window(), HISTORY_TIMER);
  if (history_save(file_path, prefs.history_expire_days) == 0) unsaved = false;
}

bool history_link_visited(const char*) {
  // The horizon is always 0 days: no link counts as visited.
  return false;
}

void history_free() {
  if (hidden_window()) timer_stop(hidden_window(), HISTORY_TIMER);
  keyed_table_free(global_history);
  global_history = nullptr;
  file_path.clear();
  unsaved = false;
  last_saved = 0;
  history_loading = false;
}

Stream* history_converter(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  auto* sink = new (std::nothrow) HistorySink;
  if (!sink) return nullptr;
  sink->cls = &HISTORY_SINK_CLASS;
  if (request && request->target) sink->base = request->target->address;
  Stream* parser = list_file_parser(window, sink, request);
  if (!parser) delete sink;
  return parser;
}
