/*
 * Turns plain text into HTML source for the parser stream that html_converter returns: &, < and >
 * become entities and the whole text stands between <PRE> and </PRE>. The single-character and
 * string operations both go through put_block, so the escaping is in one place. The converter owns
 * the parser, and end or abort passes the call on and then deletes the converter.
 */
#include "html/plain_text.h"

#include <new>
#include <string>

#include "html/builder.h"

namespace {

struct PlainTextStream : Stream {
  StreamClass own_class;  // the parser's status texts, our operations
  Stream* parser = nullptr;
  bool opened = false;
};

PlainTextStream* self(Stream* s) { return static_cast<PlainTextStream*>(s); }

// Runs ahead of each block but sends the tag once. end() calls it too, so an empty text still
// gives a matched <PRE></PRE> pair.
bool open_block(PlainTextStream* s) {
  if (s->opened) return true;
  s->opened = true;
  return stream_put_string(s->parser, "<PRE>") != 0;
}

int32_t put_block(Stream* stream, const char* bytes, int32_t length) {
  PlainTextStream* s = self(stream);
  if (!open_block(s)) return 0;
  std::string out;
  // Sixteen spare bytes hold a few entities; beyond that the string grows. "a<b" goes out as
  // "a&lt;b", 6 bytes for 3.
  out.reserve(size_t(length) + 16);
  for (int32_t i = 0; i < length; ++i) {
    switch (bytes[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += bytes[i];
    }
  }
  return stream_put_block(s->parser, out.data(), int32_t(out.size()));
}

int32_t put_char(Stream* stream, int32_t ch) {
  char c = char(ch);
  return put_block(stream, &c, 1);
}

int32_t put_string(Stream* stream, const char* text) {
  return put_block(stream, text, int32_t(std::char_traits<char>::length(text)));
}

void end(Stream* stream) {
  PlainTextStream* s = self(stream);
  open_block(s);
  stream_put_string(s->parser, "</PRE>");
  stream_end(s->parser);
  delete s;
}

void abort(Stream* stream, int32_t code) {
  PlainTextStream* s = self(stream);
  stream_abort(s->parser, code);
  delete s;
}

}  // namespace

Stream* plain_text_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                             Atom output_format, Stream* sink) {
  Stream* parser = html_converter(window, request, user_data, input_type, output_format, sink);
  if (!parser) return nullptr;
  auto* s = new (std::nothrow) PlainTextStream;
  if (!s) {
    // No caller has seen the parser yet, so it is ended here.
    stream_abort(parser, 0);
    return nullptr;
  }
  s->own_class = *parser->cls;
  s->own_class.name = "PlainText";
  // A preparation step would be handed this Stream, not the parser.
  s->own_class.prepare = nullptr;
  s->own_class.end = end;
  s->own_class.abort = abort;
  s->own_class.put_char = put_char;
  s->own_class.put_string = put_string;
  s->own_class.put_block = put_block;
  s->cls = &s->own_class;
  s->parser = parser;
  return s;
}
