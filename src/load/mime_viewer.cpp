/*
 * Holds one MimeViewer record per type and carries the set to and from the ini file. The keyed
 * table finds records by type name, while `records` owns them, so the two must change together.
 * mime_table_init rebuilds the built-in types, and mime_table_load_prefs is meant to follow it,
 * merging the user's settings over them and writing the result back. Both go through
 * define_viewer, which creates or updates a record.
 */
#include "load/mime_viewer.h"

#include <memory>
#include <vector>

#include "core/keyed_table.h"
#include "core/strings.h"
#include "core/prefs.h"
#include "load/load_hooks.h"
#include "platform/profile.h"

namespace {

KeyedTable table;
bool table_ready = false;
// The table stores raw pointers to these records; holding each by unique_ptr keeps its address
// fixed when the vector grows.
std::vector<std::unique_ptr<MimeViewer>> records;

MimeViewer* record_at(int index) { return reinterpret_cast<MimeViewer*>(keyed_table_data(&table, index)); }

// Stores each suffix as a dot, the lowered text and a space, the form find_viewer_by_suffix
// searches for. Text without a leading dot is skipped, so "txt" adds nothing.
void add_suffixes(MimeViewer* v, const char* text) {
  const char* p = text;
  while (*p) {
    if (*p != '.') {
      ++p;
      continue;
    }
    const char* start = ++p;
    while (*p && *p != ' ' && *p != ',' && *p != '.') ++p;
    if (p == start) continue;
    std::string entry = "." + str_lower_ascii(std::string(start, size_t(p - start))) + " ";
    // Comparing with the dot and space included keeps ".htm" from being taken for a duplicate of
    // ".html".
    if (v->suffixes.find(entry) != std::string::npos) continue;
    // An entry is stored whole or not at all; the first that does not fit ends the list.
    if (v->suffixes.size() + entry.size() > MIME_SUFFIXES_SIZE - 1) break;
    v->suffixes += entry;
    v->suffix_count += 1;
  }
}

void read_mime_table() {
  for (int n = 0;; ++n) {
    std::string key = "TYPE" + std::to_string(n);
    // The first missing number ends the list, so the TYPE keys must have no gaps. A key that is
    // present but empty is only skipped.
    if (!profile_has_key(ini_path, "Viewers", key)) break;
    std::string type = profile_read_text(ini_path, "Viewers", key, "", 63);
    if (type.empty()) continue;
    std::string command = profile_read_text(ini_path, "Viewers", type, "", 260);
    // An old "%l" place holder means the same as "%s" without the letter.
    size_t pct = command.find('%');
    if (pct != std::string::npos && pct + 1 < command.size() && command[pct + 1] == 'l') command.erase(pct + 1, 1);
    std::string service = profile_read_text(ini_path, "SDI_Viewers", type, "", 255);
    std::string suffixes = profile_read_text(ini_path, "Suffixes", type, "", 255);
    std::string encoding = profile_read_text(ini_path, "Encodings", type, "", 31);
    if (encoding.empty()) encoding = ENCODING_BINARY;
    std::string description = profile_read_text(ini_path, "MIME Descriptions", type, "", 255);
    if (description.empty()) description = type;
    // The null command and presenter leave a built-in record's own values alone, and the suffixes
    // are added to those it already has.
    MimeViewer* v = define_viewer(type.c_str(), description.c_str(), suffixes.c_str(), encoding.c_str(),
                                  nullptr, nullptr, service.c_str());
    if (v) {
      // Set directly rather than through define_viewer, which would also clear system_command.
      v->command = command;
      str_cut(v->command, MIME_COMMAND_SIZE);
    }
  }
}

}  // namespace

// Destroys the table before the records its entries point to. Pointers obtained earlier from
// find_viewer or mime_table_at are invalid afterwards.
void mime_table_free() {
  if (table_ready) keyed_table_destroy(&table);
  table_ready = false;
  records.clear();
}

void mime_table_init() {
  mime_table_free();
  table_ready = keyed_table_init(&table) == 0;
  // The presenters are copied out of load_hooks here, so the real hooks must be in place before
  // this call; replacing them later does not change existing records.
  define_viewer(TYPE_HTML, "HTML Documents", ".htm .html", ENCODING_8BIT, nullptr, load_hooks.html_presenter, nullptr);
  define_viewer("image/jpeg", "JPEG Images", ".jpeg .jpg", ENCODING_BINARY, nullptr, load_hooks.image_presenter, nullptr);
  define_viewer("image/gif", "GIF Images", ".gif", ENCODING_BINARY, nullptr, load_hooks.image_presenter, nullptr);
  define_viewer("audio/basic", "Audio Files", ".au", ENCODING_BINARY, nullptr, load_hooks.sound_presenter, nullptr);
  define_viewer("audio/x-aiff", "AIFF Files", ".aiff", ENCODING_BINARY, nullptr, load_hooks.sound_presenter,
                nullptr);
  define_viewer("image/png", "PNG Images", ".png", ENCODING_BINARY, nullptr, nullptr, nullptr);
  // After the types earlier runs wrote as TYPE0 and on, so those keys
  // still name the same types.
  define_viewer(TYPE_PLAIN, "Plain Text", ".txt", ENCODING_8BIT, nullptr, load_hooks.plain_text_presenter, nullptr);
}

