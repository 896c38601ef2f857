/*
 * Keeps the user's links as a tree of keyed tables, reads it from an HTML page and writes it back
 * whole. A load starts a Task whose data reaches hotlist_converter, which gives the parser a
 * HotlistSink; the sink rebuilds folders and links under the root from headings, lists and
 * anchors. A successful add, remove or edit of a root item ends in changed(), which saves and then
 * tells the window. Saving is held back while hotlist_loading is set.
 */
#include "bookmarks/hotlist.h"

#include <new>

#include "bookmarks/list_file.h"
#include "core/keyed_table.h"
#include "core/strings.h"
#include "core/url.h"
#include "html/dtd.h"
#include "html/parser.h"
#include "load/request.h"
#include "load/stream.h"
#include "resources/string_ids.h"
#include "resources/strings.h"

HotlistFolder* hotlist = nullptr;
bool hotlist_loading = false;
void (*hotlist_changed)() = nullptr;

namespace {

constexpr size_t HOTLIST_URL_MAX = 1024;
constexpr size_t HOTLIST_TEXT_MAX = 512;

std::string file_path;
// Counts the trees freed: a read that began on an earlier tree stops
// adding to it.
int tree_generation = 0;

bool ensure_root() {
  if (!hotlist) hotlist = keyed_table_new();
  return hotlist != nullptr;
}

bool is_parent_item(const char* key) { return key && std::string_view(key) == HOTLIST_PARENT; }

// Gives the folder behind an item, or null for a link (data 0), a failed lookup and the PARENT
// item. Leaving PARENT out matters: its data is the enclosing folder, so a walk that followed it
// would climb back up and never end.
HotlistFolder* folder_of(HotlistFolder* folder, int index) {
  const char* key = nullptr;
  const char* value = nullptr;
  uintptr_t data = 0;
  if (keyed_table_get(folder, index, &key, &value, &data) != 0 || is_parent_item(key) || !data) return nullptr;
  return reinterpret_cast<HotlistFolder*>(data);
}

void free_folder(HotlistFolder* folder) {
  if (!folder) return;
  for (int i = 0; i < keyed_table_count(folder); ++i) free_folder(folder_of(folder, i));
  keyed_table_free(folder);
}

// Recurses once per folder, with the root at level 1. Each level below adds four blanks of indent,
// and a dt goes before the items, so a link two folders down, at level 3, gets eight blanks. A
// folder is written as its heading followed by a dl list, the order sink_start relies on to
// rebuild it.
void write_folder(std::string& out, HotlistFolder* folder, int level) {
  std::string indent;
  for (int i = 1; i < level; ++i) indent += "    ";
  const char* dt = level > 1 ? "<dt>" : "";
  for (int i = 0; i < keyed_table_count(folder); ++i) {
    const char* key = nullptr;
    const char* value = nullptr;
    uintptr_t data = 0;
    keyed_table_get(folder, i, &key, &value, &data);
    if (is_parent_item(key)) continue;
    if (HotlistFolder* inner = folder_of(folder, i)) {
      out += indent + dt + "<h3>" + list_file_escape(key ? key : "") + "</h3>\n";
      out += indent + "<dl><br>\n";
      write_folder(out, inner, level + 1);
      out += indent + "</dl><br>\n";
    } else {
      out += indent + dt + "<a href=\"" + list_file_escape(key ? key : "") + "\">" +
             list_file_escape(value ? value : "") + "</a><br>\n";
    }
  }
}

void changed() {
  hotlist_save();
  if (hotlist_changed) hotlist_changed();
}

// The sink that reads the hotlist file.
struct HotlistSink : MarkupSink {
  std::string base;
  std::string url;
  std::string text;
  bool in_anchor = false, in_heading = false, link_pending = false, heading_pending = false;
  HotlistFolder* stack[HOTLIST_DEPTH_MAX + 1] = {};
  int depth = 0;
  int generation = 0;
  // True once hotlist_free has run since this sink was set up; the pointers in stack then lead to
  // freed tables and must not be used.
  bool tree_gone() const { return generation != tree_generation; }
};

HotlistSink* sink_of(MarkupSink* s) { return static_cast<HotlistSink*>(s); }

// Adds the link whose anchor has ended to the folder now open. This is put off until the next a,
// h3, dl or dt starts, a dl ends or the sink is freed, so it has to run before depth, url or text
// change. An anchor without text adds nothing.
void commit_link(HotlistSink* s) {
  if (s->tree_gone()) return;
  if (s->link_pending && !s->text.empty())
    keyed_table_add(s->stack[s->depth], s->url.c_str(), s->text.c_str(), 0);  // a duplicate is dropped
  s->link_pending = false;
}

void sink_free(MarkupSink* ms) {
  commit_link(sink_of(ms));
  delete sink_of(ms);
}
void sink_abort(MarkupSink* ms, int32_t) { delete sink_of(ms); }

void sink_put_char(MarkupSink* ms, int32_t c) {
  HotlistSink* s = sink_of(ms);
  if (s->in_anchor || s->in_heading) list_file_append(s->text, HOTLIST_TEXT_MAX, c, true);
}

void sink_put_entity(MarkupSink* ms, int32_t entity) {
  for (const char* p = list_file_entity_text(entity); *p; ++p) sink_put_char(ms, static_cast<unsigned char>(*p));
}

void sink_ignore_string(MarkupSink*, const char*) {}

void sink_start(MarkupSink* ms, int32_t tag, const int32_t* present, const char* const* values) {
  HotlistSink* s = sink_of(ms);
  if (s->tree_gone()) return;
  switch (tag) {
    case TAG_A:
      commit_link(s);
      s->url.clear();
      if (present[ATTR_A_HREF] && values[ATTR_A_HREF]) {
        s->url.assign(values[ATTR_A_HREF]);
        if (s->url.size() > HOTLIST_URL_MAX) s->url.resize(HOTLIST_URL_MAX);
        url_simplify(s->url);
      }
      s->text.clear();
      s->in_anchor = true;
      break;
    case TAG_H3:
      commit_link(s);
      s->heading_pending = false;
      s->text.clear();
      s->in_heading = true;
      break;
    case TAG_DL:
      if (s->heading_pending) {
        // The stack has HOTLIST_DEPTH_MAX + 1 = 16 slots with the root in slot 0, so a folder is
        // opened from depth 14 at most and lands in slot 15, the last one.
        if (!s->text.empty() && s->depth < HOTLIST_DEPTH_MAX) {
          HotlistFolder* inner = keyed_table_new();
          if (inner && keyed_table_add(s->stack[s->depth], s->text.c_str(), nullptr, uintptr_t(inner)) == 0) {
            keyed_table_add(inner, HOTLIST_PARENT, nullptr, uintptr_t(s->stack[s->depth]));
            s->stack[++s->depth] = inner;
          } else {
            keyed_table_free(inner);
          }
        }
        s->heading_pending = false;
      } else {
        commit_link(s);
      }
      break;
    case TAG_DT:
      commit_link(s);
      break;
    default:
      break;
  }
}

void sink_end(MarkupSink* ms, int32_t tag) {
  HotlistSink* s = sink_of(ms);
  switch (tag) {
    case TAG_A: {
      std::string link = trim_space(s->url);
      // Relative addresses are resolved against the address of the file being read; one that
      // yields nothing leaves link_pending as it was.
      std::string resolved = link.empty() ? std::string() : url_parse(link.c_str(), s->base.c_str(), URL_ALL);
      if (!resolved.empty()) {
        s->url = resolved;
        s->link_pending = true;
      }
      s->in_anchor = false;
      break;
    }
    case TAG_H3:
      if (!s->text.empty()) s->heading_pending = true;
      s->in_heading = false;
      break;
    case TAG_DL:
      commit_link(s);
      if (s->depth > 0) --s->depth;
      break;
    default:
      break;
  }
}

const MarkupSinkClass HOTLIST_SINK_CLASS = {
    "HTMLToHotList", sink_free,  sink_abort, sink_put_char,   sink_ignore_string,
    nullptr,         sink_start, sink_end,   sink_put_entity, nullptr,
};

// Reads still running (a test or a second start may read again before the
// first read ends).
int reads_running = 0;

// Runs at the end of a read, but only the last one clears the flag: with two running, the first
// end takes the count from 2 to 1 and returns, the second reaches 0 and has the window refilled.
void load_ended() {
  if (--reads_running > 0) return;
  reads_running = 0;
  hotlist_loading = false;
  if (hotlist_changed) hotlist_changed();
}

}  // namespace

