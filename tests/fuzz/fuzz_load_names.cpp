// Addresses and names from servers and folders decide file names, types
// and listing links. Whatever the bytes, the results stay bounded, the
// saved-copy name stays a plain short name, a listing entry never turns a
// name into markup, and line-end conversion keeps every other byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "load/convert.h"
#include "load/file/file_load.h"
#include "load/file/listing.h"
#include "nav/load_manager.h"
#include "load/mime_types.h"
#include "load/mime_viewer.h"
#include "load/net_to_text.h"

namespace {

struct Sink : Stream {
  std::string* out = nullptr;
};
int32_t sink_block(Stream* s, const char* b, int32_t n) {
  static_cast<Sink*>(s)->out->append(b, size_t(n));
  return 1;
}
int32_t sink_char(Stream* s, int32_t c) {
  char ch = char(c);
  return sink_block(s, &ch, 1);
}
int32_t sink_string(Stream* s, const char* t) { return sink_block(s, t, int32_t(std::char_traits<char>::length(t))); }
void sink_end(Stream* s) { delete static_cast<Sink*>(s); }
void sink_abort(Stream* s, int32_t) { delete static_cast<Sink*>(s); }
const StreamClass SINK = {"Sink", "", "", nullptr, sink_end, sink_abort, sink_char, sink_string, sink_block};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    mime_table_init();
    ready = true;
  }
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string first = input.substr(0, nl);
  std::string second = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  std::string name = temp_file_name(first.c_str(), intern_atom(second.substr(0, 64)));
  if (name.size() > 12) abort();
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.'))
      abort();

  TypeAndEncoding te = type_from_name(first.c_str());
  if (te.type == NO_ATOM) abort();
  (void)wildcard_match(first.c_str(), second.c_str());
  (void)url_to_local_path(first);
  (void)canonicalise_url(complete_typed_address(first));
  (void)document_key(first, 1, second);

  std::string entry = listing_entry("file:///d", first);
  std::string shown = entry.substr(entry.find("\">") + 2);
  if (shown.find('<') != shown.rfind('<')) abort();  // only the closing </A>
  if (entry.find('"', 9) != entry.find("\">")) abort();

  std::string out;
  auto* sink = new Sink;
  sink->cls = &SINK;
  sink->out = &out;
  Stream* s = wrap_net_to_text(sink);
  size_t half = input.size() / 2;
  stream_put_block(s, input.data(), int32_t(half));
  stream_put_block(s, input.data() + half, int32_t(input.size() - half));
  stream_end(s);
  // Every line end (CR LF, LF or a lone CR) becomes one LF, wherever the
  // blocks were cut; everything else stays as it was.
  std::string expected;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      expected.push_back('\n');
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      expected.push_back(input[i]);
    }
  }
  if (out != expected) abort();
  return 0;
}
