#include "html/builder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "load/load_hooks.h"
#include "load/load_manager.h"
#include "load/request.h"
#include "resources/strings.h"
#include "shell/browser_window.h"

namespace {

// ---------------------------------------------------------------- hooks

void* no_map_open(HtmlSink*, const char*) { return nullptr; }
void no_map_area(HtmlSink*, void*, const char*, const char*, bool, const char*) {}
void no_map_close(HtmlSink*, void*) {}
void no_form_control(Builder*, int32_t, int32_t, const int32_t*, const char* const*) {}
void no_form_option(Builder*, int32_t, const std::string&, const std::string&, bool) {}
void no_form_end(Builder*, int32_t) {}

// ---------------------------------------------------------------- helpers

constexpr bool WHITE[256] = {false, false, false, false, false, false, false, false, false, true, true, true,
                             true,  true,  false, false, false, false, false, false, false, false, false, false,
                             false, false, false, false, false, false, false, false, true};
bool is_white(int32_t c) { return c >= 0 && c < 256 && WHITE[c]; }
bool is_blank_text(std::string_view s) {
  for (char c : s)
    if (!is_white(static_cast<unsigned char>(c))) return false;
  return true;
}

// atoi with the result held in range: leading blanks, a sign, digits.
int32_t to_int(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    if (n > INT32_MAX) n = INT32_MAX;
  }
  return int32_t(negative ? -n : n);
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool has(const int32_t* present, const char* const* values, int32_t i) { return present[i] && values[i]; }
const char* value_or(const int32_t* present, const char* const* values, int32_t i, const char* fallback) {
  return has(present, values, i) ? values[i] : fallback;
}
bool equals(const int32_t* present, const char* const* values, int32_t i, const char* word) {
  return has(present, values, i) && str_equal_nocase(values[i], word);
}

Element& el(Builder* b, int32_t i) { return b->document->elements[size_t(i)]; }

// Writes text to the pool, cut to what a 16-bit length holds.
void pool_write(Builder* b, std::string_view text, int32_t& offset, uint16_t& length) {
  if (text.size() > ELEMENT_TEXT_MAX) text = text.substr(0, ELEMENT_TEXT_MAX);
  offset = b->document->pool.used();
  length = uint16_t(b->document->pool.append(text));
}

std::string resolve(HtmlSink* s, const char* target) {
  if (!target) target = "";
  if (s->resolved_base != s->base_address) {
    s->resolved.clear();
    s->resolved_base = s->base_address;
  }
  auto found = s->resolved.find(target);
  if (found != s->resolved.end()) return found->second;
  std::string address = html_hooks.resolve_url(s->base_address.c_str(), target);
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
  return kind == EK_IMAGE || kind == EK_RULE || (kind >= EK_INPUT_TEXT && kind <= EK_TEXTAREA) ||
         kind == EK_SELECT_MULTIPLE || (kind >= EK_ITEM_START && kind <= EK_INPUT_IMAGE) || kind == EK_TABLE_START;
}

void line_break(Builder* b) {
  append_element(b, EK_BREAK);
  b->at_line_start = true;
}

// ---------------------------------------------------------------- tables

TableRecord& table_of(Builder* b, int32_t table_start) {
  return b->document->tables[size_t(el(b, table_start).data.table_start.table)];
}

uint8_t parse_valign(const char* v) {
  if (!v) return ALIGN_UNSET;
  if (str_equal_nocase(v, "top")) return ALIGN_TOP;
  if (str_equal_nocase(v, "middle") || str_equal_nocase(v, "center")) return ALIGN_MIDDLE;
  if (str_equal_nocase(v, "bottom")) return ALIGN_BOTTOM;
  return ALIGN_UNSET;
}
uint8_t parse_halign(const char* v) {
  if (!v) return ALIGN_UNSET;
  if (str_equal_nocase(v, "left")) return ALIGN_LEFT;
  if (str_equal_nocase(v, "right")) return ALIGN_RIGHT;
  if (str_equal_nocase(v, "center") || str_equal_nocase(v, "middle")) return ALIGN_CENTRE;
  return ALIGN_UNSET;
}

void start_row(Builder* b, TableRecord& t, uint8_t valign, uint8_t halign) {
  t.current_column = 0;
  if (t.row_state != TABLE_ROW_CLOSED) {
    if (t.current_row < TABLE_MAX_ROWS - 1) ++t.current_row;
    bool caption_marker = !t.spans.empty() && t.spans[0] == SPAN_TOP_CAPTION;
    if (t.current_row >= 1 && !caption_marker)
      for (auto& s : t.spans)
        if (s > 0) --s;
  }
  t.row_state = TABLE_ROW_OPEN;
  t.row_valign = valign;
  t.row_halign = halign;
}

bool trimmable(Builder* b, int32_t i) {
  if (i == NO_ELEMENT) return false;
  const Element& e = el(b, i);
  if (e.kind == EK_BREAK || e.kind == EK_SPACE) return true;
  return e.kind == EK_TEXT && e.text_length == 1 && b->document->pool.is_blank(e.text);
}

// Drops blank runs, breaks and spaces around a cell or table start and
// before its end.
void trim(Builder* b, int32_t start, int32_t end) {
  Document* d = b->document;
  while (el(b, start).next != NO_ELEMENT && el(b, start).next != end && trimmable(b, el(b, start).next))
    d->unlink(el(b, start).next);
  while (trimmable(b, el(b, start).prev)) d->unlink(el(b, start).prev);
  while (el(b, end).prev != start && trimmable(b, el(b, end).prev)) d->unlink(el(b, end).prev);
}

void close_cell(Builder* b) {
  if (!in_cell(b)) return;
  Document* d = b->document;
  int32_t cell = d->table_stack.back();
  b->font_flags = el(b, cell).data.cell.saved_font_flags;
  uint8_t halign = el(b, cell).data.cell.halign;
  if (halign == ALIGN_CENTRE) append_element(b, EK_CENTER_OFF);
  if (halign == ALIGN_RIGHT) append_element(b, EK_RIGHT_OFF);
  int32_t end = append_element(b, EK_CELL_END);
  b->at_line_start = true;
  d->table_stack.pop_back();
  if (end == NO_ELEMENT) return;
  el(b, cell).data.cell.end = end;
  trim(b, cell, end);
  int32_t table_start = el(b, cell).data.cell.table;
  TableRecord& t = table_of(b, table_start);
  bool empty = el(b, cell).next == end;
  if (t.frame == TABLE_FRAME_NONE || t.frame == TABLE_FRAME_FRAME || (t.frame == TABLE_FRAME_DEFAULT && empty))
    el(b, cell).border = 0;
  if (t.caption == cell) {
    start_row(b, t, ALIGN_UNSET, ALIGN_UNSET);
    t.row_state = TABLE_ROW_CLOSED;
  }
}

// Opens a cell start element at the given grid place.
int32_t open_cell(Builder* b, int32_t table_start, int32_t first_column, int32_t end_column, int32_t first_row,
                  int32_t end_row) {
  int32_t cell = append_element(b, EK_CELL_START);
  if (cell == NO_ELEMENT) return NO_ELEMENT;
  b->document->table_stack.push_back(cell);
  Element& c = el(b, cell);
  c.border = el(b, table_start).border;
  c.data.cell.table = table_start;
  c.data.cell.first_column = int16_t(clamp(first_column, 0, INT16_MAX));
  c.data.cell.end_column = int16_t(clamp(end_column, 0, INT16_MAX));
  c.data.cell.first_row = int16_t(clamp(first_row, 0, INT16_MAX));
  c.data.cell.end_row = int16_t(clamp(end_row, 0, INT16_MAX));
  c.data.cell.saved_font_flags = b->font_flags;
  table_of(b, table_start).cells.push_back(cell);
  return cell;
}

void set_cell_alignment(Builder* b, int32_t cell, uint8_t valign, uint8_t halign) {
  el(b, cell).data.cell.valign = valign;
  el(b, cell).data.cell.halign = halign;
  if (halign == ALIGN_CENTRE) append_element(b, EK_CENTER_ON);
  if (halign == ALIGN_RIGHT) append_element(b, EK_RIGHT_ON);
}

void table_cell(Builder* b, bool header, const int32_t* present, const char* const* values) {
  close_cell(b);
  if (!in_table_outside_cell(b)) return;
  int32_t table_start = b->document->table_stack.back();
  {
    TableRecord& t = table_of(b, table_start);
    if (t.row_state == TABLE_ROW_NONE || t.row_state == TABLE_ROW_CLOSED) start_row(b, t, ALIGN_UNSET, ALIGN_UNSET);
  }
  int32_t rowspan = present ? to_int(value_or(present, values, ATTR_CELL_ROWSPAN, "1")) : 1;
  int32_t colspan = present ? to_int(value_or(present, values, ATTR_CELL_COLSPAN, "1")) : 1;
  if (rowspan < 1) rowspan = 1;
  if (colspan < 1) colspan = 1;
  int32_t first, end, row;
  {
    TableRecord& t = table_of(b, table_start);
    std::vector<int32_t>& spans = t.spans;
    int32_t col = t.current_column;
    while (col < int32_t(spans.size()) && spans[size_t(col)] > 0) ++col;
    if (col >= TABLE_MAX_COLUMNS) col = TABLE_MAX_COLUMNS - 1;
    int32_t stop = col;
    while (stop - col < colspan && stop < TABLE_MAX_COLUMNS &&
           (stop >= int32_t(spans.size()) || spans[size_t(stop)] <= 0))
      ++stop;
    if (stop == col) stop = col + 1;
    if (int32_t(spans.size()) < stop) spans.resize(size_t(stop), 0);
    for (int32_t i = col; i < stop; ++i) spans[size_t(i)] = rowspan;
    t.current_column = stop;
    first = col;
    end = stop;
    row = t.current_row;
  }
  int32_t cell = open_cell(b, table_start, first, end, row, int32_t(std::min<int64_t>(int64_t(row) + rowspan, INT16_MAX)));
  if (cell == NO_ELEMENT) return;
  TableRecord& t = table_of(b, table_start);
  b->font_flags = header ? FF_BOLD : 0;
  uint8_t valign = present ? parse_valign(value_or(present, values, ATTR_CELL_VALIGN, nullptr)) : ALIGN_UNSET;
  if (valign == ALIGN_UNSET) valign = t.row_valign;
  if (valign == ALIGN_UNSET) valign = ALIGN_MIDDLE;
  uint8_t halign = present ? parse_halign(value_or(present, values, ATTR_CELL_ALIGN, nullptr)) : ALIGN_UNSET;
  if (halign == ALIGN_UNSET) halign = t.row_halign;
  if (halign == ALIGN_UNSET) halign = header ? ALIGN_CENTRE : ALIGN_LEFT;
  set_cell_alignment(b, cell, valign, halign);
}

void table_start(Builder* b, const int32_t* present, const char* const* values) {
  int32_t start = append_element(b, EK_TABLE_START);
  if (start == NO_ELEMENT) return;
  Document* d = b->document;
  b->at_line_start = true;
  d->table_stack.push_back(start);
  d->tables.emplace_back();
  TableRecord& t = d->tables.back();
  t.start = start;
  Element& e = el(b, start);
  e.data.table_start.table = int32_t(d->tables.size() - 1);
  if (present[ATTR_TABLE_BORDER]) {
    const char* v = values[ATTR_TABLE_BORDER];
    bool numeric = v && *v && ((*v >= '0' && *v <= '9') || *v == '-' || *v == '+');
    e.border = (!numeric || to_int(v) != 0) ? 1 : 0;
  }
  const char* style = value_or(present, values, ATTR_TABLE_BORDERSTYLE, "");
  if (str_equal_nocase(style, "all")) {
    t.frame = TABLE_FRAME_ALL;
  } else if (str_equal_nocase(style, "none")) {
    t.frame = TABLE_FRAME_NONE;
    e.border = 0;
  } else if (str_equal_nocase(style, "frame")) {
    t.frame = TABLE_FRAME_FRAME;
  }
}

void table_caption(Builder* b, const int32_t* present, const char* const* values) {
  close_cell(b);
  if (!in_table_outside_cell(b)) return;
  int32_t table_start = b->document->table_stack.back();
  bool bottom;
  int32_t row;
  bool ordinary;
  {
    TableRecord& t = table_of(b, table_start);
    bottom = equals(present, values, ATTR_CAPTION_ALIGN, "bottom") || t.current_row >= 0;
    if (bottom) t.row_state = TABLE_ROW_CLOSED;
    start_row(b, t, ALIGN_UNSET, ALIGN_CENTRE);
    ordinary = t.caption != 0;
    if (!bottom && !ordinary) t.spans.assign(1, SPAN_TOP_CAPTION);
    row = t.current_row;
  }
  int32_t cell = ordinary ? open_cell(b, table_start, 0, 1, row, row + 1)
                          : open_cell(b, table_start, 0, COLUMNS_ALL, row, row + 1);
  if (cell == NO_ELEMENT) return;
  el(b, cell).border = 0;
  if (!ordinary) {
    TableRecord& t = table_of(b, table_start);
    t.caption = cell;
    t.bottom_caption = bottom;
    el(b, table_start).data.table_start.caption = cell;
  }
  b->font_flags = FF_BOLD;
  uint8_t halign = parse_halign(value_or(present, values, ATTR_CAPTION_ALIGN, nullptr));
  if (halign == ALIGN_UNSET) halign = ALIGN_CENTRE;
  set_cell_alignment(b, cell, ALIGN_UNSET, halign);
}

void table_row(Builder* b, const int32_t* present, const char* const* values) {
  close_cell(b);
  if (!in_table_outside_cell(b)) return;
  TableRecord& t = table_of(b, b->document->table_stack.back());
  start_row(b, t, parse_valign(value_or(present, values, ATTR_TR_VALIGN, nullptr)),
            parse_halign(value_or(present, values, ATTR_TR_ALIGN, nullptr)));
}

void table_row_end(Builder* b) {
  close_cell(b);
  if (!in_table_outside_cell(b)) return;
  TableRecord& t = table_of(b, b->document->table_stack.back());
  start_row(b, t, ALIGN_UNSET, ALIGN_UNSET);
  t.row_state = TABLE_ROW_CLOSED;
}

void table_end(Builder* b) {
  close_cell(b);
  if (!in_table_outside_cell(b)) return;
  Document* d = b->document;
  int32_t start = d->table_stack.back();
  int32_t end = append_element(b, EK_TABLE_END);
  if (end == NO_ELEMENT) return;
  el(b, end).data.table_end.start = start;
  el(b, start).data.table_start.end = end;
  d->table_stack.pop_back();
  b->at_line_start = false;
  trim(b, start, end);
  TableRecord& t = table_of(b, start);
  t.column_count = int32_t(t.spans.size());
  t.column_x.assign(size_t(t.column_count) + 1, 0);
  t.min_widths.assign(size_t(t.column_count) + 1, 0);
  t.max_widths.assign(size_t(t.column_count) + 1, 0);
  if (t.row_state != TABLE_ROW_CLOSED && t.current_row < TABLE_MAX_ROWS - 1) ++t.current_row;
  t.row_count = std::max(t.current_row, 0);
  for (int32_t cell : t.cells) {
    CellData& c = el(b, cell).data.cell;
    if (c.end_row > t.row_count) c.end_row = int16_t(std::max(t.row_count, int32_t(c.first_row) + 1));
    if (c.end_column > t.column_count && cell != t.caption) c.end_column = int16_t(t.column_count);
  }
  if (t.caption) {
    CellData& c = el(b, t.caption).data.cell;
    c.first_column = 0;
    c.end_column = int16_t(t.column_count);
    if (t.bottom_caption) {
      c.first_row = int16_t(t.row_count);
      c.end_row = int16_t(t.row_count + 1);
      ++t.row_count;
    }
  }
  t.row_y.assign(size_t(t.row_count) + 1, 0);
  t.row_heights.assign(size_t(t.row_count) + 1, 0);
  if (d->waiting_for_table && d->table_stack.empty()) {
    append_element(b, EK_TABLE_DONE);
    html_hooks.layout_document(b->window);
  }
}

// ---------------------------------------------------------------- text

void close_textarea(Builder* b);
void rule(Builder* b, const int32_t* present, const char* const* values);

void open_run(Builder* b) {
  if (in_table_outside_cell(b)) table_cell(b, false, nullptr, nullptr);
  append_element(b, EK_TEXT);
  b->run_open = b->current != NO_ELEMENT;
}

void run_append(Builder* b, char c) {
  Element& e = el(b, b->current);
  if (e.text_length >= ELEMENT_TEXT_MAX) {
    // A run's length is 16-bit: go on in a new run of the same kind.
    append_element(b, EK_TEXT);
    if (b->current == NO_ELEMENT) return;
    b->run_open = true;
  }
  Element& r = el(b, b->current);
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

void list_start(Builder* b, int32_t tag) {
  if (b->lists.size() >= BUILDER_LIST_DEPTH) {
    ++b->lists_ignored;
    return;
  }
  close_dd_indent(b);
  line_break(b);
  append_element(b, EK_LIST_START);
  b->lists.push_back({tag, 0});
  if (tag == TAG_DL) b->dd_indent = false;
}

void list_end(Builder* b) {
  if (b->lists_ignored > 0) {
    --b->lists_ignored;
    return;
  }
  line_break(b);
  if (b->lists.empty()) return;
  if (b->lists.back().items != 0) {
    append_element(b, EK_ITEM_END);
    b->item_suppress = false;
  }
  line_break(b);
  append_element(b, EK_LIST_END);
  b->lists.pop_back();
}

void list_item(Builder* b) {
  if (b->lists.empty()) return;
  line_break(b);
  ListEntry& top = b->lists.back();
  if (top.items != 0) append_element(b, EK_ITEM_END);
  ++b->lists.back().items;
  switch (b->lists.back().tag) {
    case TAG_DL:
      b->item_suppress = true;
      break;
    case TAG_OL:
      builder_put_string(b, str_format("%ld", long(b->lists.back().items)));
      b->item_suppress = true;
      break;
    case TAG_UL: {
      char bullet[2] = {char(LIST_BULLET), 0};
      builder_put_string(b, bullet);
      b->item_suppress = true;
      break;
    }
    default:
      break;
  }
  append_element(b, EK_ITEM_START);
  b->at_line_start = true;
}

// ---------------------------------------------------------------- forms

void finish_option(Builder* b) {
  if (!b->option_open) return;
  b->option_open = false;
  while (!b->option_text.empty() && is_white(static_cast<unsigned char>(b->option_text.back())))
    b->option_text.pop_back();
  ++b->option_count;
  b->longest_option = std::max(b->longest_option, int32_t(b->option_text.size()));
  std::string key = b->option_has_value ? b->option_value : b->option_text;
  if (b->select_element != NO_ELEMENT) {
    Element& s = el(b, b->select_element);
    if (b->option_selected && s.kind != EK_SELECT_MULTIPLE) {
      pool_write(b, b->option_text, s.text, s.text_length);
      b->select_has_selection = true;
    }
    builder_hooks.form_option(b, b->select_element, b->option_text, key, b->option_selected);
  }
  b->option_text.clear();
}

void end_select(Builder* b) {
  if (b->select_element == NO_ELEMENT) return;
  finish_option(b);
  builder_hooks.form_select_end(b, b->select_element);
  b->select_element = NO_ELEMENT;
}

void close_textarea(Builder* b) {
  if (b->textarea_element == NO_ELEMENT) return;
  int32_t area = b->textarea_element;
  b->textarea_element = NO_ELEMENT;
  Element& e = el(b, area);
  if (!b->textarea_text.empty()) pool_write(b, b->textarea_text, e.text, e.text_length);
  b->textarea_text.clear();
  builder_hooks.form_textarea_end(b, area);
}

void store_name(Builder* b, int32_t element, const int32_t* present, const char* const* values, int32_t attr) {
  if (!has(present, values, attr)) return;
  Element& e = el(b, element);
  pool_write(b, values[attr], e.name, e.name_length);
}

void form_start(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  end_select(b);
  int32_t form = append_element(b, EK_FORM_START);
  if (form == NO_ELEMENT) return;
  const char* action = value_or(present, values, ATTR_FORM_ACTION, "");
  std::string target = *action ? resolve(s, action) : s->document_address;
  Element& e = el(b, form);
  pool_write(b, target, e.href, e.href_length);
  e.method = equals(present, values, ATTR_FORM_METHOD, "post") ? FORM_METHOD_POST : FORM_METHOD_GET;
  b->current_form = form;
}

uint8_t input_kind(const char* type) {
  if (!type || str_equal_nocase(type, "text")) return EK_INPUT_TEXT;
  if (str_equal_nocase(type, "password")) return EK_INPUT_PASSWORD;
  if (str_equal_nocase(type, "checkbox")) return EK_CHECKBOX;
  if (str_equal_nocase(type, "radio")) return EK_RADIO;
  if (str_equal_nocase(type, "submit")) return EK_SUBMIT;
  if (str_equal_nocase(type, "reset")) return EK_RESET;
  if (str_equal_nocase(type, "hidden")) return EK_HIDDEN;
  if (str_equal_nocase(type, "image")) return EK_INPUT_IMAGE;
  return EK_INPUT_TEXT;
}

void form_input(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  builder_close_run(b);
  uint8_t kind = input_kind(value_or(present, values, ATTR_INPUT_TYPE, nullptr));
  int32_t input = append_element(b, kind);
  if (input == NO_ELEMENT) return;
  store_name(b, input, present, values, ATTR_INPUT_NAME);
  Element& e = el(b, input);
  const char* value = value_or(present, values, ATTR_INPUT_VALUE, nullptr);
  switch (kind) {
    case EK_INPUT_TEXT:
    case EK_HIDDEN:
    case EK_RADIO:
      if (value) pool_write(b, value, e.text, e.text_length);
      break;
    case EK_CHECKBOX:
      pool_write(b, value ? value : "on", e.text, e.text_length);
      break;
    case EK_SUBMIT:
      pool_write(b, value ? value : load_text(TXT_SUBMIT), e.text, e.text_length);
      break;
    case EK_INPUT_IMAGE: {
      const char* align = value_or(present, values, ATTR_INPUT_ALIGN, "");
      e.align = str_equal_nocase(align, "top") ? ALIGN_TOP
                : str_equal_nocase(align, "middle") ? ALIGN_MIDDLE
                                                    : ALIGN_BOTTOM;
      e.flags |= EF_LINK | EF_ISMAP;
      pool_write(b, "Submit form", e.href, e.href_length);
      if (has(present, values, ATTR_INPUT_SRC)) {
        std::string src = resolve(s, values[ATTR_INPUT_SRC]);
        el(b, input).data.image.image = html_hooks.image_request(src.c_str(), 0, 0, nullptr, -1);
      }
      break;
    }
    default:
      break;
  }
  builder_hooks.form_control(b, input, TAG_INPUT, present, values);
}

void form_select(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  end_select(b);
  int32_t rows = has(present, values, ATTR_SELECT_SIZE) ? to_int(values[ATTR_SELECT_SIZE]) : 1;
  uint8_t kind = present[ATTR_SELECT_MULTIPLE] ? EK_SELECT_MULTIPLE : rows > 1 ? EK_SELECT_LIST : EK_SELECT_DROPDOWN;
  int32_t select = append_element(b, kind);
  if (select == NO_ELEMENT) return;
  store_name(b, select, present, values, ATTR_SELECT_NAME);
  b->select_element = select;
  b->option_open = false;
  b->option_count = 0;
  b->longest_option = 0;
  b->select_has_selection = false;
  builder_hooks.form_control(b, select, TAG_SELECT, present, values);
}

void form_option(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  finish_option(b);
  if (b->select_element == NO_ELEMENT) return;
  b->option_open = true;
  b->option_selected = present[ATTR_OPTION_SELECTED] != 0;
  b->option_has_value = has(present, values, ATTR_OPTION_VALUE);
  b->option_value = b->option_has_value ? values[ATTR_OPTION_VALUE] : "";
  if (b->option_value.size() > BUILDER_OPTION_MAX) b->option_value.resize(BUILDER_OPTION_MAX);
  b->option_text.clear();
}

void form_textarea(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  int32_t area = append_element(b, EK_TEXTAREA);
  if (area == NO_ELEMENT) return;
  store_name(b, area, present, values, ATTR_TEXTAREA_NAME);
  builder_hooks.form_control(b, area, TAG_TEXTAREA, present, values);
  b->textarea_element = area;
  b->textarea_text.clear();
}

// A rule as HR without attributes makes it.
void default_rule(Builder* b) {
  int32_t no_present[MAX_ATTRIBUTES] = {};
  const char* no_values[MAX_ATTRIBUTES] = {};
  rule(b, no_present, no_values);
}

void form_isindex(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  int32_t no_present[MAX_ATTRIBUTES] = {};
  const char* no_values[MAX_ATTRIBUTES] = {};
  default_rule(b);
  builder_put_string(b, load_text(TXT_ISINDEX_PROMPT));
  builder_close_run(b);
  int32_t form = append_element(b, EK_FORM_START);
  if (form != NO_ELEMENT) {
    const char* action = value_or(present, values, ATTR_ISINDEX_ACTION, "");
    std::string target = *action ? resolve(s, action) : s->base_address;
    pool_write(b, target, el(b, form).href, el(b, form).href_length);
    el(b, form).method = FORM_METHOD_GET;
    b->current_form = form;
  }
  int32_t input = append_element(b, EK_INPUT_TEXT);
  if (input != NO_ELEMENT) {
    pool_write(b, "isindex", el(b, input).name, el(b, input).name_length);
    builder_hooks.form_control(b, input, TAG_INPUT, no_present, no_values);
  }
  append_element(b, EK_FORM_END);
  default_rule(b);
}

// ---------------------------------------------------------------- sink

HtmlSink* sink_of(MarkupSink* s) { return static_cast<HtmlSink*>(s); }

void apply_pending(HtmlSink* s) {
  if (!s->style_pending) return;
  s->style_pending = false;
  set_paragraph_style(&s->builder, s->pending_style);
}

void set_pending(HtmlSink* s, int32_t style) {
  s->style_pending = true;
  s->pending_style = style;
}

bool preformatted(HtmlSink* s) { return s->preformatted_depth > 0; }

void text_byte(HtmlSink* s, int32_t c, bool from_string) {
  Builder* b = &s->builder;
  if (s->comment_depth > 0) return;
  if (s->title_open) {
    if (!from_string && is_white(c)) c = ' ';
    s->title.push_back(char(c));
    return;
  }
  if (b->textarea_element != NO_ELEMENT) {
    if (c == '\r' || c == '\n') {
      b->textarea_text += "\n\r";
    } else {
      b->textarea_text.push_back(char(c));
    }
    return;
  }
  if (b->option_open) {
    if (c == '\r' || c == '\n') return;
    if (b->option_text.empty() && is_white(c)) return;
    if (b->option_text.size() < BUILDER_OPTION_MAX) b->option_text.push_back(char(c));
    return;
  }
  if (preformatted(s)) {
    builder_put_char(b, c);
    return;
  }
  if (s->style_pending) {
    if (is_white(c)) return;
    apply_pending(s);
  }
  if (c == '\r') c = ' ';
  builder_put_char(b, c);
}

void sink_put_char(MarkupSink* ms, int32_t c) { text_byte(sink_of(ms), c & 255, false); }

void sink_put_string(MarkupSink* ms, const char* text) {
  HtmlSink* s = sink_of(ms);
  if (!text) return;
  Builder* b = &s->builder;
  bool to_builder = s->comment_depth == 0 && !s->title_open && b->textarea_element == NO_ELEMENT && !b->option_open;
  if (to_builder) {
    if (!preformatted(s) && s->style_pending && !is_blank_text(text)) apply_pending(s);
    builder_close_run(b);
    if (in_table_outside_cell(b) && !is_blank_text(text)) table_cell(b, false, nullptr, nullptr);
  }
  for (const char* p = text; *p; ++p) text_byte(s, static_cast<unsigned char>(*p), true);
}

// The bulk of a page: characters of a collapsing style inside a cell or
// outside any table. Does what builder_put_char does byte by byte, but
// writes straight into the pool. Nothing here changes the style or the
// table stack, and once a run is open only the 16-bit length can end it.
void collapsed_text(Builder* b, const char* text, int32_t length) {
  Document* d = b->document;
  int32_t i = 0;
  while (i < length) {
    if (!b->run_open) {
      // Up to the first byte that is kept, which opens the run.
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (is_white(c) && b->at_line_start) {
        b->previous_char = ' ';
        ++i;
        continue;
      }
      open_run(b);
      if (!b->run_open) {
        b->previous_char = is_white(c) ? ' ' : c;
        ++i;
        continue;
      }
      if (is_white(c)) {
        // A blank opening a run is kept whatever came before the run.
        run_append(b, ' ');
        b->previous_char = ' ';
        ++i;
        continue;
      }
    }
    Element& r = d->elements[size_t(b->current)];
    size_t room = std::min(ELEMENT_TEXT_MAX - r.text_length, size_t(length - i));
    if (room == 0) {
      builder_put_char(b, static_cast<unsigned char>(text[i++]));
      continue;
    }
    std::string& pool = d->pool.data;
    size_t old = pool.size();
    if (!d->pool.make_room(room)) return;
    pool.resize(old + room);
    char* out = &pool[old];
    // Without branches on the bytes: a blank is written as ' ' and kept
    // only when the byte before was not one.
    size_t written = 0;
    unsigned prev_blank = b->previous_char == ' ';
    unsigned seen_text = 0;
    unsigned char last = static_cast<unsigned char>(b->previous_char);
    const int32_t end = i + int32_t(room);
    for (; i < end; ++i) {
      unsigned c = static_cast<unsigned char>(text[i]);
      unsigned blank = WHITE[c];
      unsigned mask = 0u - blank;
      unsigned char v = static_cast<unsigned char>((c & ~mask) | (unsigned(' ') & mask));
      out[written] = char(v);
      written += 1u - (blank & prev_blank);
      seen_text |= 1u - blank;
      prev_blank = blank;
      last = v;
    }
    pool.resize(old + written);
    r.text_length = uint16_t(r.text_length + written);
    b->previous_char = last;
    if (seen_text) {
      b->at_line_start = false;
      b->item_suppress = false;
    }
  }
}

void sink_put_block(MarkupSink* ms, const char* text, int32_t length) {
  HtmlSink* s = sink_of(ms);
  Builder* b = &s->builder;
  bool plain = s->comment_depth == 0 && !s->title_open && b->textarea_element == NO_ELEMENT && !b->option_open &&
               !preformatted(s);
  int32_t i = 0;
  while (i < length) {
    if (plain && !s->style_pending && style_of(b, b->style).collapse && !in_table_outside_cell(b)) {
      // A carriage return is a blank here, which collapsing makes of it anyway.
      collapsed_text(b, text + i, length - i);
      return;
    }
    text_byte(s, static_cast<unsigned char>(text[i]), false);
    ++i;
  }
}

void sink_put_entity(MarkupSink* ms, int32_t entity) {
  if (entity < 0 || entity >= html_dtd.entity_count) return;
  sink_put_string(ms, html_dtd.entity_texts[entity]);
}

void font_push(Builder* b, const int32_t* present, const char* const* values) {
  if (b->font_stack.size() >= BUILDER_FONT_DEPTH) {
    ++b->fonts_ignored;
    return;
  }
  FontStackEntry entry = {};
  const FontStackEntry* outer = b->font_stack.empty() ? nullptr : &b->font_stack.back();
  if (has(present, values, ATTR_FONT_COLOR)) {
    entry.has_colour = true;
    entry.colour = parse_colour(values[ATTR_FONT_COLOR]);
  } else if (outer && outer->has_colour) {
    entry.has_colour = true;
    entry.colour = outer->colour;
  }
  if (has(present, values, ATTR_FONT_SIZE)) {
    const char* v = values[ATTR_FONT_SIZE];
    int32_t size = to_int(v);
    if (std::strchr(v, '+') || std::strchr(v, '-')) size = int32_t(std::min<int64_t>(int64_t(size) + b->base_font, INT32_MAX));
    entry.has_size = true;
    entry.size = uint8_t(clamp(size, 1, 7));
  } else if (outer && outer->has_size) {
    entry.has_size = true;
    entry.size = outer->size;
  }
  b->font_stack.push_back(entry);
  builder_close_run(b);
}

void font_pop(Builder* b) {
  if (b->fonts_ignored > 0) {
    --b->fonts_ignored;
    return;
  }
  if (!b->font_stack.empty()) b->font_stack.pop_back();
  builder_close_run(b);
}

void set_flags(HtmlSink* s, uint8_t flags, bool apply) {
  if (apply) apply_pending(s);
  s->builder.font_flags |= flags;
  builder_close_run(&s->builder);
}
void clear_flags(HtmlSink* s, uint8_t flags) {
  s->builder.font_flags &= uint8_t(~flags);
  builder_close_run(&s->builder);
}

void close_p_align(Builder* b) {
  if (b->p_align == ALIGN_RIGHT) append_element(b, EK_RIGHT_OFF);
  if (b->p_align == ALIGN_CENTRE) append_element(b, EK_CENTER_OFF);
  b->p_align = 0;
}

void paragraph(Builder* b, const int32_t* present, const char* const* values) {
  if (b->item_suppress) {
    b->item_suppress = false;
  } else {
    append_element(b, EK_SPACE);
    if (b->current != NO_ELEMENT) el(b, b->current).count = 1;
  }
  b->at_line_start = true;
  close_p_align(b);
  if (equals(present, values, ATTR_P_ALIGN, "center")) {
    append_element(b, EK_CENTER_ON);
    b->p_align = ALIGN_CENTRE;
  } else if (equals(present, values, ATTR_P_ALIGN, "right")) {
    append_element(b, EK_RIGHT_ON);
    b->p_align = ALIGN_RIGHT;
  }
}

void image(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  std::string src = resolve(s, values[ATTR_IMG_SRC]);
  bool link = b->in_link;
  int32_t img = append_element(b, EK_IMAGE);
  if (img == NO_ELEMENT) return;
  Element& e = el(b, img);
  const char* border = value_or(present, values, ATTR_IMG_BORDER, "");
  e.border = uint8_t(*border ? clamp(to_int(border), 0, 255) : (link ? 2 : 0));
  const char* hspace = value_or(present, values, ATTR_IMG_HSPACE, "");
  const char* vspace = value_or(present, values, ATTR_IMG_VSPACE, "");
  e.data.image.hspace = int16_t(*hspace ? clamp(to_int(hspace), 0, INT16_MAX) : 2);
  e.data.image.vspace = int16_t(*vspace ? clamp(to_int(vspace), 0, INT16_MAX) : 2);
  if (has(present, values, ATTR_IMG_ALT)) {
    pool_write(b, values[ATTR_IMG_ALT], e.text, e.text_length);
  } else {
    e.text = b->image_label;
    e.text_length = b->image_label_length;
  }
  if (present[ATTR_IMG_ISMAP]) e.flags |= EF_ISMAP;
  const char* align = value_or(present, values, ATTR_IMG_ALIGN, "");
  e.align = str_equal_nocase(align, "top")      ? ALIGN_TOP
            : str_equal_nocase(align, "middle") ? ALIGN_MIDDLE
            : str_equal_nocase(align, "left")   ? ALIGN_LEFT
            : str_equal_nocase(align, "right")  ? ALIGN_RIGHT
                                                : ALIGN_BOTTOM;
  const char* dock = value_or(present, values, ATTR_IMG_DOCK, "");
  if (str_equal_nocase(dock, "left")) e.align = ALIGN_DOCK_LEFT;
  if (str_equal_nocase(dock, "top")) e.align = ALIGN_DOCK_TOP;
  if (str_equal_nocase(dock, "right")) e.align = ALIGN_DOCK_RIGHT;
  if (str_equal_nocase(dock, "bottom")) e.align = ALIGN_DOCK_BOTTOM;
  if (e.align == ALIGN_LEFT || e.align == ALIGN_RIGHT) b->document->floats.push_back(img);
  if (has(present, values, ATTR_IMG_USEMAP)) {
    const char* map = values[ATTR_IMG_USEMAP];
    while (*map == ' ' || *map == '\t' || *map == '\n' || *map == '\r') ++map;
    std::string address = html_hooks.resolve_url(*map == '#' ? s->document_address.c_str() : s->base_address.c_str(), map);
    el(b, img).flags |= EF_USEMAP;
    el(b, img).data.image.map = html_hooks.map_reference(address.c_str());
  }
  int32_t width = to_int(value_or(present, values, ATTR_IMG_WIDTH, "0"));
  int32_t height = to_int(value_or(present, values, ATTR_IMG_HEIGHT, "0"));
  if (width <= 0 || height <= 0) width = height = 0;
  el(b, img).data.image.image = html_hooks.image_request(src.c_str(), width, height, b->document, img);
}

void rule(Builder* b, const int32_t* present, const char* const* values) {
  int32_t r = append_element(b, EK_RULE);
  b->at_line_start = true;
  if (r == NO_ELEMENT) return;
  Element& e = el(b, r);
  const char* size = value_or(present, values, ATTR_HR_SIZE, nullptr);
  e.data.rule.size = int16_t(size ? clamp(to_int(size), 0, INT16_MAX) : 2);
  if (has(present, values, ATTR_HR_WIDTH)) {
    const char* width = values[ATTR_HR_WIDTH];
    e.data.rule.width = int16_t(clamp(to_int(width), 0, INT16_MAX));
    e.flags |= std::strchr(width, '%') ? EF_WIDTH_PERCENT : EF_WIDTH_PIXELS;
  }
  const char* align = value_or(present, values, ATTR_HR_ALIGN, "");
  e.align = str_equal_nocase(align, "left") ? ALIGN_LEFT : str_equal_nocase(align, "right") ? ALIGN_RIGHT : ALIGN_CENTRE;
  if (present[ATTR_HR_NOSHADE]) e.flags |= EF_NOSHADE;
}

void body(HtmlSink* s, const int32_t* present, const char* const* values) {
  Document* d = s->builder.document;
  if (has(present, values, ATTR_BODY_BACKGROUND)) {
    std::string src = resolve(s, values[ATTR_BODY_BACKGROUND]);
    if (d->background) html_hooks.image_release(d->background);
    d->background = html_hooks.image_request(src.c_str(), 0, 0, d, -1);
  }
  if (present[ATTR_BODY_BGCOLOR]) {
    d->background_colour = parse_colour(values[ATTR_BODY_BGCOLOR]);
    d->flags |= DOC_BGCOLOR_GIVEN;
  }
  if (present[ATTR_BODY_LINK]) {
    d->link_colour = parse_colour(values[ATTR_BODY_LINK]);
    d->flags |= DOC_LINK_GIVEN;
  }
  if (present[ATTR_BODY_TEXT]) {
    d->text_colour = parse_colour(values[ATTR_BODY_TEXT]);
    d->flags |= DOC_TEXT_GIVEN;
  }
}

void anchor(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  apply_pending(s);
  if (present[ATTR_A_HREF]) {
    const char* target = values[ATTR_A_HREF] ? values[ATTR_A_HREF] : "";
    std::string resolved = target[0] == '#' ? std::string(target) : resolve(s, target);
    pool_write(b, resolved, b->link_href, b->link_href_length);
    b->in_link = true;
  }
  if (has(present, values, ATTR_A_NAME)) {
    b->pending_name = values[ATTR_A_NAME];
    if (b->pending_name.size() > BUILDER_NAME_MAX) b->pending_name.resize(BUILDER_NAME_MAX);
    b->has_pending_name = true;
  }
  builder_close_run(b);
}

void sink_start_element(MarkupSink* ms, int32_t tag, const int32_t* present, const char* const* values) {
  HtmlSink* s = sink_of(ms);
  Builder* b = &s->builder;
  if (tag < 0 || tag >= TAG_COUNT) return;
  switch (tag) {
    case TAG_A: anchor(s, present, values); break;
    case TAG_ADDRESS: set_pending(s, STYLE_ADDRESS); break;
    case TAG_AREA: {
      if (!s->open_map) break;
      std::string href = has(present, values, ATTR_AREA_HREF) ? resolve(s, values[ATTR_AREA_HREF]) : std::string();
      builder_hooks.map_area(s, s->open_map, value_or(present, values, ATTR_AREA_COORDS, ""),
                             present[ATTR_AREA_HREF] ? href.c_str() : nullptr, present[ATTR_AREA_NOHREF] != 0,
                             value_or(present, values, ATTR_AREA_SHAPE, nullptr));
      break;
    }
    case TAG_B:
    case TAG_STRONG: set_flags(s, FF_BOLD, true); break;
    case TAG_BASE:
      if (has(present, values, ATTR_BASE_HREF)) {
        std::string_view href = values[ATTR_BASE_HREF];
        size_t first = 0, last = href.size();
        while (first < last && is_white(static_cast<unsigned char>(href[first]))) ++first;
        while (last > first && is_white(static_cast<unsigned char>(href[last - 1]))) --last;
        s->base_address = std::string(href.substr(first, std::min(last - first, BUILDER_BASE_MAX)));
      }
      break;
    case TAG_BASEFONT:
      if (has(present, values, ATTR_FONT_SIZE)) b->base_font = clamp(to_int(values[ATTR_FONT_SIZE]), 1, 7);
      break;
    case TAG_BLOCKQUOTE: set_pending(s, STYLE_BLOCKQUOTE); break;
    case TAG_BODY: body(s, present, values); break;
    case TAG_BR: {
      apply_pending(s);
      line_break(b);
      if (present[ATTR_BR_CLEAR]) {
        const char* v = values[ATTR_BR_CLEAR] ? values[ATTR_BR_CLEAR] : "";
        append_element(b, str_equal_nocase(v, "left")    ? EK_CLEAR_LEFT
                          : str_equal_nocase(v, "right") ? EK_CLEAR_RIGHT
                                                         : EK_CLEAR_ALL);
      }
      break;
    }
    case TAG_CAPTION: table_caption(b, present, values); break;
    case TAG_CENTER: append_element(b, EK_CENTER_ON); break;
    case TAG_CITE:
    case TAG_DFN:
    case TAG_EM:
    case TAG_I: set_flags(s, FF_ITALIC, true); break;
    case TAG_CODE:
    case TAG_SAMP:
    case TAG_TT:
    case TAG_VAR: set_flags(s, FF_MONOSPACE, true); break;
    case TAG_COMMENT: ++s->comment_depth; break;
    case TAG_DD:
      line_break(b);
      if (!b->dd_indent) {
        append_element(b, EK_INDENT);
        b->dd_indent = true;
      }
      break;
    case TAG_DIR:
    case TAG_MENU:
    case TAG_OL:
    case TAG_UL:
    case TAG_DL: list_start(b, tag); break;
    case TAG_DT:
      line_break(b);
      close_dd_indent(b);
      break;
    case TAG_FONT: font_push(b, present, values); break;
    case TAG_FORM: form_start(s, present, values); break;
    case TAG_INPUT:
      apply_pending(s);
      form_input(s, present, values);
      break;
    case TAG_OPTION: form_option(s, present, values); break;
    case TAG_SELECT:
      apply_pending(s);
      form_select(s, present, values);
      break;
    case TAG_TEXTAREA:
      apply_pending(s);
      form_textarea(s, present, values);
      break;
    case TAG_ISINDEX:
      apply_pending(s);
      form_isindex(s, present, values);
      break;
    case TAG_H1:
    case TAG_H2:
    case TAG_H3:
    case TAG_H4:
    case TAG_H5:
    case TAG_H6:
    case TAG_H7: set_pending(s, STYLE_H1 + (tag - TAG_H1)); break;
    case TAG_HL:
      b->highlight = true;
      builder_close_run(b);
      break;
    case TAG_HR:
      apply_pending(s);
      rule(b, present, values);
      break;
    case TAG_IMG:
    case TAG_IMAGE:
      if (has(present, values, ATTR_IMG_SRC)) {
        apply_pending(s);
        image(s, present, values);
      }
      break;
    case TAG_KBD: set_flags(s, FF_MONOSPACE | FF_BOLD, false); break;
    case TAG_LI:
      apply_pending(s);
      list_item(b);
      break;
    case TAG_LISTING:
    case TAG_PLAINTEXT:
    case TAG_PRE:
    case TAG_XMP:
      set_pending(s, tag == TAG_LISTING ? STYLE_LISTING
                     : tag == TAG_PLAINTEXT ? STYLE_PLAINTEXT
                     : tag == TAG_PRE ? STYLE_PRE
                                      : STYLE_XMP);
      apply_pending(s);
      ++s->preformatted_depth;
      break;
    case TAG_MAP:
      if (s->open_map) builder_hooks.map_close(s, s->open_map);
      s->open_map = nullptr;
      if (has(present, values, ATTR_MAP_NAME)) s->open_map = builder_hooks.map_open(s, values[ATTR_MAP_NAME]);
      break;
    case TAG_P:
      apply_pending(s);
      paragraph(b, present, values);
      break;
    case TAG_S:
    case TAG_STRIKE: set_flags(s, FF_STRIKE, true); break;
    case TAG_TABLE:
      apply_pending(s);
      table_start(b, present, values);
      break;
    case TAG_TD:
    case TAG_TH: table_cell(b, tag == TAG_TH, present, values); break;
    case TAG_TR: table_row(b, present, values); break;
    case TAG_TITLE:
      s->title.clear();
      s->title_open = true;
      break;
    case TAG_U: set_flags(s, FF_UNDERLINE, true); break;
    default: break;
  }
  int32_t content = html_dtd.tags[tag].content;
  if (content == CONTENT_CONTAINER || content == CONTENT_LITERAL) {
    if (s->style_stack.size() < BUILDER_STYLE_DEPTH)
      s->style_stack.push_back({s->style_pending ? s->pending_style : b->style, tag});
    else
      ++s->styles_ignored;
  }
}

void finish_title(HtmlSink* s) {
  Builder* b = &s->builder;
  s->title_open = false;
  b->document->title = s->title;
  if (b->add_to_history && !b->title_recorded) {
    b->title_recorded = true;
    html_hooks.history_set_title(s->document_address.c_str(), s->title.c_str());
  }
}

void sink_end_element(MarkupSink* ms, int32_t tag) {
  HtmlSink* s = sink_of(ms);
  Builder* b = &s->builder;
  if (tag < 0 || tag >= TAG_COUNT) return;
  bool listed = true;
  switch (tag) {
    case TAG_A:
      apply_pending(s);
      b->in_link = false;
      builder_close_run(b);
      break;
    case TAG_B:
    case TAG_STRONG: clear_flags(s, FF_BOLD); break;
    case TAG_CAPTION:
      apply_pending(s);
      close_cell(b);
      break;
    case TAG_CENTER:
      apply_pending(s);
      append_element(b, EK_CENTER_OFF);
      b->at_line_start = true;
      break;
    case TAG_CITE:
    case TAG_DFN:
    case TAG_EM:
    case TAG_I: clear_flags(s, FF_ITALIC); break;
    case TAG_CODE:
    case TAG_SAMP:
    case TAG_TT:
    case TAG_VAR: clear_flags(s, FF_MONOSPACE); break;
    case TAG_KBD: clear_flags(s, FF_BOLD | FF_MONOSPACE); break;
    case TAG_DIR:
    case TAG_MENU:
    case TAG_OL:
    case TAG_UL: list_end(b); break;
    case TAG_DL:
      if (b->lists_ignored == 0) close_dd_indent(b);
      list_end(b);
      break;
    case TAG_FONT: font_pop(b); break;
    case TAG_FORM: append_element(b, EK_FORM_END); break;
    case TAG_HL:
      apply_pending(s);
      b->highlight = false;
      builder_close_run(b);
      break;
    case TAG_MAP:
      if (s->open_map) builder_hooks.map_close(s, s->open_map);
      s->open_map = nullptr;
      break;
    case TAG_P: close_p_align(b); break;
    case TAG_S:
    case TAG_STRIKE: clear_flags(s, FF_STRIKE); break;
    case TAG_SELECT: end_select(b); break;
    case TAG_TEXTAREA: close_textarea(b); break;
    case TAG_TABLE:
      apply_pending(s);
      table_end(b);
      break;
    case TAG_TR:
      apply_pending(s);
      table_row_end(b);
      break;
    case TAG_TITLE: finish_title(s); break;
    case TAG_U: clear_flags(s, FF_UNDERLINE); break;
    default: listed = false; break;
  }
  if (tag == TAG_COMMENT && s->comment_depth > 0) --s->comment_depth;
  if ((tag == TAG_LISTING || tag == TAG_PLAINTEXT || tag == TAG_PRE || tag == TAG_XMP) && s->preformatted_depth > 0)
    --s->preformatted_depth;
  int32_t content = html_dtd.tags[tag].content;
  if (content != CONTENT_CONTAINER && content != CONTENT_LITERAL) return;
  if (s->styles_ignored > 0)
    --s->styles_ignored;
  else if (s->style_stack.size() > 1)
    s->style_stack.pop_back();
  if (listed) return;
  // Back to the enclosing element's style; a change that changes nothing
  // would only break the line, so it is not recorded.
  int32_t enclosing = s->style_stack.back().style;
  int32_t now = s->style_pending ? s->pending_style : b->style;
  if (enclosing != now) set_pending(s, enclosing);
}

void finish(HtmlSink* s, bool complete) {
  Builder* b = &s->builder;
  Document* d = b->document;
  close_textarea(b);
  end_select(b);
  apply_pending(s);
  // Tables left open would keep layout waiting for ever and hide the rest
  // of the page: the end of the input ends them.
  while (!d->table_stack.empty()) {
    size_t depth = d->table_stack.size();
    table_end(b);
    if (d->table_stack.size() >= depth) d->table_stack.pop_back();
  }
  append_element(b, EK_END);
  if (complete) {
    d->complete = 1;
    d->trim_reserve();
  }
  if (s->request_sink) {
    if (complete)
      stream_end(s->request_sink);
    else
      stream_abort(s->request_sink, 0);
    s->request_sink = nullptr;
  }
  if (complete && prefs.reformat_handling != 0) {
    if (b->has_fragment) {
      int32_t target = find_named_element(d, b->fragment);
      if (target >= 0 && target != d->last) {
        html_hooks.layout_document(b->window);
        html_hooks.scroll_to_element(b->window, target);
        b->has_fragment = false;
      }
    } else {
      html_hooks.layout_document(b->window);
    }
  } else if (!complete) {
    html_hooks.layout_document(b->window);
  }
  if (s->open_map) builder_hooks.map_close(s, s->open_map);
  s->open_map = nullptr;
}

void sink_free(MarkupSink* ms) {
  HtmlSink* s = sink_of(ms);
  finish(s, true);
  delete s;
}

void sink_abort(MarkupSink* ms, int32_t code) {
  HtmlSink* s = sink_of(ms);
  finish(s, false);
  delete s;
}

void lower_busy_level(BrowserWindow* window) {
  if (window && busy_level(window) > BUSY_BUSY) progress_set_levels(window, BUSY_BUSY, window->progress_depth);
}

void sink_block_done(MarkupSink* ms) {
  HtmlSink* s = sink_of(ms);
  Builder* b = &s->builder;
  Document* d = b->document;
  if (d->complete || prefs.reformat_handling == 0) return;
  if (b->has_fragment) {
    int32_t target = find_named_element(d, b->fragment);
    if (target >= 0 && target != d->last) {
      html_hooks.layout_document(b->window);
      if (html_hooks.scroll_to_element(b->window, target)) {
        lower_busy_level(b->window);
        b->has_fragment = false;
      } else {
        d->last_valid_line = -1;
      }
    }
  } else {
    lower_busy_level(b->window);
    if (d->count() > 0) html_hooks.layout_document(b->window);
  }
}

const MarkupSinkClass HTML_SINK_CLASS = {
    "text/html",      sink_free,        sink_abort,         sink_put_char,  sink_put_string,
    sink_put_block,   sink_start_element, sink_end_element, sink_put_entity, sink_block_done,
};

}  // namespace

BuilderHooks builder_hooks = {no_map_open,     no_map_area,    no_map_close, no_form_control,
                              no_form_option, no_form_end,    no_form_end};

Colour parse_colour(const char* text) {
  if (!text) return 0x02000000;
  const char* p = text;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (*p && hex(*p) < 0) ++p;
  uint32_t n = 0;
  while (*p && hex(*p) >= 0) n = (n << 4) | uint32_t(hex(*p++));
  int r = int((n >> 16) & 255), g = int((n >> 8) & 255), bl = int(n & 255);
  return rgb(r, g, bl) | 0x02000000;
}

void builder_close_run(Builder* b) { b->run_open = false; }

int32_t append_element(Builder* b, uint8_t kind) {
  if (b->textarea_element != NO_ELEMENT) close_textarea(b);
  if (needs_cell(kind) && in_table_outside_cell(b)) table_cell(b, false, nullptr, nullptr);
  Document* d = b->document;
  int32_t index = d->new_element();
  if (index == NO_ELEMENT) return NO_ELEMENT;
  Element& e = el(b, index);
  if (d->last != NO_ELEMENT) {
    d->elements[size_t(d->last)].next = index;
    e.prev = d->last;
  }
  d->last = index;
  b->previous = b->current;
  b->current = index;
  b->run_open = false;
  e.kind = kind;
  if (kind == EK_TEXT) e.data.run.font = -1;
  if (b->in_link) {
    e.flags |= EF_LINK;
    e.href = b->link_href;
    e.href_length = b->link_href_length;
  }
  if (b->highlight) e.flags |= EF_HIGHLIGHT;
  if (b->has_pending_name && (kind == EK_TEXT || kind == EK_IMAGE)) {
    e.flags |= EF_NAMED;
    pool_write(b, b->pending_name, e.name, e.name_length);
    b->pending_name.clear();
    b->has_pending_name = false;
  }
  if (kind == EK_TEXT) {
    e.data.run.size = style_of(b, b->style).size;
    if (!b->font_stack.empty()) {
      const FontStackEntry& f = b->font_stack.back();
      if (f.has_size) e.data.run.size = f.size;
      if (f.has_colour) {
        e.data.run.colour = f.colour;
        e.flags |= EF_COLOUR;
      }
    }
    e.data.run.font_flags = b->font_flags;
    e.text = d->pool.used();
  }
  e.style = uint8_t(b->style);
  return index;
}

void builder_put_char(Builder* b, int32_t byte) {
  int32_t c = byte & 255;
  const ParagraphStyle& st = style_of(b, b->style);
  if (st.collapse) {
    if (is_white(c)) c = ' ';
    if (c == ' ') {
      if (b->at_line_start || (b->previous_char == ' ' && b->run_open)) {
        b->previous_char = c;
        return;
      }
      if (!b->run_open) open_run(b);
    } else {
      if (in_table_outside_cell(b)) {
        builder_close_run(b);
        table_cell(b, false, nullptr, nullptr);
      }
      if (!b->run_open) open_run(b);
      b->at_line_start = false;
      b->item_suppress = false;
    }
  } else {
    bool pair = (c == '\r' && b->previous_char == '\n') || (c == '\n' && b->previous_char == '\r');
    if (c == '\t') {
      append_element(b, EK_TAB);
      b->previous_char = c;
      return;
    }
    if (c == '\n' || c == '\f' || c == '\r') {
      // CR LF and LF CR are one line end.
      if (!pair) line_break(b);
      b->previous_char = pair ? 0 : c;
      return;
    }
    if (!b->run_open) open_run(b);
    b->at_line_start = false;
    b->item_suppress = false;
  }
  b->previous_char = c;
  if (b->run_open) run_append(b, char(c));
}

void builder_put_string(Builder* b, std::string_view text) {
  builder_close_run(b);
  if (in_table_outside_cell(b) && !is_blank_text(text)) table_cell(b, false, nullptr, nullptr);
  for (char c : text) builder_put_char(b, static_cast<unsigned char>(c));
}

void set_paragraph_style(Builder* b, int32_t index) {
  if (index < 0 || index >= STYLE_COUNT) index = STYLE_NORMAL;
  if (b->item_suppress) {
    b->item_suppress = false;
  } else {
    const ParagraphStyle& old_style = style_of(b, b->style);
    const ParagraphStyle& new_style = style_of(b, index);
    line_break(b);
    if (old_style.space_after) {
      append_element(b, EK_SPACE);
      if (b->current != NO_ELEMENT) el(b, b->current).count = uint8_t(old_style.space_after);
    }
    for (int32_t i = 0; i < old_style.indent; ++i) append_element(b, EK_OUTDENT);
    for (int32_t i = 0; i < new_style.indent; ++i) append_element(b, EK_INDENT);
    if (new_style.space_before) {
      append_element(b, EK_SPACE);
      if (b->current != NO_ELEMENT) el(b, b->current).count = uint8_t(new_style.space_before);
    }
  }
  b->style = index;
  b->font_flags = style_of(b, index).font_flags;
  builder_close_run(b);
}

HtmlSink* html_sink_new(BrowserWindow* window, Document* document, Request* request) {
  auto* s = new (std::nothrow) HtmlSink;
  if (!s) return nullptr;
  s->cls = &HTML_SINK_CLASS;
  s->document_address = document->url;
  s->base_address = document->url.substr(0, BUILDER_BASE_MAX);
  s->style_stack.reserve(BUILDER_STYLE_DEPTH);
  s->style_stack.push_back({STYLE_NORMAL, -1});
  s->request = request;
  Builder* b = &s->builder;
  b->window = window;
  b->document = document;
  b->lists.reserve(BUILDER_LIST_DEPTH);
  b->font_stack.reserve(BUILDER_FONT_DEPTH);
  std::string label = load_text(TXT_IMAGE_LABEL);
  if (label.empty()) label = "(Image)";
  pool_write(b, label, b->image_label, b->image_label_length);
  if (request) {
    s->request_sink = request->sink;
    b->add_to_history = (request->flags & REQ_ADD_HISTORY) != 0;
    if (request->target && request->target->fragment) {
      b->fragment = *request->target->fragment;
      b->has_fragment = true;
    }
  }
  return s;
}

HtmlSink* make_html_sink(BrowserWindow* window, Request* request) {
  Document* document = create_document(window, request);
  if (!document) {
    report_error(window, TXT_NO_MEMORY_TASK);
    return nullptr;
  }
  if (request && request->expected_length > 0) document->reserve_for_input(size_t(request->expected_length));
  HtmlSink* s = html_sink_new(window, document, request);
  if (!s) report_error(window, TXT_NO_MEMORY_TASK);
  return s;
}

Stream* html_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                       Atom output_format, Stream* sink) {
  HtmlSink* s = make_html_sink(window, request);
  if (!s) return nullptr;
  Stream* parser = make_sgml_parser(window, &html_dtd, s, request);
  if (!parser) {
    s->request_sink = nullptr;
    delete s;
  }
  return parser;
}

void html_build(BrowserWindow* window, Document* document, std::string_view bytes) {
  document->reserve_for_input(bytes.size());
  HtmlSink* s = html_sink_new(window, document, nullptr);
  if (!s) return;
  SgmlParser* p = sgml_parser_new(window, &html_dtd, s, 0);
  if (!p) {
    delete s;
    return;
  }
  sgml_parse_block(p, bytes.data(), int32_t(std::min<size_t>(bytes.size(), INT32_MAX)));
  sgml_parser_end(p);
}