int hotlist_count() { return hotlist ? keyed_table_count(hotlist) : 0; }

std::string hotlist_key(int index) {
  const char* key = hotlist ? keyed_table_key(hotlist, index) : nullptr;
  return key ? key : "";
}

std::string hotlist_title(int index) {
  const char* key = nullptr;
  const char* value = nullptr;
  if (!hotlist || keyed_table_get(hotlist, index, &key, &value) != 0) return {};
  return value ? value : (key ? key : "");
}

bool hotlist_is_folder(int index) { return hotlist && folder_of(hotlist, index) != nullptr; }

int hotlist_add(const std::string& title_in, const std::string& url) {
  if (!ensure_root() || url.empty()) return 0;
  if (keyed_table_find(hotlist, url.c_str()) >= 0) return 0;
  std::string title = trim_space(title_in).empty() ? url : title_in;
  if (keyed_table_add(hotlist, url.c_str(), title.c_str(), 0) != 0) return 0;
  changed();
  return 1;
}

void hotlist_remove(int index) {
  if (!hotlist || index < 0 || index >= hotlist_count()) return;
  // The item is the way to the subtree, so the subtree is freed before the item goes; for a link
  // folder_of gives null and free_folder does nothing.
  free_folder(folder_of(hotlist, index));
  keyed_table_remove(hotlist, index);
  changed();
}

