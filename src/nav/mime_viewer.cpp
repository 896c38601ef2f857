/*
 * Keeps the table that says how each MIME type is shown: its description, file suffixes, encoding,
 * command and converter. Lookups go through a keyed table that holds bare pointers, while
 * `records` owns the objects behind them, so the two must change together. mime_table_init empties
 * both and enters the built-in types through define_viewer, the same call that adds or amends a
 * type later. A pointer handed out stays good until its type is removed or the table is freed.
 */
#include "nav/mime_viewer.h"

#include <memory>
#include <vector>

#include "core/keyed_table.h"
#include "core/strings.h"
#include "html/builder.h"

namespace {

KeyedTable table;
bool table_ready = false;
std::vector<std::unique_ptr<MimeViewer>> records;

MimeViewer* record_at(int index) { return reinterpret_cast<MimeViewer*>(keyed_table_data(&table, index)); }

// Stores each suffix in lower case with its dot and a closing space. The space keeps ".htm " from
// matching inside ".html ", so ".htm .html" gives two entries. Characters outside a dotted word
// are skipped.
void add_suffixes(MimeViewer* v, const char* text) {
  const char* p = text;
  while (*p) {
    if (*p != '.') {
      ++p;
      continue;
    }
    const char* start = ++p;
    while (*p && *p != ' ' && *p != ',' && *p != '.') ++p;
    // A lone dot adds nothing; p already stands past it, so the loop still moves on.
    if (p == start) continue;
    std::string entry = "." + str_lower_ascii(std::string(start, size_t(p - start))) + " ";
    if (v->suffixes.find(entry) != std::string::npos) continue;
    // A suffix that does not fit is left out whole, and the rest of the text with it.
    if (v->suffixes.size() + entry.size() > MIME_SUFFIXES_SIZE - 1) break;
    v->suffixes += entry;
    v->suffix_count += 1;
  }
}

}  // namespace

void mime_table_free() {
  if (table_ready) keyed_table_destroy(&table);
  table_ready = false;
  records.clear();
}

void mime_table_init() {
  mime_table_free();
  table_ready = keyed_table_init(&table) == 0;
  define_viewer(TYPE_HTML, "HTML Documents", ".htm .html", ENCODING_8BIT, nullptr, html_converter, nullptr);
  define_viewer("image/jpeg", "JPEG Images", ".jpeg .jpg", ENCODING_BINARY, nullptr, nullptr, nullptr);
  define_viewer("image/gif", "GIF Images", ".gif", ENCODING_BINARY, nullptr, nullptr, nullptr);
  define_viewer("audio/basic", "Audio Files", ".au", ENCODING_BINARY, nullptr, nullptr, nullptr);
  define_viewer("audio/x-aiff", "AIFF Files", ".aiff", ENCODING_BINARY, nullptr, nullptr, nullptr);
}

int mime_table_count() { return table_ready ? keyed_table_count(&table) : 0; }

MimeViewer* mime_table_at(int index) {
  if (index < 0 || index >= mime_table_count()) return nullptr;
  return record_at(index);
}

MimeViewer* find_viewer(const char* type) {
  if (!table_ready || !type) return nullptr;
  uintptr_t data = 0;
  return keyed_table_find(&table, type, nullptr, &data) >= 0 ? reinterpret_cast<MimeViewer*>(data) : nullptr;
}

MimeViewer* define_viewer(const char* type, const char* description, const char* suffixes, const char* encoding,
                          const char* command, ConverterFn construct, const char* dde_service) {
  if (!type || !*type) return nullptr;
  // A type may be defined before mime_table_init ran, but that call then drops it.
  if (!table_ready) table_ready = keyed_table_init(&table) == 0;
  if (!table_ready) return nullptr;
  MimeViewer* v = find_viewer(type);
  if (!v) {
    auto fresh = std::make_unique<MimeViewer>();
    fresh->type = intern_atom(type);
    fresh->description = type;
    str_cut(fresh->description, MIME_DESCRIPTION_SIZE);
    // Entered in the table before `records` takes ownership: if the insert fails, `fresh` frees
    // the record and neither side keeps it.
    if (keyed_table_insert(&table, type, nullptr, reinterpret_cast<uintptr_t>(fresh.get())) < 0) return nullptr;
    v = fresh.get();
    records.push_back(std::move(fresh));
  }
  // A null argument leaves the field as it was, so a known type can be changed piece by piece.
  // Suffixes are added to the old ones; the other fields are replaced.
  if (description) {
    v->description = description;
    str_cut(v->description, MIME_DESCRIPTION_SIZE);
  }
  if (suffixes) add_suffixes(v, suffixes);
  if (encoding) v->encoding = intern_atom(encoding);
  if (dde_service) {
    v->dde_service = dde_service;
    str_cut(v->dde_service, MIME_SERVICE_SIZE);
  }
  if (command) {
    v->command = command;
    str_cut(v->command, MIME_COMMAND_SIZE);
  }
  if (construct) v->construct = construct;
  return v;
}

void remove_viewer(const char* type) {
  if (!table_ready || !type) return;
  uintptr_t data = 0;
  int index = keyed_table_find(&table, type, nullptr, &data);
  if (index < 0) return;
  // The table entry goes first, while the record it points to still exists; `data` keeps the
  // pointer by which the owner is then found.
  keyed_table_remove(&table, index);
  for (auto it = records.begin(); it != records.end(); ++it)
    if (reinterpret_cast<uintptr_t>(it->get()) == data) {
      records.erase(it);
      break;
    }
}
