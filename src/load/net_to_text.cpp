#include "load/net_to_text.h"

#include <cstring>
#include <string>

namespace {

struct NetToText : Stream {
  StreamClass own_class;  // the wrapped Stream's texts under this kind's name
  int32_t last_was_cr = 0;
  Stream* next = nullptr;
};

NetToText* self(Stream* s) { return static_cast<NetToText*>(s); }

int32_t ntt_put_block(Stream* s, const char* bytes, int32_t length) {
  NetToText* n = self(s);
  if (length <= 0) return 1;
  // Every line end (CR LF, LF or CR alone) becomes one LF, the line end of
  // this system's text files. A block without a CR is already in that form
  // (but for the LF of a CR LF split between blocks) and is handed on
  // without a copy; the rest is copied in runs between line ends.
  if (!std::memchr(bytes, '\r', size_t(length))) {
    bool split_pair = n->last_was_cr && bytes[0] == '\n';
    n->last_was_cr = 0;
    if (split_pair && --length == 0) return 1;
    return stream_put_block(n->next, split_pair ? bytes + 1 : bytes, length);
  }
  const char* end = bytes + length;
  auto line_end = [end](const char* from) {
    while (from < end && *from != '\r' && *from != '\n') ++from;
    return from;
  };
  const char* p = bytes;
  const char* e = line_end(p);
  std::string out;
  out.reserve(size_t(length));
  for (;;) {
    out.append(p, size_t(e - p));
    if (e > p) n->last_was_cr = 0;
    if (e == end) break;
    if (*e == '\r') {
      out.push_back('\n');
      n->last_was_cr = 1;
    } else {
      if (!n->last_was_cr) out.push_back('\n');
      n->last_was_cr = 0;
    }
    p = e + 1;
    e = line_end(p);
  }
  if (out.empty()) return 1;
  return stream_put_block(n->next, out.data(), int32_t(out.size()));
}

int32_t ntt_put_char(Stream* s, int32_t ch) {
  char c = char(ch);
  return ntt_put_block(s, &c, 1);
}

int32_t ntt_put_string(Stream* s, const char* text) {
  if (!text) return 1;
  return ntt_put_block(s, text, int32_t(std::strlen(text)));
}

void ntt_end(Stream* s) {
  NetToText* n = self(s);
  stream_end(n->next);
  delete n;
}

void ntt_abort(Stream* s, int32_t code) {
  NetToText* n = self(s);
  stream_abort(n->next, code);
  delete n;
}

// The wrapped Stream's prepare step still has to run (a FileWriter chooses
// its file there), so the wrapper hands it the inner Stream.
int32_t ntt_prepare(BrowserWindow* window, int32_t state, void** data) {
  auto* prep = static_cast<StreamPrepare*>(*data);
  while (prep->stream && prep->stream->cls->prepare == ntt_prepare) prep->stream = self(prep->stream)->next;
  if (!prep->stream || !prep->stream->cls->prepare) {
    if (prep->result) *prep->result = 1;
    return STEP_DONE;
  }
  return prep->stream->cls->prepare(window, state, data);
}

}  // namespace

Stream* wrap_net_to_text(Stream* next) {
  if (!next) return nullptr;
  auto* n = new NetToText;
  n->own_class.name = "NetToText";
  n->own_class.progress_text = next->cls->progress_text;
  n->own_class.progress_sized_text = next->cls->progress_sized_text;
  n->own_class.prepare = next->cls->prepare ? ntt_prepare : nullptr;
  n->own_class.end = ntt_end;
  n->own_class.abort = ntt_abort;
  n->own_class.put_char = ntt_put_char;
  n->own_class.put_string = ntt_put_string;
  n->own_class.put_block = ntt_put_block;
  n->cls = &n->own_class;
  n->next = next;
  return n;
}
