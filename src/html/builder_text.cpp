/*
 * Holds the attribute and lookup helpers and builds text runs and lists. Text goes a byte at a
 * time through run_append into the document's pool, while the current element keeps the offset and
 * length, so open_run must come first. Lists live on the Builder's lists stack, where list_start,
 * list_item and list_end keep item and list elements paired. Lists nested too deep are merely
 * counted, so that their ends match up.
 */
#include "html/builder.h"
#include "html/builder_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "load/load_hooks.h"
#include "load/request.h"
#include "resources/strings.h"
#include "core/browser_window.h"


namespace build_internal {

// The range check comes first because c is wider than a byte and may be negative.
bool is_white(int32_t c) { return c >= 0 && c < 256 && WHITE[c]; }
// True for an empty string. The cast keeps bytes above 127 from turning negative where char is
// signed.
bool is_blank_text(std::string_view s) {
  for (char c : s)
    if (!is_white(static_cast<unsigned char>(c))) return false;
  return true;
}


int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool has(const int32_t* present, const char* const* values, int32_t i) { return present[i] && values[i]; }
const char* value_or(const int32_t* present, const char* const* values, int32_t i, const char* fallback) {
  return has(present, values, i) ? values[i] : fallback;
}
bool equals(const int32_t* present, const char* const* values, int32_t i, const char* word) {
  return has(present, values, i) && str_equal_nocase(values[i], word);
}

// Does no range check, so rule out NO_ELEMENT before calling.
Element& el(Builder* b, int32_t i) { return b->document->elements[size_t(i)]; }

// Writes text to the pool, cut to what a 16-bit length holds.
void pool_write(Builder* b, std::string_view text, int32_t& offset, uint16_t& length) {
  // Cuts at the start of a character, so no UTF-8 sequence is split.
  if (text.size() > ELEMENT_TEXT_MAX) text = text.substr(0, utf8_char_start(text, ELEMENT_TEXT_MAX));
  offset = b->document->pool.used();
  // The pool stores the whole text or nothing; when it has no room, the length is 0.
  length = uint16_t(b->document->pool.append(text));
}

std::string resolve(HtmlSink* s, const char* target) {
  if (!target) target = "";
  // Cached addresses hold for one base, so a changed base empties the cache.
  if (s->resolved_base != s->base_address) {
    s->resolved.clear();
    s->resolved_base = s->base_address;
  }
  auto found = s->resolved.find(target);
  if (found != s->resolved.end()) return found->second;
  std::string address = html_hooks.resolve_url(s->base_address.c_str(), target);
  // When the cache is full, addresses are still resolved but no longer kept.
  if (s->resolved.size() < BUILDER_RESOLVED_MAX) s->resolved.emplace(target, address);
  return address;
}

const ParagraphStyle& style_of(Builder* b, int32_t index) { return b->document->sheet->styles[index]; }

bool in_table_outside_cell(Builder* b) {
  const auto& ts = b->document->table_stack;
  return !ts.empty() && el(b, ts.back()).kind == EK_TABLE_START;
}
bool in_cell(Builder* b) {
  const auto& ts = b->document->table_stack;
  return !ts.empty() && el(b, ts.back()).kind == EK_CELL_START;
}

// Kinds that cannot stand between the cells of a table: they get a cell of
// their own.
bool needs_cell(uint8_t kind) {
  // The ranges rest on the order of the kinds; one added between their ends gets a cell too.
  return kind == EK_IMAGE || kind == EK_RULE || (kind >= EK_INPUT_TEXT && kind <= EK_TEXTAREA) ||
         kind == EK_SELECT_MULTIPLE || (kind >= EK_ITEM_START && kind <= EK_INPUT_IMAGE) || kind == EK_TABLE_START;
}

void line_break(Builder* b) {
  append_element(b, EK_BREAK);
  b->at_line_start = true;
}

void blank_lines(Builder* b, int32_t lines) {
  append_element(b, EK_SPACE);
  // Checked because the append can fail and leave no current element.
  if (b->current != NO_ELEMENT) el(b, b->current).count = uint8_t(lines);
}

// ---------------------------------------------------------------- text


void open_run(Builder* b) {
  if (in_table_outside_cell(b)) table_cell(b, false, nullptr, nullptr);
  append_element(b, EK_TEXT);
  b->run_open = b->current != NO_ELEMENT;
}

void run_append(Builder* b, char c) {
  Element& e = el(b, b->current);
  // Counts the whole sequence that c may begin, not just one byte, so that a character does not
  // straddle two runs.
  if (e.text_length + utf8_sequence_length(c) > ELEMENT_TEXT_MAX) {
    // A run's length is 16-bit: go on in a new run of the same kind.
    append_element(b, EK_TEXT);
    if (b->current == NO_ELEMENT) return;
    b->run_open = true;
  }
  // Looked up again because the append above may have moved the array.
  Element& r = el(b, b->current);
  // A new element's text is -1; its first byte fixes where the run begins. The bytes must follow
  // one another in the pool, so nothing else may be written there during a run.
  if (r.text < 0) r.text = b->document->pool.used();
  if (b->document->pool.append(&c, 1) == 1) ++r.text_length;
}

// ---------------------------------------------------------------- lists

void close_dd_indent(Builder* b) {
  if (b->dd_indent) {
    append_element(b, EK_OUTDENT);
    b->dd_indent = false;
  }
}

bool list_start(Builder* b, int32_t tag) {
  if (b->lists.size() >= BUILDER_LIST_DEPTH) {
    ++b->lists_ignored;
    return false;
  }
  close_dd_indent(b);
  line_break(b);
  append_element(b, EK_LIST_START);
  b->lists.push_back({tag, 0});
  if (tag == TAG_DL) b->dd_indent = false;
  return true;
}

void list_end(Builder* b) {
  if (b->lists_ignored > 0) {
    --b->lists_ignored;
    return;
  }
  line_break(b);
  if (b->lists.empty()) return;
  // Items other than the last are ended by the next list_item, so just the last one is ended here.
  if (b->lists.back().items != 0) {
    append_element(b, EK_ITEM_END);
    b->item_suppress = false;
  }
  line_break(b);
  append_element(b, EK_LIST_END);
  b->lists.pop_back();
}

// An ordered list's item number as its TYPE writes it. Letters and Roman
// numerals only go so far; beyond that the number is written in digits.
std::string item_number(int32_t n, char numbering) {
  if ((numbering == 'a' || numbering == 'A') && n >= 1) {
    std::string out;
    // Letters count from 1 with no zero digit, hence the k - 1: 26 gives "z", 27 gives "aa" and 28
    // gives "ab".
    for (int64_t k = n; k > 0; k = (k - 1) / 26) out.insert(out.begin(), char(numbering + (k - 1) % 26));
    return out;
  }
  if ((numbering == 'i' || numbering == 'I') && n >= 1 && n < 4000) {
    static const struct {
      int32_t value;
      const char* lower;
      const char* upper;
    } ROMAN[] = {{1000, "m", "M"}, {900, "cm", "CM"}, {500, "d", "D"}, {400, "cd", "CD"}, {100, "c", "C"},
                 {90, "xc", "XC"}, {50, "l", "L"},    {40, "xl", "XL"}, {10, "x", "X"},   {9, "ix", "IX"},
                 {5, "v", "V"},       {4, "iv", "IV"},  {1, "i", "I"}};
    std::string out;
    // Goes from the largest value down, with pairs such as CM as entries of their own: 1994
    // becomes M, CM, XC, IV.
    for (const auto& r : ROMAN)
      for (; n >= r.value; n -= r.value) out += numbering == 'i' ? r.lower : r.upper;
    return out;
  }
  return str_format("%ld", long(n));
}

void list_item(Builder* b, const char* value) {
  if (b->lists.empty()) return;
  line_break(b);
  ListEntry& top = b->lists.back();
  if (top.items != 0) append_element(b, EK_ITEM_END);
  ++b->lists.back().items;
  switch (b->lists.back().tag) {
    case TAG_DL:
      b->item_suppress = true;
      break;
    case TAG_OL: {
      ListEntry& list = b->lists.back();
      if (value) {
        // Later items count on from here: VALUE=5 is followed by 6.
        list.number = str_to_int_clamped(value);
      } else if (list.number < INT32_MAX) {
        ++list.number;
      }
      builder_put_string(b, item_number(list.number, list.numbering));
      b->item_suppress = true;
      break;
    }
    case TAG_UL:
      builder_put_string(b, LIST_BULLET);
      b->item_suppress = true;
      break;
    default:
      break;
  }
  append_element(b, EK_ITEM_START);
  b->at_line_start = true;
}

}  // namespace build_internal
