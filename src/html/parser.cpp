/*
 * Turns the bytes of an HTML stream into calls on a MarkupSink: characters, entities, and starts
 * and ends of elements. Bytes arrive through the stream operations, which apply the size limit,
 * and go to feed, which decodes them and hands the text to parse_text. That passes plain runs on
 * as blocks and gives other bytes to parse, a state machine whose state lives in SgmlParser, so a
 * tag or reference may be split between calls. A parser is finished by exactly one of
 * sgml_parser_end and sgml_parser_abort, which also hand the sink its last call and delete the
 * parser.
 */
#include "html/parser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "load/atom.h"
#include "load/mime_types.h"
#include "load/request.h"
#include "resources/strings.h"

namespace {

constexpr size_t BUFFER_STEP = 128;

// Bytes that end a run of plain text: '&' (38) and '<' (60).
constexpr bool TEXT_STOP[256] = {
    false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, true,
    false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, true};

// Index of the first '<' or '&' at or after `from`, or `length`.
int32_t find_text_stop(const char* bytes, int32_t from, int32_t length) {
  // With SSE2, 16 bytes are compared at once by unaligned loads, and the lowest set bit of the
  // mask is the offset of the first hit. The loop stops while 16 bytes still fit, so nothing past
  // `length` is read: of 40 bytes it covers 0 to 31 and the table loop covers the rest.
  int32_t j = from;
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  for (; j + 16 <= length; j += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
    int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
    if (hits) return j + __builtin_ctz(unsigned(hits));
  }
#endif
  while (j < length && !TEXT_STOP[static_cast<unsigned char>(bytes[j])]) ++j;
  return j;
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(unsigned char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
// Space and every control character count as blank. The parameter is unsigned so that bytes of
// 0x80 and up, parts of UTF-8 characters, do not.
bool is_blank(unsigned char c) { return c < '!'; }
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

void append(SgmlParser* p, unsigned char c) {
  if (p->buffer.size() == p->buffer.capacity()) p->buffer.reserve(p->buffer.capacity() + BUFFER_STEP);
  p->buffer.push_back(char(c));
}

const TagInfo* innermost(const SgmlParser* p) {
  return p->open_elements.empty() ? nullptr : p->open_elements.back();
}

// The tag's index in the DTD's table, by pointer difference, so `tag` must point into
// p->dtd->tags.
int32_t tag_number(const SgmlParser* p, const TagInfo* tag) { return int32_t(tag - p->dtd->tags); }

// Reports the current tag to the sink, then records it as open if its content type needs an end.
// An attribute named without a value gives a null pointer, an empty value an empty string.
// has_value is not reset for each tag, so a slot whose `present` is 0 may still point to an
// earlier tag's value: `present` has to be looked at first. The pointers lead into p->values and
// hold only until those strings change.
void start_element(SgmlParser* p) {
  const TagInfo* tag = p->current_tag;
  const char* values[MAX_ATTRIBUTES];
  for (int32_t i = 0; i < MAX_ATTRIBUTES; ++i) values[i] = p->has_value[i] ? p->values[i].c_str() : nullptr;
  p->sink_class->start_element(p->sink, tag_number(p, tag), p->present, values);
  if (tag->content == CONTENT_LITERAL || tag->content == CONTENT_CONTAINER) {
    p->open_elements.push_back(tag);
    ++p->open_count[size_t(tag_number(p, tag))];
  }
}

// Ends `tag` and everything opened inside it, innermost first: with A, B, C open, the end of B
// reports C, then B, and leaves A. Empty elements have no end, and untracked ones are reported
// without touching the stack.
void end_element(SgmlParser* p, const TagInfo* tag) {
  if (tag->content == CONTENT_EMPTY) return;
  int32_t number = tag_number(p, tag);
  if (tag->content == CONTENT_UNTRACKED) {
    p->sink_class->end_element(p->sink, number);
    return;
  }
  // Without this test a stray end tag would find no match and close every open element.
  if (p->open_count[size_t(number)] == 0) return;
  while (!p->open_elements.empty()) {
    const TagInfo* top = p->open_elements.back();
    p->open_elements.pop_back();
    // open_count must fall with each pop, since it stands for the number of times the tag is on
    // the stack.
    --p->open_count[size_t(tag_number(p, top))];
    p->sink_class->end_element(p->sink, tag_number(p, top));
    if (top == tag) break;
  }
}

void store_value(SgmlParser* p) {
  // A value cut at its length limit may have lost the end of a character.
  utf8_cut(p->buffer, p->buffer.size());
  // -1 means the name was not found for this tag; the value is then read like others but dropped.
  if (p->current_attribute != -1) {
    // Swapping keeps both allocations for the next values.
    p->values[p->current_attribute].swap(p->buffer);
    p->has_value[p->current_attribute] = true;
  }
  p->buffer.clear();
  p->current_attribute = -1;
}

// Turns the name in the buffer into an attribute of the current tag. A repeated attribute starts
// afresh, so its last appearance counts, even one without a value.
void lookup_attribute(SgmlParser* p) {
  int32_t index = dtd_find_attribute(p->current_tag, p->buffer);
  p->current_attribute = index;
  if (index >= 0) {
    p->present[index] = 1;
    p->has_value[index] = false;
    p->values[index].clear();
  }
  p->buffer.clear();
}

// The character a numeric reference names: decimal digits, or hex digits
// after an 'x', read up to the first other character; 0 when there are no
// digits or they make 0. Numbers past Unicode, surrogates and overlong
// digit strings give U+FFFD; 128-159 are read as windows-1252, as pages
// written for it mean them.
char32_t reference_char(std::string_view digits, bool overflow) {
  bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  if (hex) digits.remove_prefix(1);
  uint32_t n = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else break;
    // The range test after each digit also keeps the sum from wrapping: n is at most 0x10FFFF
    // before it is multiplied by 16. "65" and "x41" both give 65, and "12z" gives 12.
    n = n * (hex ? 16 : 10) + d;
    if (n > 0x10FFFF) return 0xFFFD;
  }
  if (overflow) return 0xFFFD;
  if (n >= 0x80 && n <= 0x9F) return windows_1252_char(static_cast<unsigned char>(n));
  if (n >= 0xD800 && n <= 0xDFFF) return 0xFFFD;
  return n;
}

void put_utf8_char(SgmlParser* p, char32_t c) {
  std::string bytes;
  utf8_append(bytes, c);
  // The sink takes text byte by byte, so a character beyond ASCII arrives as several calls in
  // UTF-8 order.
  for (char b : bytes) p->sink_class->put_char(p->sink, static_cast<unsigned char>(b));
}

// A reference inside a value: true when it was replaced. `next` is the
// character that ended it.
bool replace_reference(SgmlParser* p, unsigned char next) {
  // reference_start is the index of the '&' in the buffer. For "a&lt" it is 1, and the name looked
  // up is "lt"; on success the buffer is cut back to "a" and the replacement appended. On failure
  // the buffer stays as written.
  size_t start = size_t(p->reference_start);
  if (start >= p->buffer.size() || p->buffer.size() - start >= SGML_REFERENCE_MAX) return false;
  std::string_view ref = std::string_view(p->buffer).substr(start + 1);
  if (!ref.empty() && ref[0] == '#') {
    char32_t c = reference_char(ref.substr(1), false);
    if (c == 0) return false;
    p->buffer.resize(start);
    utf8_append(p->buffer, c);
    return true;
  }
  // A name without its ';' before '=' is a query parameter ("?a=1&copy=2"),
  // not a reference.
  if (next == '=') return false;
  int32_t entity = dtd_find_reference(p->dtd, ref, next == ';');
  if (entity < 0) return false;
  p->buffer.resize(start);
  p->buffer.append(p->dtd->entity_texts[entity]);
  return true;
}

// The byte ends a reference but also has a job of its own where it stands
// (it starts a tag, or ends the tag or the value): it must not be eaten.
// A character beyond ASCII is text that only follows the reference; eating
// its first byte would also break it in two.
bool structural_after_reference(const SgmlParser* p, unsigned char c, int32_t state) {
  if (c >= 0x80) return true;
  if (state == SGML_TEXT) return c == '<';
  if (c == '>') return true;
  if (state == SGML_UNQUOTED_VALUE) return is_blank(c);
  if (state == SGML_QUOTED_VALUE) return c == '"';
  if (state == SGML_SINGLE_QUOTED_VALUE) return c == '\'';
  return false;
}

void parse(SgmlParser* p, unsigned char c) {
  MarkupSink* sink = p->sink;
  const MarkupSinkClass* cls = p->sink_class;
  // `return` means the byte has been used up; `continue` handles the same byte again in the state
  // just set. A new case must take one of the two ways on every path, and change the state before
  // `continue`, or the loop never ends.
  for (;;) {
    switch (p->state) {
      case SGML_TEXT: {
        const TagInfo* top = innermost(p);
        // Inside a literal element '&' is ordinary text, and '<' can only begin that element's own
        // end tag.
        if (c == '&' && (!top || top->content == CONTENT_CONTAINER)) {
          p->buffer.clear();
          p->state = SGML_AFTER_AMPERSAND;
        } else if (c == '<') {
          p->buffer.clear();
          p->state = (top && top->content == CONTENT_LITERAL) ? SGML_LITERAL_END : SGML_TAG_NAME;
        } else {
          cls->put_char(sink, c);
        }
        return;
      }
      case SGML_LITERAL_END: {
        const TagInfo* top = innermost(p);
        // The buffer holds what followed the '<', so its size tells which byte is due: '/' first,
        // then the letters of the name, then '>'. For a name of 3 letters these are positions 0, 1
        // to 3 and 4. Input is raised to upper case before comparing, so the DTD's names must be
        // in upper case.
        size_t i = p->buffer.size();
        append(p, c);
        std::string_view name = top ? top->name : "";
        unsigned char want = i == 0 ? '/' : (i - 1 < name.size() ? static_cast<unsigned char>(name[i - 1]) : 0);
        if (top && i <= name.size() && upper(c) == want) return;
        if (top && c == '>' && i == name.size() + 1) {
          end_element(p, top);
        } else {
          // Not the end tag after all: everything held back, this byte included, goes out as text.
          cls->put_char(sink, '<');
          for (char b : p->buffer) cls->put_char(sink, static_cast<unsigned char>(b));
        }
        p->buffer.clear();
        p->state = SGML_TEXT;
        return;
      }
      case SGML_TAG_NAME:
        // A tag name starts with a letter: "a < b", "x <= 3" and "<3" are
        // text, and dropping them up to some later '>' loses what the
        // page says ("zpipe < in > out" would read "zpipe  out").
        if (p->buffer.empty() && !is_letter(c) && c != '!' && c != '/' && c != '?') {
          cls->put_char(sink, '<');
          p->state = SGML_TEXT;
          continue;
        }
        if (is_name_char(c)) {
          append(p, c);
        } else if (c == '!') {
          p->state = SGML_DECLARATION;
        } else if (c == '/' && p->buffer.empty()) {
          p->state = SGML_END_TAG_NAME;
        } else {
          // "<br/>" is written for "<br>": the slash ends the name.
          int32_t tag = dtd_find_tag(p->dtd, p->buffer);
          p->buffer.clear();
          if (tag >= 0) {
            p->current_tag = &p->dtd->tags[tag];
            // The flags belong to one tag. Left over from the tag before, they would report
            // attributes this one does not have.
            for (int32_t i = 0; i < p->current_tag->attribute_count && i < MAX_ATTRIBUTES; ++i) p->present[i] = 0;
            p->current_attribute = -1;
            if (c == '>') {
              start_element(p);
              p->state = SGML_TEXT;
            } else {
              p->state = SGML_IN_TAG;
            }
          } else {
            // An unknown tag is dropped up to its '>', while the text that follows it is still
            // shown.
            p->state = c == '>' ? SGML_TEXT : SGML_SKIP_TAG;
          }
        }
        return;
      case SGML_IN_TAG:
        if (is_blank(c) || c == '/') return;
        // The element is reported only at the '>', when its attributes have all been read.
        if (c == '>') {
          start_element(p);
          p->state = SGML_TEXT;
        } else {
          append(p, c);
          p->state = SGML_ATTRIBUTE_NAME;
        }
        return;
      case SGML_ATTRIBUTE_NAME:
        if (is_blank(c) || c == '>' || c == '=') {
          lookup_attribute(p);
          if (c == '>') {
            start_element(p);
            p->state = SGML_TEXT;
          } else {
            p->state = c == '=' ? SGML_AFTER_EQUALS : SGML_AFTER_NAME;
          }
        } else {
          append(p, c);
        }
        return;
      case SGML_AFTER_NAME:
        // Blanks may stand before the '=' as in "width = 5". Any other character begins the next
        // attribute and leaves the last one present without a value.
        if (is_blank(c)) return;
        if (c == '>') {
          start_element(p);
          p->state = SGML_TEXT;
        } else if (c == '=') {
          p->state = SGML_AFTER_EQUALS;
        } else {
          append(p, c);
          p->state = SGML_ATTRIBUTE_NAME;
        }
        return;
      case SGML_AFTER_EQUALS:
        if (is_blank(c)) return;
        if (c == '>') {
          start_element(p);
          p->state = SGML_TEXT;
        } else if (c == '\'') {
          p->state = SGML_SINGLE_QUOTED_VALUE;
        } else if (c == '"') {
          p->state = SGML_QUOTED_VALUE;
        } else {
          append(p, c);
          p->state = SGML_UNQUOTED_VALUE;
        }
        return;
      case SGML_UNQUOTED_VALUE:
        // Only a blank or '>' ends an unquoted value, so the slashes of a path such as a/b/ stay
        // in it.
        if (is_blank(c) || c == '>') {
          store_value(p);
          if (c == '>') {
            start_element(p);
            p->state = SGML_TEXT;
          } else {
            p->state = SGML_IN_TAG;
          }
        } else if (c == '&') {
          p->reference_start = int32_t(p->buffer.size());
          append(p, c);
          p->saved_state = SGML_UNQUOTED_VALUE;
          p->state = SGML_VALUE_REFERENCE;
        } else {
          append(p, c);
        }
        return;
      case SGML_SINGLE_QUOTED_VALUE:
      case SGML_QUOTED_VALUE: {
        unsigned char closing = p->state == SGML_SINGLE_QUOTED_VALUE ? '\'' : '"';
        if (c == closing) {
          store_value(p);
          p->state = SGML_IN_TAG;
        } else if (c == '>' && !p->strict_html) {
          store_value(p);
          start_element(p);
          p->state = SGML_TEXT;
        } else if (p->buffer.size() <= SGML_QUOTED_VALUE_MAX) {
          if (c == '&') {
            p->reference_start = int32_t(p->buffer.size());
            p->saved_state = p->state;
            p->state = SGML_VALUE_REFERENCE;
          }
          append(p, c);
        }
        return;
      }
      case SGML_VALUE_REFERENCE:
        if (is_name_char(c) || c == '#') {
          if (p->buffer.size() < SGML_REFERENCE_BUFFER_MAX) append(p, c);
          return;
        }
        // The state goes back to the value first, because both the test and the repeat below
        // depend on it. If nothing was replaced, the reference stays in the buffer as written and
        // this byte is treated as part of the value or its end: in "?a=1&copy=2" the '=' is simply
        // appended.
        p->state = p->saved_state;
        if (replace_reference(p, c) && !structural_after_reference(p, c, p->state)) return;
        continue;
      case SGML_AFTER_AMPERSAND:
        if (c == '#') {
          p->state = SGML_NUMERIC_REFERENCE;
          p->reference_overflow = false;
          return;
        }
        // The byte after the '&' is already the first of the name, or shows that there is none, so
        // it is handled again rather than skipped.
        p->state = SGML_NAMED_REFERENCE;
        continue;
      case SGML_NUMERIC_REFERENCE: {
        if (is_name_char(c)) {
          if (p->buffer.size() < SGML_NUMBER_DIGITS_MAX) append(p, c);
          else p->reference_overflow = true;
          // Digits that do not fit are only noted: the shortened number would name some other
          // character, and reference_char gives U+FFFD instead.
          return;
        }
        char32_t n = reference_char(p->buffer, p->reference_overflow);
        if (n != 0) put_utf8_char(p, n);
        p->buffer.clear();
        p->state = SGML_TEXT;
        if (structural_after_reference(p, c, SGML_TEXT)) continue;
        return;
      }
      case SGML_NAMED_REFERENCE: {
        if (is_name_char(c) && p->buffer.size() < DTD_ENTITY_NAME_MAX) {
          append(p, c);
          return;
        }
        // Longer than any name: it is text, and so is this character.
        int32_t entity = is_name_char(c) ? -1 : dtd_find_reference(p->dtd, p->buffer, c == ';');
        p->state = SGML_TEXT;
        if (entity >= 0) {
          p->buffer.clear();
          // In text an entity reaches the sink as its number in the DTD; in attribute values
          // replace_reference puts in its text.
          cls->put_entity(sink, entity);
          if (structural_after_reference(p, c, SGML_TEXT)) continue;
          return;
        }
        cls->put_char(sink, '&');
        for (char b : p->buffer) cls->put_char(sink, static_cast<unsigned char>(b));
        p->buffer.clear();
        // The byte that ended the name has not been sent yet and may itself be '<' or '&', so the
        // text state decides what it is.
        continue;
      }
      case SGML_END_TAG_NAME:
        if (is_name_char(c)) {
          append(p, c);
          return;
        }
        if (p->buffer.empty()) {
          // "</>" ends the innermost open element, whichever it is; with nothing open it does
          // nothing.
          if (const TagInfo* top = innermost(p)) end_element(p, top);
        } else {
          int32_t tag = dtd_find_tag(p->dtd, p->buffer);
          if (tag >= 0) end_element(p, &p->dtd->tags[tag]);
        }
        p->buffer.clear();
        p->state = c == '>' ? SGML_TEXT : SGML_SKIP_TAG;
        return;
      case SGML_SKIP_TAG:
        if (c == '>') p->state = SGML_TEXT;
        return;
      case SGML_DECLARATION:
        // "<!" followed by anything but a dash, as in "<!DOCTYPE", is skipped up to the next '>'.
        p->state = c == '-' ? SGML_DECLARATION_DASH : (c == '>' ? SGML_TEXT : SGML_SKIP_TAG);
        return;
      case SGML_DECLARATION_DASH:
        p->state = c == '-' ? SGML_COMMENT : (c == '>' ? SGML_TEXT : SGML_SKIP_TAG);
        return;
      case SGML_COMMENT:
        if (c == '-') p->state = SGML_COMMENT_DASH;
        return;
      case SGML_COMMENT_DASH:
        // One dash inside a comment is part of it; two in a row are needed to close it.
        p->state = c == '-' ? SGML_COMMENT_DASHES : SGML_COMMENT;
        return;
      case SGML_COMMENT_DASHES:
        // After the closing dashes, '>' ends the declaration and more dashes change nothing, so
        // "--->" closes too. Any other character leads to the gap between comments, where a '>'
        // still ends the declaration and another "--" opens a further comment.
        if (c == '>')
          p->state = SGML_TEXT;
        else if (c != '-')
          p->state = SGML_BETWEEN_COMMENTS;
        return;
      case SGML_BETWEEN_COMMENTS:
        if (c == '-')
          p->state = SGML_BETWEEN_DASH;
        else if (c == '>')
          p->state = SGML_TEXT;
        return;
      case SGML_BETWEEN_DASH:
        p->state = c == '-' ? SGML_COMMENT : SGML_SKIP_TAG;
        return;
      default:
        p->state = SGML_TEXT;
        return;
    }
  }
}

void tell_charset(SgmlParser* p) {
  // The decoder may not know the charset at first, so this is tried after each piece of input
  // until it names one, and the sink hears of it once. Callers do it before parse_text, so the
  // sink knows before it gets the text just decoded.
  if (p->charset_told) return;
  const std::string& charset = text_decoder_charset(p->decoder);
  if (charset.empty()) return;
  p->charset_told = true;
  if (p->sink_class->charset_known) p->sink_class->charset_known(p->sink, charset.c_str());
}

// Decoded text through the state machine.
void parse_text(SgmlParser* p, const char* bytes, int32_t length) {
  MarkupSink* sink = p->sink;
  const MarkupSinkClass* cls = p->sink_class;
  for (int32_t i = 0; i < length;) {
    // Plain text outside any reference or tag goes to the sink as one
    // block: the same characters the state machine would pass one by one.
    if (p->state == SGML_TEXT) {
      const TagInfo* top = innermost(p);
      // The stop bytes must match what the text state of parse acts on: only '<' in a literal
      // element, '<' and '&' elsewhere. A byte missed here would reach the sink as plain text.
      bool amp_is_text = top && top->content == CONTENT_LITERAL;
      int32_t j = i;
      if (amp_is_text) {
        const void* lt = std::memchr(bytes + i, '<', size_t(length - i));
        j = lt ? int32_t(static_cast<const char*>(lt) - bytes) : length;
      } else {
        j = find_text_stop(bytes, i, length);
      }
      if (j > i) {
        // put_block is optional; a sink without it gets the same bytes singly.
        if (cls->put_block) {
          cls->put_block(sink, bytes + i, j - i);
        } else {
          for (int32_t k = i; k < j; ++k) cls->put_char(sink, static_cast<unsigned char>(bytes[k]));
        }
      }
      i = j;
      if (i >= length) break;
    }
    parse(p, static_cast<unsigned char>(bytes[i]));
    ++i;
  }
}

// Input bytes: counted for the progress, decoded, parsed.
void feed(SgmlParser* p, const char* bytes, int32_t length) {
  if (length <= 0) return;
  // These are bytes as received, before decoding, because expected_length and byte_limit are
  // compared with them. The count is clamped for the progress call, which takes an int.
  p->byte_count += length;
  if (p->expected_length) progress_advance(p->window, int(std::min<int64_t>(p->byte_count, INT32_MAX)));
  p->decoded.clear();
  text_decoder_put(p->decoder, bytes, size_t(length), p->decoded);
  tell_charset(p);
  parse_text(p, p->decoded.data(), int32_t(p->decoded.size()));
}

// How many of `length` more bytes the parser may still take; at the limit
// the user is told, once.
int32_t room_for(SgmlParser* p, int32_t length) {
  // 0 means no limit. With a limit of 100 and 90 bytes taken, a block of 30 gets 10 and the
  // message appears; a block of exactly 10 passes without one.
  if (p->byte_limit <= 0) return length;
  int64_t room = p->byte_limit - p->byte_count;
  if (room >= length) return length;
  if (!p->limit_reached) {
    p->limit_reached = true;
    report_error(p->window, TXT_DOCUMENT_TOO_LARGE, p->address.c_str(),
                 size_text(int32_t(std::min<int64_t>(p->byte_limit, INT32_MAX))).c_str());
  }
  return room > 0 ? int32_t(room) : 0;
}

// The stream operations return 1 when all of the input was taken and 0 when the limit cut it
// short. Only they ask room_for; sgml_parse_byte and sgml_parse_block take whatever they are
// given.
int32_t stream_put_char_op(Stream* s, int32_t ch) {
  auto* p = static_cast<SgmlParser*>(s);
  if (room_for(p, 1) < 1) return 0;
  sgml_parse_byte(p, ch);
  return 1;
}
int32_t stream_put_string_op(Stream* s, const char* text) {
  auto* p = static_cast<SgmlParser*>(s);
  for (const char* t = text; t && *t; ++t) {
    if (room_for(p, 1) < 1) return 0;
    sgml_parse_byte(p, static_cast<unsigned char>(*t));
  }
  return 1;
}
int32_t stream_put_block_op(Stream* s, const char* bytes, int32_t length) {
  auto* p = static_cast<SgmlParser*>(s);
  int32_t take = room_for(p, length);
  // The part that still fits is parsed before the 0 is returned, so the page is shown up to the
  // limit.
  sgml_parse_block(p, bytes, take);
  return take == length ? 1 : 0;
}
void stream_end_op(Stream* s) { sgml_parser_end(static_cast<SgmlParser*>(s)); }
void stream_abort_op(Stream* s, int32_t code) { sgml_parser_abort(static_cast<SgmlParser*>(s), code); }

const StreamClass SGML_PARSER_CLASS = {
    "SGMLParser",     "Receiving HTML document: %s", "Receiving HTML document (%s): %s", nullptr,
    stream_end_op,    stream_abort_op,               stream_put_char_op,                 stream_put_string_op,
    stream_put_block_op,
};

}  // namespace

// `sink` must not be null. If memory runs out the result is null and the sink has not been
// touched, so it still belongs to the caller; afterwards sgml_parser_end or sgml_parser_abort
// makes the last call on it.
SgmlParser* sgml_parser_new(BrowserWindow* window, const Dtd* dtd, MarkupSink* sink, int32_t expected_length,
                            std::string_view charset) {
  auto* p = new (std::nothrow) SgmlParser;
  if (!p) return nullptr;
  p->cls = &SGML_PARSER_CLASS;
  p->dtd = dtd;
  p->sink = sink;
  p->sink_class = sink->cls;
  p->expected_length = expected_length;
  p->window = window;
  // Copied once, so a change of the preference does not alter the rules in the middle of a page.
  p->strict_html = prefs.strict_html;
  p->buffer.reserve(BUFFER_STEP);
  p->open_count.assign(size_t(dtd->tag_count), 0);
  p->decoder = text_decoder_new(charset, prefs.default_charset);
  return p;
}

Stream* make_sgml_parser(BrowserWindow* window, const Dtd* dtd, MarkupSink* sink, Request* request) {
  // `request` may be null; the length is then 0, which switches off the progress calls here, in
  // feed and in sgml_parser_end.
  int32_t expected = request ? request->expected_length : 0;
  std::string_view charset = request && request->charset_given ? atom_text(request->charset) : "";
  SgmlParser* p = sgml_parser_new(window, dtd, sink, expected, charset);
  if (!p) {
    report_error(window, TXT_PARSER_NO_MEMORY);
    return nullptr;
  }
  if (expected) progress_set_subrange(window, 0, 100, expected);
  return p;
}

void sgml_parser_limit(Stream* parser, int64_t limit, const std::string& address) {
  // The class pointer shows whether the stream is one of these parsers; for any other the cast
  // below would be invalid, so the call does nothing.
  if (!parser || parser->cls != &SGML_PARSER_CLASS) return;
  auto* p = static_cast<SgmlParser*>(parser);
  p->byte_limit = limit > 0 ? limit : 0;
  p->address = address;
}

// Unlike sgml_parse_block, this does not call the sink's block_done.
void sgml_parse_byte(SgmlParser* p, int32_t byte) {
  char c = char(byte);
  feed(p, &c, 1);
}

void sgml_parse_block(SgmlParser* p, const char* bytes, int32_t length) {
  feed(p, bytes, length);
  if (p->sink_class->block_done) p->sink_class->block_done(p->sink);
}

// Does not touch the sink, which must have had its `free` or `abort` call before.
static void free_parser(SgmlParser* p) {
  text_decoder_free(p->decoder);
  delete p;
}

// Text the input ended inside of: a '<' that no tag followed, a literal
// element's end tag begun but never finished, a reference with nothing
// after it. The page meant them as text ("if a<", "AT&", "&copy"), so
// they go out as if the next byte had ended them.
static void finish_text(SgmlParser* p) {
  MarkupSink* sink = p->sink;
  const MarkupSinkClass* cls = p->sink_class;
  switch (p->state) {
    case SGML_TAG_NAME:
      // Only a bare '<' is given back. A tag name that was begun is dropped, as is a tag cut off
      // among its attributes, through the default case.
      if (p->buffer.empty()) cls->put_char(sink, '<');
      break;
    case SGML_LITERAL_END:
      cls->put_char(sink, '<');
      for (char b : p->buffer) cls->put_char(sink, static_cast<unsigned char>(b));
      break;
    case SGML_AFTER_AMPERSAND:
      cls->put_char(sink, '&');
      break;
    case SGML_NUMERIC_REFERENCE:
      if (char32_t n = reference_char(p->buffer, p->reference_overflow); n != 0) put_utf8_char(p, n);
      break;
    case SGML_NAMED_REFERENCE:
      if (int32_t entity = dtd_find_reference(p->dtd, p->buffer, false); entity >= 0) {
        cls->put_entity(sink, entity);
      } else {
        cls->put_char(sink, '&');
        for (char b : p->buffer) cls->put_char(sink, static_cast<unsigned char>(b));
      }
      break;
    default:
      break;
  }
  p->buffer.clear();
  p->state = SGML_TEXT;
}

// The order matters: what the decoder still held is parsed first, then an unfinished reference or
// '<' is settled, and only then is the sink freed, as both steps write to it. Elements still open
// get no end call. `p` is gone afterwards.
void sgml_parser_end(SgmlParser* p) {
  p->decoded.clear();
  text_decoder_finish(p->decoder, p->decoded);
  tell_charset(p);
  parse_text(p, p->decoded.data(), int32_t(p->decoded.size()));
  finish_text(p);
  p->sink_class->free(p->sink);
  // Fills the progress up even when fewer bytes came than were announced.
  if (p->expected_length) progress_advance(p->window, p->expected_length);
  free_parser(p);
}

// Drops whatever the decoder and the buffer still hold, and calls the sink's `abort` in place of
// `free`. `p` is gone afterwards.
void sgml_parser_abort(SgmlParser* p, int32_t code) {
  p->sink_class->abort(p->sink, code);
  free_parser(p);
}
