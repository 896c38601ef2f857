/*
 * Declares the steps that append elements to a Builder's document and keep its open tables, lists
 * and text run in order. Elements are passed about by index, which el turns into a reference.
 * Attributes come as two parallel arrays indexed by attribute number: present says the attribute
 * was written, values holds its text or null.
 */
#pragma once
// What the document builder's files share: attribute helpers and the
// table, text, list and form steps the tag handlers call.
#include <cstdint>
#include <string>
#include <string_view>

#include "html/builder.h"

namespace build_internal {

// Entries not listed are false, so the bytes of multi-byte UTF-8 characters, 128 and up, do not
// count as white.
inline constexpr bool WHITE[256] = {false, false, false, false, false, false, false, false, false, true, true, true,
                             true,  true,  false, false, false, false, false, false, false, false, false, false,
                             false, false, false, false, false, false, false, false, true};

bool is_white(int32_t c);
bool is_blank_text(std::string_view s);
int32_t clamp(int32_t v, int32_t lo, int32_t hi);
// Needs both the flag and a value: an attribute written bare, like BORDER alone, has none and
// gives false.
bool has(const int32_t* present, const char* const* values, int32_t i);
const char* value_or(const int32_t* present, const char* const* values, int32_t i, const char* fallback);
bool equals(const int32_t* present, const char* const* values, int32_t i, const char* word);
// The reference points into the element array, which can move when it grows, so look the element
// up again after an append.
Element& el(Builder* b, int32_t i);
void pool_write(Builder* b, std::string_view text, int32_t& offset, uint16_t& length);
std::string resolve(HtmlSink* s, const char* target);
const ParagraphStyle& style_of(Builder* b, int32_t index);
bool in_table_outside_cell(Builder* b);
bool in_cell(Builder* b);
bool needs_cell(uint8_t kind);
void line_break(Builder* b);
// `lines` blank lines of paragraph spacing.
void blank_lines(Builder* b, int32_t lines);
TableRecord& table_of(Builder* b, int32_t table_start);
uint8_t parse_valign(const char* v);
uint8_t parse_halign(const char* v);
void start_row(Builder* b, TableRecord& t, uint8_t valign, uint8_t halign);
bool trimmable(Builder* b, int32_t i);
void trim(Builder* b, int32_t start, int32_t end);
void close_cell(Builder* b);
void set_cell_alignment(Builder* b, int32_t cell, uint8_t valign, uint8_t halign);
// Null present and values stand for a cell without attributes, as open_run asks for when text
// comes directly inside a table.
void table_cell(Builder* b, bool header, const int32_t* present, const char* const* values);
void table_start(Builder* b, const int32_t* present, const char* const* values);
void table_caption(Builder* b, const int32_t* present, const char* const* values);
void table_row(Builder* b, const int32_t* present, const char* const* values);
void table_row_end(Builder* b);
void table_end(Builder* b);
void open_run(Builder* b);
void run_append(Builder* b, char c);
void close_dd_indent(Builder* b);
// False when the list is beyond the depth and ignored.
bool list_start(Builder* b, int32_t tag);
// Call it for ignored lists too: it pairs them off by count before it closes a real one.
void list_end(Builder* b);
// `value` is an OL item's VALUE (nullptr: the next number).
void list_item(Builder* b, const char* value);
void finish_option(Builder* b);
void end_select(Builder* b);
void close_textarea(Builder* b);
void store_name(Builder* b, int32_t element, const int32_t* present, const char* const* values, int32_t attr);
void form_start(HtmlSink* s, const int32_t* present, const char* const* values);
uint8_t input_kind(const char* type);
void form_input(HtmlSink* s, const int32_t* present, const char* const* values);
void form_select(HtmlSink* s, const int32_t* present, const char* const* values);
void form_option(HtmlSink* s, const int32_t* present, const char* const* values);
void form_textarea(HtmlSink* s, const int32_t* present, const char* const* values);
void default_rule(Builder* b);
void form_isindex(HtmlSink* s, const int32_t* present, const char* const* values);
// A rule element from HR's attributes (also ISINDEX's rules).
void rule(Builder* b, const int32_t* present, const char* const* values);

}  // namespace build_internal
