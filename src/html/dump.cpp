/*
 * Writes a Document as text without changing it. dump_document prints a head line, then follows
 * the element chain from first() through each `next`, so lines come in page order while the number
 * on each is the element's place in the array. The small helpers turn flag bits, font bits,
 * colours and alignments into words, and an unlisted alignment or kind still gives a printable
 * word. Page text is read from the pool by offset and length and goes through dump_quoted, whose
 * escapes keep each element on one line.
 */
#include "html/dump.h"

#include <string_view>

#include "core/strings.h"
#include "html/document.h"
#include "load/charset.h"

namespace {

// Names come out in table order, not in bit order, with '|' between them: EF_ISMAP together with
// EF_LINK gives "LINK|ISMAP". A bit without a table row leaves no trace, so a new flag needs a row
// here to be seen.
std::string flag_names(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } NAMES[] = {{EF_LINK, "LINK"},        {EF_NAMED, "NAMED"},          {EF_ISMAP, "ISMAP"},
               {EF_USEMAP, "USEMAP"},    {EF_HIGHLIGHT, "HIGHLIGHT"},  {EF_COLOUR, "COLOUR"},
               {EF_WIDTH_PERCENT, "PERCENT"}, {EF_WIDTH_PIXELS, "PIXELS"}, {EF_NOSHADE, "NOSHADE"},
               {EF_CONTINUED, "CONTINUED"}, {EF_RAISED, "RAISED"},    {EF_LOWERED, "LOWERED"}};
  std::string out;
  for (const auto& n : NAMES)
    if (flags & n.bit) {
      if (!out.empty()) out += '|';
      out += n.name;
    }
  return out;
}

// Bit i selects the i-th letter, so flags 5 (bits 0 and 2) give "BU". No listed bit gives "-",
// which keeps the font column from being empty.
std::string font_names(uint8_t flags) {
  static const char* NAMES[] = {"B", "I", "U", "M", "S", "H"};
  std::string out;
  for (int i = 0; i < 6; ++i)
    if (flags & (1 << i)) out += NAMES[i];
  return out.empty() ? "-" : out;
}

std::string colour(Colour c) {
  return str_format("#%02x%02x%02x", colour_red(c), colour_green(c), colour_blue(c));
}

const char* align_name(uint8_t a) {
  switch (a) {
    case ALIGN_NONE: return "none";
    case ALIGN_TOP: return "top";
    case ALIGN_MIDDLE: return "middle";
    case ALIGN_BOTTOM: return "bottom";
    case ALIGN_LEFT: return "left";
    case ALIGN_RIGHT: return "right";
    case ALIGN_DOCK_LEFT: return "dock-left";
    case ALIGN_DOCK_TOP: return "dock-top";
    case ALIGN_DOCK_RIGHT: return "dock-right";
    case ALIGN_DOCK_BOTTOM: return "dock-bottom";
    case ALIGN_CENTRE: return "centre";
    case ALIGN_UNSET: return "unset";
    default: return "?";
  }
}

}  // namespace

// The result is a string literal, so the caller neither frees nor copies it. Numbers outside the
// list give "UNKNOWN" instead of failing.
const char* element_kind_name(int kind) {
  switch (kind) {
    case EK_TEXT: return "TEXT";
    case EK_IMAGE: return "IMAGE";
    case EK_SPACE: return "SPACE";
    case EK_RULE: return "RULE";
    case EK_BREAK: return "BREAK";
    case EK_LIST_START: return "LIST_START";
    case EK_LIST_END: return "LIST_END";
    case EK_INPUT_TEXT: return "INPUT_TEXT";
    case EK_INPUT_PASSWORD: return "INPUT_PASSWORD";
    case EK_CHECKBOX: return "CHECKBOX";
    case EK_RADIO: return "RADIO";
    case EK_SUBMIT: return "SUBMIT";
    case EK_RESET: return "RESET";
    case EK_SELECT_DROPDOWN: return "SELECT_DROPDOWN";
    case EK_SELECT_LIST: return "SELECT_LIST";
    case EK_TEXTAREA: return "TEXTAREA";
    case EK_INDENT: return "INDENT";
    case EK_OUTDENT: return "OUTDENT";
    case EK_FORM_START: return "FORM_START";
    case EK_FORM_END: return "FORM_END";
    case EK_SELECT_MULTIPLE: return "SELECT_MULTIPLE";
    case EK_HIDDEN: return "HIDDEN";
    case EK_TAB: return "TAB";
    case EK_ITEM_START: return "ITEM_START";
    case EK_ITEM_END: return "ITEM_END";
    case EK_INPUT_IMAGE: return "INPUT_IMAGE";
    case EK_CENTER_ON: return "CENTER_ON";
    case EK_CENTER_OFF: return "CENTER_OFF";
    case EK_CLEAR_LEFT: return "CLEAR_LEFT";
    case EK_CLEAR_RIGHT: return "CLEAR_RIGHT";
    case EK_CLEAR_ALL: return "CLEAR_ALL";
    case EK_TABLE_START: return "TABLE_START";
    case EK_TABLE_END: return "TABLE_END";
    case EK_CELL_START: return "CELL_START";
    case EK_CELL_END: return "CELL_END";
    case EK_TABLE_DONE: return "TABLE_DONE";
    case EK_RIGHT_ON: return "RIGHT_ON";
    case EK_RIGHT_OFF: return "RIGHT_OFF";
    case EK_END: return "END";
    default: return "UNKNOWN";
  }
}

