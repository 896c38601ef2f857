/*
 * Chooses the Stream that receives a loaded body. choose_converter weighs the Request's converter
 * list against the received type and wanted format, then calls the constructor of the best entry.
 * For types to be presented that is present_by_viewer, which follows the type's MimeViewer record
 * to a DDE viewer, a helper program, a built-in constructor or the disk. A type without a record
 * may first gain one from the address's extension. The standard entries live in one shared table
 * whose constructors register_standard_converter sets. stream_push_prepare then starts a Stream's
 * own preparation as a task.
 */
#include "load/convert.h"

#include <cstring>

#include "core/strings.h"
#include "load/file_writer.h"
#include "load/load_hooks.h"
#include "load/mime_viewer.h"
#include "platform/mime_db.h"
#include "core/browser_window.h"

namespace {

constexpr float QUALITY_BEST = 1.0f;
constexpr float QUALITY_XBM = 0.8f;
// Given to the FORMAT_ANY entries, so a specific entry that also matches wins with 1.0 against
// 0.3.
constexpr float QUALITY_FALLBACK = 0.3f;
// Lower than each table quality, so the first matching entry replaces it.
constexpr float QUALITY_NONE = -1e10f;
constexpr size_t EXE_TYPE_LIMIT = 63;

// Fits save_to_disk_writer to the converter signature: format and sink are dropped, and no done
// callback is passed.
Stream* unknown_to_disk(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom, Stream*) {
  return save_to_disk_writer(window, request, user_data, type, nullptr);
}

// Order matters among equal qualities: choose_converter keeps the first one it meets.
std::vector<Converter> make_standard() {
  auto entry = [](const char* in, const char* out, float q, ConverterFn fn) {
    return Converter{intern_atom(in), intern_atom(out), fn, nullptr, q};
  };
  return {
      entry("image/gif", FORMAT_INLINE_IMAGE, QUALITY_BEST, nullptr),
      entry("image/jpeg", FORMAT_INLINE_IMAGE, QUALITY_BEST, nullptr),
      entry("image/x-xbitmap", FORMAT_INLINE_IMAGE, QUALITY_XBM, nullptr),
      entry("image/png", FORMAT_INLINE_IMAGE, QUALITY_BEST, nullptr),
      entry(TYPE_HTML, FORMAT_PRESENT, QUALITY_BEST, present_by_viewer),
      entry(TYPE_PLAIN, FORMAT_PRESENT, QUALITY_BEST, present_by_viewer),
      entry("image/gif", FORMAT_PRESENT, QUALITY_BEST, present_by_viewer),
      entry("image/jpeg", FORMAT_PRESENT, QUALITY_BEST, present_by_viewer),
      entry("image/png", FORMAT_PRESENT, QUALITY_BEST, present_by_viewer),
      entry("audio/basic", FORMAT_PRESENT, QUALITY_BEST, present_by_viewer),
      entry("audio/x-aiff", FORMAT_PRESENT, QUALITY_BEST, present_by_viewer),
      entry(TYPE_HTML, FORMAT_HOTLIST, QUALITY_BEST, nullptr),
      entry(TYPE_HTML, FORMAT_GLOBAL_HISTORY, QUALITY_BEST, nullptr),
      entry(TYPE_HTML, FORMAT_MAP, QUALITY_BEST, nullptr),
      entry(FORMAT_ANY, FORMAT_PRESENT, QUALITY_FALLBACK, present_by_viewer),
      entry(FORMAT_ANY, FORMAT_UNKNOWN, QUALITY_FALLBACK, unknown_to_disk),
  };
}

// Built on the first call and then shared; registration changes the entries in place.
std::vector<Converter>& standard_table() {
  static std::vector<Converter> table = make_standard();
  return table;
}

// The equality test is needed for exact types, as wildcard_match refuses a pattern without '*'.
bool atom_matches(Atom pattern, Atom value) {
  return pattern == value || wildcard_match(atom_text(pattern), atom_text(value));
}

// The extension of the last segment of an address, with its '.'.
std::string address_extension(const std::string& address) {
  size_t slash = address.rfind('/');
  size_t dot = address.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return address.substr(dot);
}

// A type nobody registered may still be known to the system by the
// address's extension; such a type gets a record like any other.
Atom type_from_associations(Request* request, Atom type) {
  if (!request->target || request->target->first_address.empty()) return type;
  std::string ext = address_extension(request->target->first_address);
  if (ext.empty()) return type;
  // Only the first four characters are compared, so ".exe?x" counts as a program too.
  bool exe = ext.size() >= 4 && str_equal_nocase(ext.substr(0, 4), ".exe");
  if (!exe) {
    FileAssociation assoc;
    if (!mime_db_lookup_extension(ext.substr(1), assoc) || assoc.type.empty()) return type;
    // The system only names the type: a type we know keeps its record
    // (the built-in viewers above all), and a new record's program is
    // marked as the system's, which a document from the network never
    // starts unless the user picks it in the Unhandled File Type dialog.
    if (MimeViewer* known = find_viewer(assoc.type.c_str())) return known->type;
    MimeViewer* v = define_viewer(assoc.type.c_str(), assoc.type.c_str(), ext.c_str(), ENCODING_BINARY,
                                  assoc.command.empty() ? nullptr : assoc.command.c_str(), nullptr, nullptr);
    if (v && !assoc.command.empty()) v->system_command = true;
    return v ? v->type : type;
  }
  // Only a program a local page links to is run this way; a copy of a
  // downloaded program (the disk cache also names local files) never is.
  if (request->local_path.empty() || !str_starts_with_nocase(request->target->first_address, "file:") ||
      !is_file_address(request->referer))
    return type;
  // The path itself becomes the type name, cut to 63 bytes, while the command keeps the full path.
  std::string name = request->local_path;
  if (name.size() > EXE_TYPE_LIMIT) name.resize(EXE_TYPE_LIMIT);
  MimeViewer* v = define_viewer(name.c_str(), name.c_str(), nullptr, ENCODING_BINARY, request->local_path.c_str(),
                                nullptr, nullptr);
  return v ? v->type : type;
}

}  // namespace

