/*
 * Builds tables as start and end elements in the document plus a TableRecord that holds the grid.
 * The document's table_stack has the open table starts and cell starts, innermost last, and the
 * handlers first close an open cell, then do nothing unless a table start is on top. Rows and
 * columns are worked out as cells arrive, with spans counting for each column the rows it is still
 * taken. table_end then fixes the counts, cuts spans that reach too far and sizes the layout
 * arrays.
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

// The index must be that of a table start element, since its data is read without checking the
// kind.
TableRecord& table_of(Builder* b, int32_t table_start) {
  return b->document->tables[size_t(el(b, table_start).data.table_start.table)];
}

// Null and unknown words both give ALIGN_UNSET, which lets table_cell fall back to the row's
// alignment and then to a default.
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

// A size attribute: pixels, or percent when it ends in '%' (cut to 100).
void parse_size(const char* v, int32_t& size, bool& percent) {
  percent = v && std::strchr(v, '%');
  // With no value the size is 0 and percent false; negative numbers are raised to 0 as well.
  size = v ? clamp(str_to_int_clamped(v), 0, percent ? 100 : PAGE_SIZE_MAX) : 0;
}

// A BGCOLOR attribute (NO_COLOUR when absent); a page with one needs
// its table colours drawn.
Colour table_colour(Builder* b, const int32_t* present, const char* const* values, int32_t attr) {
  if (!present || !has(present, values, attr)) return NO_COLOUR;
  // table_colour_behind gives up at once without this flag, so it must be set wherever a table
  // colour is stored.
  b->document->flags |= DOC_TABLE_COLOURS;
  return parse_colour(values[attr]);
}

// Moves to the next row unless the last one is already closed. That is why a row end followed by a
// row start advances once, not twice: the end does the step and leaves the row closed.
void start_row(Builder* b, TableRecord& t, uint8_t valign, uint8_t halign) {
  t.current_column = 0;
  t.row_background = NO_COLOUR;
  if (t.row_state != TABLE_ROW_CLOSED) {
    // At the row limit the number stays put, so further rows share the last one.
    if (t.current_row < TABLE_MAX_ROWS - 1) ++t.current_row;
    bool caption_marker = !t.spans.empty() && t.spans[0] == SPAN_TOP_CAPTION;
    // One row of each running span is used up. A cell with ROWSPAN 2 in row 0 sets 2; row 1 lowers
    // it to 1, so the column is still taken, and row 2 lowers it to 0 and frees it. The top
    // caption's marker is no row count, so it is left alone.
    if (t.current_row >= 1 && !caption_marker)
      for (auto& s : t.spans)
        if (s > 0) --s;
  }
  t.row_state = TABLE_ROW_OPEN;
  t.row_valign = valign;
  t.row_halign = halign;
}

bool trimmable(Builder* b, int32_t i) {
  // Accepting NO_ELEMENT lets trim's loops stop at either end of the chain.
  if (i == NO_ELEMENT) return false;
  const Element& e = el(b, i);
  if (e.kind == EK_BREAK || e.kind == EK_SPACE) return true;
  return e.kind == EK_TEXT && e.text_length == 1 && b->document->pool.is_blank(e.text);
}

// Drops blank runs, breaks and spaces around a cell or table start and
// before its end.
void trim(Builder* b, int32_t start, int32_t end) {
  // Unlinking leaves the elements in the array, so start, end and other stored indices stay valid.
  // The neighbours are read afresh in each round because unlink changes them.
  Document* d = b->document;
  while (el(b, start).next != NO_ELEMENT && el(b, start).next != end && trimmable(b, el(b, start).next))
    d->unlink(el(b, start).next);
  while (trimmable(b, el(b, start).prev)) d->unlink(el(b, start).prev);
  while (el(b, end).prev != start && trimmable(b, el(b, end).prev)) d->unlink(el(b, end).prev);
}

// Does nothing outside a cell, so callers need not check first.
void close_cell(Builder* b) {
  if (!in_cell(b)) return;
  Document* d = b->document;
  int32_t cell = d->table_stack.back();
  b->font_flags = el(b, cell).data.cell.saved_font_flags;
  uint8_t halign = el(b, cell).data.cell.halign;
  // The alignment is switched off before the end element is appended, so that it stays inside the
  // cell.
  if (halign == ALIGN_CENTRE) append_element(b, EK_CENTER_OFF);
  if (halign == ALIGN_RIGHT) append_element(b, EK_RIGHT_OFF);
  int32_t end = append_element(b, EK_CELL_END);
  b->at_line_start = true;
  // The cell leaves the stack even if its end could not be appended; data.cell.end then stays 0.
  d->table_stack.pop_back();
  if (end == NO_ELEMENT) return;
  el(b, cell).data.cell.end = end;
  trim(b, cell, end);
  int32_t table_start = el(b, cell).data.cell.table;
  TableRecord& t = table_of(b, table_start);
  // Tested after trim, so a cell holding just a blank or a line break counts as empty.
  bool empty = el(b, cell).next == end;
  if (t.frame == TABLE_FRAME_NONE || t.frame == TABLE_FRAME_FRAME || (t.frame == TABLE_FRAME_DEFAULT && empty))
    el(b, cell).border = 0;
  if (t.caption == cell) {
    // A caption takes a row to itself. Leaving the next row closed keeps the following row start
    // from skipping one.
    start_row(b, t, ALIGN_UNSET, ALIGN_UNSET);
    t.row_state = TABLE_ROW_CLOSED;
  }
}

// Opens a cell start element at the given grid place.
int32_t open_cell(Builder* b, int32_t table_start, int32_t first_column, int32_t end_column, int32_t first_row,
                  int32_t end_row) {
  // Callers pass first places and ends that are one past the last, so a plain cell in column 2 has
  // 2 and 3. They are cut to what the 16-bit fields hold.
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
  // Must be saved before the caller sets the cell's own flags, as close_cell puts these back.
  c.data.cell.saved_font_flags = b->font_flags;
  TableRecord& t = table_of(b, table_start);
  // cells and cell_styles grow together, so an index into one fits the other. New elements have
  // higher indices, which keeps cells sorted for the binary searches in cell_style and
  // table_colour_behind.
  t.cells.push_back(cell);
  t.cell_styles.emplace_back();
  return cell;
}

void set_cell_alignment(Builder* b, int32_t cell, uint8_t valign, uint8_t halign) {
  // close_cell reads the stored halign to append the matching off element, so the two must agree.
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
    // A cell written without a row start opens a row of its own.
    if (t.row_state == TABLE_ROW_NONE || t.row_state == TABLE_ROW_CLOSED) start_row(b, t, ALIGN_UNSET, ALIGN_UNSET);
  }
  int32_t rowspan = present ? str_to_int_clamped(value_or(present, values, ATTR_CELL_ROWSPAN, "1")) : 1;
  int32_t colspan = present ? str_to_int_clamped(value_or(present, values, ATTR_CELL_COLSPAN, "1")) : 1;
  if (rowspan < 1) rowspan = 1;
  if (colspan < 1) colspan = 1;
  int32_t first, end, row;
  {
    TableRecord& t = table_of(b, table_start);
    std::vector<int32_t>& spans = t.spans;
    // Skips columns still taken by cells from rows above. With spans {2, 0, 0} and COLSPAN 2 in a
    // new row, the cell starts at column 1 and stop ends at 3.
    int32_t col = t.current_column;
    while (col < int32_t(spans.size()) && spans[size_t(col)] > 0) ++col;
    if (col >= TABLE_MAX_COLUMNS) col = TABLE_MAX_COLUMNS - 1;
    int32_t stop = col;
    // The cell widens until its COLSPAN is met, the column limit is reached or a taken column is
    // in the way: with spans {0, 2}, COLSPAN 3 gets one column.
    while (stop - col < colspan && stop < TABLE_MAX_COLUMNS &&
           (stop >= int32_t(spans.size()) || spans[size_t(stop)] <= 0))
      ++stop;
    // Beyond the column limit the last column may be taken already; the cell still gets one
    // column, so its width is not zero.
    if (stop == col) stop = col + 1;
    if (int32_t(spans.size()) < stop) spans.resize(size_t(stop), 0);
    for (int32_t i = col; i < stop; ++i) spans[size_t(i)] = rowspan;
    t.current_column = stop;
    first = col;
    end = stop;
    row = t.current_row;
  }
  // Summed in 64 bits because a huge ROWSPAN added to the row could overflow 32.
  int32_t cell = open_cell(b, table_start, first, end, row, int32_t(std::min<int64_t>(int64_t(row) + rowspan, INT16_MAX)));
  if (cell == NO_ELEMENT) return;
  TableRecord& t = table_of(b, table_start);
  b->font_flags = header ? FF_BOLD : 0;
  uint8_t valign = present ? parse_valign(value_or(present, values, ATTR_CELL_VALIGN, nullptr)) : ALIGN_UNSET;
  // The cell's own alignment wins, then the row's, then the default; halign below works the same
  // way.
  if (valign == ALIGN_UNSET) valign = t.row_valign;
  if (valign == ALIGN_UNSET) valign = ALIGN_MIDDLE;
  uint8_t halign = present ? parse_halign(value_or(present, values, ATTR_CELL_ALIGN, nullptr)) : ALIGN_UNSET;
  if (halign == ALIGN_UNSET) halign = t.row_halign;
  if (halign == ALIGN_UNSET) halign = header ? ALIGN_CENTRE : ALIGN_LEFT;
  CellStyle& style = t.cell_styles.back();
  style.background = table_colour(b, present, values, ATTR_CELL_BGCOLOR);
  // Likewise for the colour: cell, then row, then table.
  if (style.background == NO_COLOUR) style.background = t.row_background;
  if (style.background == NO_COLOUR) style.background = t.background;
  if (present) {
    parse_size(value_or(present, values, ATTR_CELL_WIDTH, nullptr), style.width, style.width_percent);
    style.height = clamp(str_to_int_clamped(value_or(present, values, ATTR_CELL_HEIGHT, "0")), 0, PAGE_SIZE_MAX);
  }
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
  // The element keeps the record's number rather than its address, since adding tables can move
  // the records.
  e.data.table_start.table = int32_t(d->tables.size() - 1);
  // Tests present alone, because a bare BORDER means a border. BORDER=0 gives none, while BORDER=5
  // and a word like "yes" both give 1.
  if (present[ATTR_TABLE_BORDER]) {
    const char* v = values[ATTR_TABLE_BORDER];
    bool numeric = v && *v && ((*v >= '0' && *v <= '9') || *v == '-' || *v == '+');
    e.border = (!numeric || str_to_int_clamped(v) != 0) ? 1 : 0;
  }
  t.background = table_colour(b, present, values, ATTR_TABLE_BGCOLOR);
  if (has(present, values, ATTR_TABLE_CELLPADDING))
    t.padding = clamp(str_to_int_clamped(values[ATTR_TABLE_CELLPADDING]), 0, TABLE_GAP_MAX);
  if (has(present, values, ATTR_TABLE_CELLSPACING))
    t.spacing = clamp(str_to_int_clamped(values[ATTR_TABLE_CELLSPACING]), 0, TABLE_GAP_MAX);
  parse_size(value_or(present, values, ATTR_TABLE_WIDTH, nullptr), t.width, t.width_percent);
  const char* style = value_or(present, values, ATTR_TABLE_BORDERSTYLE, "");
  if (str_equal_nocase(style, "all")) {
    t.frame = TABLE_FRAME_ALL;
  } else if (str_equal_nocase(style, "none")) {
    t.frame = TABLE_FRAME_NONE;
    // Cells copy the table's border as they open, so it has to be settled here, before the first
    // one.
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
    // A caption that comes after a row has begun goes to the bottom, whatever its ALIGN says.
    bottom = equals(present, values, ATTR_CAPTION_ALIGN, "bottom") || t.current_row >= 0;
    // Keeps start_row from moving on to another row.
    if (bottom) t.row_state = TABLE_ROW_CLOSED;
    start_row(b, t, ALIGN_UNSET, ALIGN_CENTRE);
    // 0 can stand for "no caption" because a caption's index is higher than its table start's. A
    // second caption becomes an ordinary one-column cell.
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
  // ALIGN=bottom is no horizontal word, so it comes out unset and the caption is centred.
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
  // Has to follow start_row, which clears the row's colour.
  t.row_background = table_colour(b, present, values, ATTR_TR_BGCOLOR);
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
  // Needs the end element in place, as it trims up to it.
  trim(b, start, end);
  TableRecord& t = table_of(b, start);
  t.column_count = int32_t(t.spans.size());
  t.column_x.assign(size_t(t.column_count) + 1, 0);
  t.min_widths.assign(size_t(t.column_count) + 1, 0);
  t.max_widths.assign(size_t(t.column_count) + 1, 0);
  // Turns the index of a row still open into a count; after a closed row the number has already
  // moved on.
  if (t.row_state != TABLE_ROW_CLOSED && t.current_row < TABLE_MAX_ROWS - 1) ++t.current_row;
  t.row_count = std::max(t.current_row, 0);
  for (int32_t cell : t.cells) {
    CellData& c = el(b, cell).data.cell;
    // A ROWSPAN of 5 from row 1 in a table of three rows gives end_row 6, cut here to 3. At least
    // one row is kept.
    if (c.end_row > t.row_count) c.end_row = int16_t(std::max(t.row_count, int32_t(c.first_row) + 1));
    if (c.end_column > t.column_count && cell != t.caption) c.end_column = int16_t(t.column_count);
  }
  // The number of columns is known only now, so the caption's width is set here.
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
  // Sized after the bottom caption has added its row.
  t.row_y.assign(size_t(t.row_count) + 1, 0);
  t.row_heights.assign(size_t(t.row_count) + 1, 0);
  // Waits for the outermost table: while a nested one closes, the stack still holds the outer
  // table and its cell.
  if (d->waiting_for_table && d->table_stack.empty()) {
    append_element(b, EK_TABLE_DONE);
    html_hooks.layout_document(b->window);
  }
}

}  // namespace build_internal