std::string dump_document(const Document* d) {
  std::string out;
  // A null document gives an empty listing.
  if (!d) return out;
  out += "document ";
  dump_quoted(out, d->url);
  out += " title ";
  dump_quoted(out, d->title);
  out += " text " + colour(d->text_colour) + " link " + colour(d->link_colour) + " background " +
         colour(d->background_colour);
  out += str_format(" given %x%s\n", d->flags, d->complete ? " complete" : "");
  const TextPool& pool = d->pool;
  // The walk ends only at NO_ELEMENT, so the chain must not loop and each `next` must be a valid
  // index. Elements unlinked from the chain are not listed even though they still sit in the
  // array.
  for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next) {
    const Element& e = d->elements[size_t(i)];
    out += str_format("%d %s s%d", i, element_kind_name(e.kind), e.style);
    std::string flags = flag_names(e.flags);
    if (!flags.empty()) out += " " + flags;
    // `data` is read by kind: each case touches only the member that belongs to its own kind, and
    // a new kind with data of its own needs a case here.
    switch (e.kind) {
      case EK_TEXT:
        // The string made by font_names lives until the end of this statement, which is long
        // enough for its c_str().
        out += str_format(" size %d font %s", e.data.run.size, font_names(e.data.run.font_flags).c_str());
        if (e.flags & EF_COLOUR) out += " colour " + colour(e.data.run.colour);
        break;
      case EK_IMAGE:
      case EK_INPUT_IMAGE:
        out += str_format(" border %d space %d,%d align %s", e.border, e.data.image.hspace, e.data.image.vspace,
                          align_name(e.align));
        break;
      case EK_SPACE: out += str_format(" count %d", e.count); break;
      case EK_RULE:
        out += str_format(" width %d size %d align %s", e.data.rule.width, e.data.rule.size, align_name(e.align));
        break;
      case EK_TABLE_START:
        out += str_format(" table %d border %d end %d caption %d", e.data.table_start.table, e.border,
                          e.data.table_start.end, e.data.table_start.caption);
        break;
      case EK_TABLE_END: out += str_format(" start %d", e.data.table_end.start); break;
      case EK_CELL_START:
        out += str_format(" columns %d-%d rows %d-%d align %s/%s border %d end %d", e.data.cell.first_column,
                          e.data.cell.end_column, e.data.cell.first_row, e.data.cell.end_row,
                          align_name(e.data.cell.halign), align_name(e.data.cell.valign), e.border, e.data.cell.end);
        break;
      case EK_FORM_START: out += e.method == FORM_METHOD_POST ? " post" : " get"; break;
      default: break;
    }
    // The length alone decides whether a text is listed, so an empty text and an absent one look
    // the same in the dump.
    if (e.text_length) {
      out += " text ";
      dump_quoted(out, pool.view(e.text, e.text_length));
    }
    if (e.name_length) {
      out += " name ";
      dump_quoted(out, pool.view(e.name, e.name_length));
    }
    if (e.href_length) {
      out += " href ";
      dump_quoted(out, pool.view(e.href, e.href_length));
    }
    out += '\n';
  }
  for (size_t t = 0; t < d->tables.size(); ++t)
    out += str_format("grid %zu columns %d rows %d\n", t, d->tables[t].column_count, d->tables[t].row_count);
  return out;
}

void dump_quoted(std::string& out, std::string_view text, size_t limit) {
  out += '"';
  size_t count = 0, i = 0;
  while (i < text.size()) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // pass as ASCII. ASCII bytes advance i here, longer sequences advance it inside utf8_next.
    char32_t u = static_cast<unsigned char>(text[i]) < 0x80 ? char32_t(text[i++]) : utf8_next(text, &i);
    // Characters past the limit are still decoded and counted, so that the count can be compared
    // with the limit after the loop.
    if (count++ >= limit) continue;
    int c = windows_1252_byte(u);
    if (c < 0) {
      out += str_format(u > 0xFFFF ? "\\U%06X" : "\\u%04X", unsigned(u));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 32 || c >= 127) {
      out += str_format("\\x%02x", c);
    } else {
      out += char(c);
    }
  }
  out += '"';
  if (count > limit) out += str_format("...(%zu bytes)", count);
}
