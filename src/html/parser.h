#pragma once
// The SGML parser: a Stream that turns HTML bytes into calls on a
// MarkupSink, one byte at a time, so blocks may be split anywhere. The
// bytes are decoded into UTF-8 on the way in (load/charset.h); the sink
// sees UTF-8 only.
#include <cstdint>
#include <string>
#include <vector>

#include "html/dtd.h"
#include "load/charset.h"
#include "load/stream.h"

struct BrowserWindow;
struct Request;
struct MarkupSink;

// A sink's operations. block_done is optional (only the HTML builder has
// one) and is called after each block given to put_block. Runs of plain
// text may arrive through put_block instead of put_char one by one; a sink
// without put_block gets them one by one.
struct MarkupSinkClass {
  const char* name;
  // The document ended: finish and free the sink.
  void (*free)(MarkupSink* sink);
  // The load failed or was cancelled: discard and free the sink.
  void (*abort)(MarkupSink* sink, int32_t code);
  void (*put_char)(MarkupSink* sink, int32_t byte);
  void (*put_string)(MarkupSink* sink, const char* text);
  void (*put_block)(MarkupSink* sink, const char* text, int32_t length);
  // present[i] is 1 for each attribute seen in this tag; values[i] is its
  // value or null when it had none. Entries not present may be stale.
  void (*start_element)(MarkupSink* sink, int32_t tag, const int32_t* present, const char* const* values);
  void (*end_element)(MarkupSink* sink, int32_t tag);
  void (*put_entity)(MarkupSink* sink, int32_t entity);
  void (*block_done)(MarkupSink* sink);
  // Optional: told once which character set the document is read in (its
  // canonical name), before the first character that depends on it.
  void (*charset_known)(MarkupSink* sink, const char* charset);
};

struct MarkupSink {
  const MarkupSinkClass* cls;
};

// Parser states.
enum : int32_t {
  SGML_TEXT = 0,
  SGML_LITERAL_END = 1,
  SGML_TAG_NAME = 2,
  SGML_IN_TAG = 3,
  SGML_ATTRIBUTE_NAME = 4,
  SGML_AFTER_NAME = 5,
  SGML_AFTER_EQUALS = 6,
  SGML_UNQUOTED_VALUE = 7,
  SGML_AFTER_AMPERSAND = 8,
  SGML_NUMERIC_REFERENCE = 9,
  SGML_SINGLE_QUOTED_VALUE = 10,
  SGML_QUOTED_VALUE = 11,
  SGML_VALUE_REFERENCE = 12,
  SGML_END_TAG_NAME = 13,
  SGML_NAMED_REFERENCE = 14,
  SGML_SKIP_TAG = 15,
  SGML_DECLARATION = 16,
  SGML_DECLARATION_DASH = 17,
  SGML_COMMENT = 18,
  SGML_BETWEEN_COMMENTS = 19,
  SGML_BETWEEN_DASH = 20,
  SGML_COMMENT_DASH = 21,
  SGML_COMMENT_DASHES = 22,
};

// Limits of text read inside tags.
constexpr size_t SGML_QUOTED_VALUE_MAX = 1023;  // bytes a quoted value keeps
constexpr size_t SGML_REFERENCE_BUFFER_MAX = 1024;
constexpr size_t SGML_REFERENCE_MAX = 255;  // longest reference replaced in a value
constexpr size_t SGML_NUMBER_DIGITS_MAX = 16;  // digits kept of a numeric reference

struct SgmlParser : Stream {
  const Dtd* dtd = nullptr;
  const MarkupSinkClass* sink_class = nullptr;
  MarkupSink* sink = nullptr;
  int32_t expected_length = 0;
  int64_t byte_count = 0;
  // A document shown in a window takes this many bytes at most (0: any);
  // the rest is refused, once, with a message naming `address`.
  int64_t byte_limit = 0;
  std::string address;
  bool limit_reached = false;
  const TagInfo* current_tag = nullptr;
  int32_t current_attribute = -1;
  std::string buffer;
  std::vector<const TagInfo*> open_elements;  // innermost last
  int32_t reference_start = 0;
  int32_t state = SGML_TEXT;
  int32_t saved_state = SGML_TEXT;
  int32_t present[MAX_ATTRIBUTES] = {};
  std::string values[MAX_ATTRIBUTES];
  bool has_value[MAX_ATTRIBUTES] = {};
  BrowserWindow* window = nullptr;
  bool strict_html = false;
  // How often each tag is on open_elements, so an end tag finds out in
  // constant time whether it closes anything.
  std::vector<int32_t> open_count;
  // The input's decoder and what it gave for the block being parsed.
  TextDecoder* decoder = nullptr;
  std::string decoded;
  bool charset_told = false;
  // A numeric reference with more digits than any value needs.
  bool reference_overflow = false;
};

// A parser feeding `sink`, for tests and readers that have no Request.
// expected_length 0 means unknown (no progress). Strict_HTML is read now.
// `charset` is the label the bytes are declared in (empty: found from the
// bytes, with Default_Character_Set for what is not UTF-8).
SgmlParser* sgml_parser_new(BrowserWindow* window, const Dtd* dtd, MarkupSink* sink, int32_t expected_length,
                            std::string_view charset = {});
// The Stream of kind "SGMLParser" (null and error 20070 queued when out of
// memory); the expected length and a charset the server named come from
// the Request.
Stream* make_sgml_parser(BrowserWindow* window, const Dtd* dtd, MarkupSink* sink, Request* request);
// Makes the parser take at most `limit` bytes (0: any) of the document at
// `address`: past it, it says so once and asks for no more.
void sgml_parser_limit(Stream* parser, int64_t limit, const std::string& address);
// Parse bytes; sgml_parse_block calls the sink's block_done afterwards.
// Bytes of one character may come in different calls.
void sgml_parse_byte(SgmlParser* parser, int32_t byte);
void sgml_parse_block(SgmlParser* parser, const char* bytes, int32_t length);
// End of input: the sink's free, then the parser is freed.
void sgml_parser_end(SgmlParser* parser);
// Abort: the sink's abort with the code, then the parser is freed.
void sgml_parser_abort(SgmlParser* parser, int32_t code);