// Reports 0 before the table exists, which lets callers loop without a check of their own.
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

// Finds or creates the record for `type`. A null argument leaves that field as it is, while an
// empty description, service or command overwrites it; suffixes are only ever added. The returned
// record stays owned by this table, and null means an empty type or a failed insertion.
MimeViewer* define_viewer(const char* type, const char* description, const char* suffixes, const char* encoding,
                          const char* command, ConverterFn construct, const char* dde_service) {
  if (!type || !*type) return nullptr;
  if (!table_ready) table_ready = keyed_table_init(&table) == 0;
  if (!table_ready) return nullptr;
  MimeViewer* v = find_viewer(type);
  if (!v) {
    auto fresh = std::make_unique<MimeViewer>();
    fresh->type = intern_atom(type);
    fresh->description = type;
    str_cut(fresh->description, MIME_DESCRIPTION_SIZE);
    // `fresh` still owns the record here, so a failed insertion frees it and leaves `records`
    // untouched.
    if (keyed_table_insert(&table, type, nullptr, reinterpret_cast<uintptr_t>(fresh.get())) < 0) return nullptr;
    v = fresh.get();
    records.push_back(std::move(fresh));
  }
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
    // A command passed in by a caller counts as our own, so prefs_save_mime_table will save it.
    v->system_command = false;
  }
  if (construct) v->construct = construct;
  return v;
}

void remove_viewer(const char* type) {
  if (!table_ready || !type) return;
  uintptr_t data = 0;
  int index = keyed_table_find(&table, type, nullptr, &data);
  if (index < 0) return;
  // The entry goes first, while `data` still identifies the record to free; after this call
  // pointers to that record are invalid.
  keyed_table_remove(&table, index);
  for (auto it = records.begin(); it != records.end(); ++it)
    if (reinterpret_cast<uintptr_t>(it->get()) == data) {
      records.erase(it);
      break;
    }
}

void prefs_save_mime_table() {
  if (ini_path.empty()) return;
  profile_batch_begin(ini_path);
  // Counts the records saved, not the table index. If the second of three is from_dde, the others
  // become TYPE0 and TYPE1, leaving no gap to stop read_mime_table early.
  int written = 0;
  for (int i = 0; i < mime_table_count(); ++i) {
    MimeViewer* v = mime_table_at(i);
    if (!v || v->from_dde) continue;
    const char* type = atom_text(v->type);
    std::string key = "TYPE" + std::to_string(written++);
    profile_write_text(ini_path, "Viewers", key.c_str(), type);
    // A program the system named stays the system's: saving it would make
    // it a setting of ours from the next start on.
    bool own_command = !v->command.empty() && !v->system_command;
    profile_write_text(ini_path, "Viewers", type, own_command ? v->command.c_str() : nullptr);
    if (v->suffix_count > 0) {
      // Only the trailing space is trimmed for the file; add_suffixes puts it back on reading.
      std::string suffixes = v->suffixes;
      while (!suffixes.empty() && suffixes.back() == ' ') suffixes.pop_back();
      profile_write_text(ini_path, "Suffixes", type, suffixes.c_str());
    }
    profile_write_text(ini_path, "Encodings", type, v->encoding ? atom_text(v->encoding) : ENCODING_BINARY);
    // A description equal to the type needs no key, since read_mime_table falls back to the type
    // name.
    if (v->description != type) profile_write_text(ini_path, "MIME Descriptions", type, v->description.c_str());
    profile_write_text(ini_path, "SDI_Viewers", type, v->dde_service.c_str());
  }
  std::string past = "TYPE" + std::to_string(written);
  // Ends the list after the last key written: with seven types saved, TYPE7 is cleared, so any
  // higher keys from a longer list are not reached.
  profile_write_text(ini_path, "Viewers", past.c_str(), nullptr);
  profile_write_text(ini_path, "Helpers", "mailto", prefs.helper_mailto.c_str());
  profile_write_text(ini_path, "Helpers", "telnet", prefs.helper_telnet.c_str());
  profile_write_text(ini_path, "Helpers", "ftp", prefs.helper_ftp.c_str());
  profile_batch_end(ini_path);
}

void mime_table_load_prefs() {
  // Reading must come first: saving before it would overwrite the user's settings with the
  // built-in values.
  read_mime_table();
  prefs_save_mime_table();
}