const std::vector<Converter>& standard_converters() { return standard_table(); }

// Matches both atoms exactly, without wildcards, and a null argument is looked up as "".
bool register_standard_converter(const char* input_type, const char* output_format, ConverterFn construct) {
  Atom in = intern_atom(input_type ? input_type : "");
  Atom out = intern_atom(output_format ? output_format : "");
  for (Converter& c : standard_table())
    if (c.input_type == in && c.output_format == out) {
      c.construct = construct;
      return true;
    }
  return false;
}

bool wildcard_match(const char* pattern, const char* type) {
  if (!pattern || !type) return false;
  if (std::strcmp(pattern, "*") == 0) return true;
  // Without a '*' even an identical type fails here; atom_matches has already tested equality.
  if (!std::strchr(pattern, '*')) return false;
  const char* ps = std::strchr(pattern, '/');
  const char* ts = std::strchr(type, '/');
  if (!ps || !ts) return false;
  std::string_view p_major(pattern, size_t(ps - pattern)), p_minor(ps + 1);
  std::string_view t_major(type, size_t(ts - type)), t_minor(ts + 1);
  if (!p_major.empty() && p_major.back() == '*' && (p_minor == "*" || str_equal_nocase(p_minor, t_minor)))
    return true;
  return p_minor == "*" && str_equal_nocase(p_major, t_major);
}

Stream* choose_converter(BrowserWindow* window, Atom input_type, Request* request) {
  if (!request) return nullptr;
  // No conversion is wanted, so the Request's own sink takes the data directly.
  if (request->output_format == intern_atom(FORMAT_ANY) || request->output_format == input_type)
    return request->sink;
  const Converter* best = nullptr;
  float best_quality = QUALITY_NONE;
  for (const Converter& c : request->converters) {
    if (!atom_matches(c.input_type, input_type) || !atom_matches(c.output_format, request->output_format)) continue;
    // Strictly greater, so a tie stays with the earlier entry.
    if (c.quality > best_quality) {
      best = &c;
      best_quality = c.quality;
    }
  }
  // A best entry without a constructor ends the search; the next best is not tried.
  if (!best || !best->construct) return nullptr;
  // The constructor may add converters to the Request; keep what we call.
  Converter chosen = *best;
  return chosen.construct(window, request, chosen.user_data, input_type, request->output_format, request->sink);
}

// The order of the tests is the order of preference: registered DDE viewer, the record's DDE
// service, helper command, built-in constructor, disk. The built-in constructor gets
// request->sink, not the sink argument.
Stream* present_by_viewer(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom format,
                          Stream* sink) {
  // Records the type as received, before an association can replace it.
  if (window) window->last_content_type = atom_text(type);
  MimeViewer* v = find_viewer(atom_text(type));
  if (!v) {
    type = type_from_associations(request, type);
    v = find_viewer(atom_text(type));
  }
  if (v) {
    const char* type_text = atom_text(type);
    if (load_hooks.dde_viewer_registered(type_text)) {
      v->presentation = PRESENT_DDE_VIEWER;
      return dde_viewer_writer(window, request, user_data, type, nullptr);
    }
    if (!v->dde_service.empty()) {
      bool answers = load_hooks.dde_service_answers(v->dde_service.c_str());
      // A silent service is started through its command, where 0 means started. With no command,
      // or a failed start, there is no Stream.
      if (!answers && (v->command.empty() || load_hooks.run_command_line(v->command) != 0)) return nullptr;
      v->active_service = v->dde_service;
      // The record keeps this choice until the end of the transfer, where fw_end reads it to
      // decide who gets the file.
      v->presentation = PRESENT_DDE_VIEWER;
      return single_viewer_writer(window, request, user_data, type, nullptr);
    }
    // A system command is passed over for network data, which then falls to the built-in
    // constructor or to saving.
    if (!v->command.empty() && !(v->system_command && request_from_network(request))) {
      v->presentation = PRESENT_HELPER;
      return helper_writer(window, request, user_data, type, nullptr);
    }
    if (v->construct) {
      v->presentation = PRESENT_BUILT_IN;
      return v->construct(window, request, user_data, type, format, request->sink);
    }
    v->presentation = PRESENT_SAVED;
  }
  return save_to_disk_writer(window, request, user_data, type, nullptr);
}

// Returns false when the Stream needs no preparation, so the caller can send data at once.
// Otherwise the pushed task stores its verdict through `result`, which must stay valid until then.
bool stream_push_prepare(Stream* stream, Request* request, int32_t* result) {
  if (!stream || !stream->cls->prepare) return false;
  auto* prep = new StreamPrepare;
  prep->stream = stream;
  prep->request = request;
  prep->result = result;
  task_push(stream->cls->prepare, prep);
  return true;
}
