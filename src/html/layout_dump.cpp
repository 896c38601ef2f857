/*
 * Turns a laid-out Document into plain text: a head line, then the line records in order with the
 * elements on them, then the floats. dump_layout walks the records and, within each, follows the
 * element chain, while element_line appends one row for an element with the details that suit its
 * kind. The Document is only read, so the text shows whatever the latest layout run left in it.
 */
#include "html/layout_dump.h"

#include <string_view>

#include "core/strings.h"
#include "html/document.h"
#include "html/dump.h"
#include "html/layout.h"

namespace {

constexpr size_t TEXT_SHOWN = 48;

std::string box(const ElementBox& b) { return str_format("%d,%d-%d,%d", b.left, b.top, b.right, b.bottom); }

// A table of `count` columns or rows has count + 1 edges, hence the `<=`: 2 columns with edges 0,
// 50 and 120 give "0 50 120". The size test cuts the list short when fewer edges are stored.
std::string edges(const std::vector<int32_t>& v, int32_t count) {
  std::string out;
  for (int32_t i = 0; i <= count && size_t(i) < v.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(v[size_t(i)]);
  }
  return out;
}

void element_line(std::string& out, const Document* d, int32_t i, int depth) {
  const Element& e = d->elements[size_t(i)];
  out.append(size_t(2 + 2 * depth), ' ');
  // Parts of split runs are numbered by when they were made, which depends
  // on how the page arrived; they show as "+" instead.
  if (e.kind == EK_TEXT && (e.flags & EF_CONTINUED))
    out += str_format("+ %s", element_kind_name(e.kind));
  else
    out += str_format("%d %s", i, element_kind_name(e.kind));
  switch (e.kind) {
    case EK_TEXT:
      out += ' ' + box(e.box) + str_format(" base %d ", e.baseline);
      dump_quoted(out, d->pool.view(e.text, e.text_length), TEXT_SHOWN);
      break;
    case EK_IMAGE:
    case EK_INPUT_IMAGE:
      out += ' ' + box(e.box) + str_format(" align %d", e.align);
      break;
    case EK_RULE:
    case EK_SPACE:
    case EK_CELL_START:
    case EK_TAB:
      out += ' ' + box(e.box);
      break;
    case EK_TABLE_START: {
      out += ' ' + box(e.box);
      int32_t t = e.data.table_start.table;
      if (t >= 0 && size_t(t) < d->tables.size()) {
        const TableRecord& table = d->tables[size_t(t)];
        out += " columns " + edges(table.column_x, table.column_count);
        out += " rows " + edges(table.row_y, table.row_count);
      }
      break;
    }
    case EK_LIST_START:
    case EK_LIST_END:
    case EK_ITEM_START:
    case EK_ITEM_END:
    case EK_INDENT:
    case EK_OUTDENT:
      out += str_format(" level %d", e.level);
      break;
    default:
      // Kinds ruled out here, or outside the range, print their name alone.
      if (e.kind >= EK_INPUT_TEXT && e.kind <= EK_SELECT_MULTIPLE && e.kind != EK_FORM_START &&
          e.kind != EK_FORM_END && e.kind != EK_INDENT && e.kind != EK_OUTDENT && e.kind != EK_HIDDEN)
        out += ' ' + box(e.box);
      break;
  }
  out += '\n';
}

}  // namespace

std::string dump_layout(const Document* d) {
  if (!d) return "(no document)\n";
  // last_valid_line is an index, so one more is the number of valid lines; -1 gives 0.
  std::string out = str_format("view %d: %d lines, %d valid, page %d x %d\n", d->layout_rect.right, d->line_count,
                               d->last_valid_line + 1, d->width, d->height);
  for (int32_t l = 0; l < d->line_count; ++l) {
    const LineRecord& line = d->lines[size_t(l)];
    out += str_format("line %d: %d-%d\n", l, line.top, line.bottom);
    int depth = 0;
    for (int32_t i = line.first; i >= 0 && i < d->count(); i = d->elements[size_t(i)].next) {
      uint8_t kind = d->elements[size_t(i)].kind;
      // An end element steps back before it is printed and a start element steps in afterwards, so
      // the pair lines up: table start 0, cell start 1, cell content 2, cell end 1, table end 0.
      if (kind == EK_TABLE_END || kind == EK_CELL_END) --depth;
      element_line(out, d, i, depth < 0 ? 0 : depth);
      if (kind == EK_TABLE_START || kind == EK_CELL_START) ++depth;
      if (i == line.last) break;
    }
  }
  bool any = false;
  for (int32_t f : d->floats) {
    if (f < 0 || f >= d->count()) continue;
    if (!any) out += "floats:\n";
    any = true;
    element_line(out, d, f, 0);
  }
  return out;
}