bool hotlist_edit(int index, const std::string& title_in, const std::string& url) {
  if (!hotlist || index < 0 || index >= hotlist_count() || url.empty() || hotlist_is_folder(index)) return false;
  int other = keyed_table_find(hotlist, url.c_str());
  // Finding the item itself is no clash, so the title can change while the URL stays.
  if (other >= 0 && other != index) return false;
  std::string title = trim_space(title_in).empty() ? url : title_in;
  if (keyed_table_replace(hotlist, index, url.c_str(), title.c_str(), 0) != 0) return false;
  changed();
  return true;
}

std::string hotlist_file_text() {
  std::string out = text_of(TXT_HOTLIST_TITLE);
  out += text_of(TXT_HOTLIST_HEADING);
  if (hotlist) write_folder(out, hotlist, 1);
  return out;
}

int hotlist_write(const std::string& path) { return list_file_replace(path, hotlist_file_text()) ? 0 : -1; }

void hotlist_save() {
  // During a read the tree may hold only part of the file, and writing it would lose the rest.
  // Without a path, before a load or after hotlist_free, there is nowhere to write.
  if (!hotlist_loading && !file_path.empty()) hotlist_write(file_path);
}

bool hotlist_load(const std::string& path) {
  if (!ensure_root()) return false;
  file_path = path;
  hotlist_loading = true;
  ++reads_running;
  if (!list_file_start_load(path, FORMAT_HOTLIST, load_ended)) {
    if (--reads_running == 0) hotlist_loading = false;
    return false;
  }
  return true;
}

void hotlist_free() {
  // A new generation makes the sinks of reads still under way see tree_gone and leave the freed
  // tables alone.
  ++tree_generation;
  free_folder(hotlist);
  hotlist = nullptr;
  file_path.clear();
  hotlist_loading = false;
}

Stream* hotlist_converter(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  if (!ensure_root()) return nullptr;
  auto* sink = new (std::nothrow) HotlistSink;
  if (!sink) return nullptr;
  sink->cls = &HOTLIST_SINK_CLASS;
  sink->stack[0] = hotlist;
  sink->generation = tree_generation;
  if (request && request->target) sink->base = request->target->address;
  Stream* parser = list_file_parser(window, sink, request);
  if (!parser) delete sink;
  return parser;
}
