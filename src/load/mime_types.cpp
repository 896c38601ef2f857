/*
 * Derives types, encodings, file names and status texts from the MimeViewer table and from
 * addresses. Lookups by name reduce an address to its last segment and then its suffix, which is
 * searched for in the records' suffix lists; temp_file_name goes the other way and takes a suffix
 * from the type when the address has no usable one. The only state kept here is the counter for
 * made-up names.
 */
#include "load/mime_types.h"

#include "core/url.h"
#include "core/errors.h"
#include "core/strings.h"
#include "load/mime_viewer.h"
#include "load/request.h"
#include "load/stream.h"
#include "resources/strings.h"

namespace {

constexpr size_t NAME_SUFFIX_LIMIT = 31;
constexpr size_t TEMP_BASE_LIMIT = 8;
constexpr size_t TEMP_EXT_LIMIT = 3;
constexpr size_t STATUS_TEXT_LIMIT = 1024;

int temp_counter = 0;

// Explicit ranges keep the test independent of the locale and reject bytes outside ASCII.
bool safe_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string safe_name_part(const std::string& s) {
  std::string out;
  for (char c : s)
    if (safe_name_char(c)) out.push_back(c);
  return out;
}

}  // namespace

TypeAndEncoding find_viewer_by_suffix(const char* suffix) {
  std::string key;
  for (const char* p = suffix ? suffix : ""; *p; ++p)
    if (*p != '.') key.push_back(*p);
  // The dot and the space delimit a whole entry: "HTM" becomes ".htm ", which does not match
  // inside ".html ". An empty suffix gives ". ", which no stored entry contains.
  key = "." + str_lower_ascii(key) + " ";
  int count = mime_table_count();
  for (int i = 0; i < count; ++i) {
    MimeViewer* v = mime_table_at(i);
    if (v && v->suffix_count > 0 && v->suffixes.find(key) != std::string::npos) return {v->type, v->encoding};
  }
  return {intern_atom(TYPE_OCTET_STREAM), NO_ATOM};
}

TypeAndEncoding type_from_name(const char* name) {
  std::string s = name ? name : "";
  size_t slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  // A folder goes through the table too, so it gets whichever record holds "html".
  if (last.empty()) return find_viewer_by_suffix("html");
  size_t dot = last.rfind('.');
  if (dot == std::string::npos) return {intern_atom(TYPE_PLAIN), intern_atom(ENCODING_8BIT)};
  std::string suffix = last.substr(dot + 1);
  if (suffix.size() > NAME_SUFFIX_LIMIT) suffix.resize(NAME_SUFFIX_LIMIT);
  return find_viewer_by_suffix(suffix.c_str());
}

Atom encoding_of(Atom type) {
  MimeViewer* v = find_viewer(atom_text(type));
  if (v && v->encoding != NO_ATOM) return v->encoding;
  return intern_atom(ENCODING_BINARY);
}

// For ".jpeg .jpg " the result is "jpg", since "jpeg" is only remembered as the fallback; for
// ".aiff " alone it is "aiff".
std::string preferred_suffix(Atom type) {
  MimeViewer* v = find_viewer(atom_text(type));
  if (!v) return {};
  std::string first;
  size_t pos = 0;
  while (pos < v->suffixes.size()) {
    size_t dot = v->suffixes.find('.', pos);
    if (dot == std::string::npos) break;
    size_t end = v->suffixes.find(' ', dot);
    if (end == std::string::npos) end = v->suffixes.size();
    std::string s = v->suffixes.substr(dot + 1, end - dot - 1);
    if (!s.empty()) {
      if (s.size() <= TEMP_EXT_LIMIT) return s;
      if (first.empty()) first = s;
    }
    pos = end;
  }
  return first;
}

void temp_file_name_reset_counter() { temp_counter = 0; }

std::string temp_file_name(const char* address, Atom type) {
  std::string a = address ? address : "";
  size_t slash = a.rfind('/');
  std::string last = slash == std::string::npos ? a : a.substr(slash + 1);
  // The base ends at the first dot but the extension starts after the last, so "my file.tar.gz"
  // becomes "myfile.gz".
  size_t first_dot = last.find('.');
  std::string base = safe_name_part(last.substr(0, first_dot));
  std::string ext;
  size_t last_dot = last.rfind('.');
  if (last_dot != std::string::npos) ext = safe_name_part(last.substr(last_dot + 1));
  // The counter advances only when no usable character is left, as for ".profile" or an address
  // ending in a slash.
  if (base.empty()) base = str_format("gtr%d", temp_counter++);
  if (base.size() > TEMP_BASE_LIMIT) base.resize(TEMP_BASE_LIMIT);
  // A long extension is dropped, not cut: "page.html" of type text/html takes "htm" from the table
  // and becomes "page.htm".
  if (ext.size() > TEMP_EXT_LIMIT) ext.clear();
  if (ext.empty()) ext = safe_name_part(preferred_suffix(type));
  if (ext.empty()) ext = "tmp";
  return base + "." + ext;
}

// The size texts are the program's own numbered formats; the literal is
// the same text, used while the table lacks it.
std::string size_text(int32_t length) {
  long l = length;
  // A text from the table is used as the format itself, so it must take the same long arguments in
  // the same order as its fallback.
  auto fmt = [](int id, const char* fallback) {
    const char* t = text_of(id);
    return (t && *t) ? t : fallback;
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (l <= 998) return str_format(fmt(TXT_SIZE_BYTES, "%ld bytes"), l);
  if (l <= 9998) return str_format(fmt(TXT_SIZE_THOUSANDS, "%ld,%03ld bytes"), l / 1000, l % 1000);
  // 104857 is a tenth of a megabyte, rounded down: 2621440 gives 2 and 25 % 10, so "2.5 MB".
  // 1022975 is the last length shown as "998 KB".
  if (l > 1022975) return str_format(fmt(TXT_SIZE_MB, "%ld.%ld MB"), l / 1048576, (l / 104857) % 10);
#pragma GCC diagnostic pop
  return str_format("%ld KB", l / 1024);
}

void set_receive_status(BrowserWindow* window, Stream* stream, Request* request) {
  if (!stream || !request) return;
  // The address is about to be displayed, so its password is hidden first. `shown` must outlive
  // `address`, which points into it.
  std::string shown = request->target ? url_hide_password(request->target->address) : std::string();
  const char* address = shown.c_str();
  int32_t length = request->expected_length;
  std::string text;
  // Zero means the length is unknown: the text then takes the address alone, otherwise the size
  // followed by the address.
  if (length == 0) {
    text = str_format(stream->cls->progress_text ? stream->cls->progress_text : "%s", address);
  } else {
    text = str_format(stream->cls->progress_sized_text ? stream->cls->progress_sized_text : "%s%s",
                      size_text(length).c_str(), address);
  }
  if (text.size() > STATUS_TEXT_LIMIT - 1) text.resize(STATUS_TEXT_LIMIT - 1);
  progress_set_text(window, -1, text.c_str());
  if (length != 0) progress_set_subrange(window, 0, 100, length);
}
