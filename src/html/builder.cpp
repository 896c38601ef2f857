/*
 * Turns the stream of tags, characters and entities from an SGML parser into a Document: a chain
 * of elements whose text lies in one shared pool. The sink functions decide where input goes
 * (title, textarea, option, dropped or page text), and the Builder functions open text runs and
 * append elements. Paragraph styles wait in the sink until content arrives, while fonts, links and
 * names are kept in the Builder and stamped on new elements by append_element. html_converter
 * joins sink and parser for a loaded page, html_build does so for bytes in memory, and finish
 * closes whatever is still open before the sink is deleted.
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
#include "html/colour_names.h"
#include "load/load_hooks.h"
#include "load/request.h"
#include "resources/strings.h"
#include "core/browser_window.h"


using namespace build_internal;

namespace build_internal {

// Numbers are clamped to what an int16_t holds before the cast, so a huge SIZE becomes INT16_MAX
// and a negative one 0. Without SIZE the rule is 2 thick. WIDTH=50% stores 50 with
// EF_WIDTH_PERCENT, WIDTH=50 stores 50 with EF_WIDTH_PIXELS, and without WIDTH neither flag is
// set.
void rule(Builder* b, const int32_t* present, const char* const* values) {
  int32_t r = append_element(b, EK_RULE);
  // Set before the failure check, so a blank after the tag is dropped even when no element could
  // be made.
  b->at_line_start = true;
  if (r == NO_ELEMENT) return;
  Element& e = el(b, r);
  const char* size = value_or(present, values, ATTR_HR_SIZE, nullptr);
  e.data.rule.size = int16_t(size ? clamp(str_to_int_clamped(size), 0, INT16_MAX) : 2);
  if (has(present, values, ATTR_HR_WIDTH)) {
    const char* width = values[ATTR_HR_WIDTH];
    e.data.rule.width = int16_t(clamp(str_to_int_clamped(width), 0, INT16_MAX));
    e.flags |= std::strchr(width, '%') ? EF_WIDTH_PERCENT : EF_WIDTH_PIXELS;
  }
  const char* align = value_or(present, values, ATTR_HR_ALIGN, "");
  e.align = str_equal_nocase(align, "left") ? ALIGN_LEFT : str_equal_nocase(align, "right") ? ALIGN_RIGHT : ALIGN_CENTRE;
  if (present[ATTR_HR_NOSHADE]) e.flags |= EF_NOSHADE;
}
}  // namespace build_internal

namespace {

// ---------------------------------------------------------------- hooks

void* no_map_open(HtmlSink*, const char*) { return nullptr; }
// Stands in until real hooks are installed. As no_map_open answers null, open_map stays null, and
// an AREA or the end of a MAP then stops before it calls a hook.
void no_map_area(HtmlSink*, void*, const char*, const char*, bool, const char*) {}
void no_map_close(HtmlSink*, void*) {}
void no_form_control(Builder*, int32_t, int32_t, const int32_t*, const char* const*) {}
void no_form_option(Builder*, int32_t, const std::string&, const std::string&, bool) {}
void no_form_end(Builder*, int32_t) {}


// ---------------------------------------------------------------- sink

HtmlSink* sink_of(MarkupSink* s) { return static_cast<HtmlSink*>(s); }

// A block's style is held back until something needs it, then written with its spacing and
// indents. The flag is cleared first, so a second call does nothing until set_pending runs again.
void apply_pending(HtmlSink* s) {
  if (!s->style_pending) return;
  s->style_pending = false;
  set_paragraph_style(&s->builder, s->pending_style);
}

// The latest style wins: when a heading ends and an ADDRESS starts with nothing between them, the
// style waiting from the heading's end is replaced and its spacing never reaches the document.
void set_pending(HtmlSink* s, int32_t style) {
  s->style_pending = true;
  s->pending_style = style;
}

bool preformatted(HtmlSink* s) { return s->preformatted_depth > 0; }

// Sends one byte to the innermost place that is collecting text. The order of the tests is the
// priority: dropped content first, then title, textarea, option, preformatted text, and last the
// ordinary page. from_string marks bytes of entities and strings, which matters just for the
// title.
void text_byte(HtmlSink* s, int32_t c, bool from_string) {
  Builder* b = &s->builder;
  if (s->comment_depth > 0) return;
  if (s->title_open) {
    // A line end or tab typed in the title becomes a space, but a white byte that came from an
    // entity stays as it is.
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
    // Line ends and leading blanks are left out of an option's label. The limit is in bytes, at
    // four per character, the longest UTF-8 form, and bytes beyond it are dropped.
    if (c == '\r' || c == '\n') return;
    if (b->option_text.empty() && is_white(c)) return;
    if (b->option_text.size() < BUILDER_OPTION_MAX * 4) b->option_text.push_back(char(c));
    return;
  }
  if (preformatted(s)) {
    // One line end right after the PRE tag is not shown. The flag falls with the first byte
    // whatever it is, so a second empty line does count.
    if (s->pre_just_opened) {
      s->pre_just_opened = false;
      if (c == '\n' || c == '\r') {
        // Remembered, so the LF of a CR LF is not a line end of its own.
        b->previous_char = c;
        return;
      }
    }
    builder_put_char(b, c);
    return;
  }
  if (s->style_pending) {
    // White space between blocks must not bring the waiting style into force, or the gap between
    // two tags would already write its breaks and indents.
    if (is_white(c)) return;
    apply_pending(s);
  }
  // Outside preformatted text a carriage return is a blank. Left alone, builder_put_char would
  // make a line end of it in a style that does not collapse.
  if (c == '\r') c = ' ';
  builder_put_char(b, c);
}

// The mask brings a negative char value back to 0 to 255, the range the white-space and character
// tests work on.
void sink_put_char(MarkupSink* ms, int32_t c) { text_byte(sink_of(ms), c & 255, false); }

// The string is judged as a whole before its bytes are sent: if it has something visible, the
// waiting style is applied and a missing table cell is opened. Closing the run makes the string
// start an element of its own. While a title, textarea, option or dropped element collects text,
// the builder is left untouched.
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
// The last element is a text run ending in a blank: a blank right after it,
// in a run of another font ("<b>word </b> next"), is the same gap again.
bool after_blank(Builder* b) {
  // previous_char alone is not proof, since it is also set for blanks that were dropped. So the
  // last element must be text and its last byte in the pool a space.
  if (b->previous_char != ' ' || b->current == NO_ELEMENT) return false;
  const Element& e = el(b, b->current);
  return e.kind == EK_TEXT && e.text_length > 0 && e.text >= 0 &&
         b->document->pool.view(e.text + e.text_length - 1, 1) == " ";
}

// Each round opens a run if there is none, then copies as much as fits in the current element.
// When an element is full, the rest of the text goes on in another one. The caller must have made
// sure that no style is pending, that the style collapses and that no table is waiting for a cell.
void collapsed_text(Builder* b, const char* text, int32_t length) {
  Document* d = b->document;
  int32_t i = 0;
  while (i < length) {
    if (!b->run_open) {
      // Up to the first byte that is kept, which opens the run.
      unsigned char c = static_cast<unsigned char>(text[i]);
      // The dropped blank is still remembered, so previous_char matches what builder_put_char
      // would leave.
      if (is_white(c) && (b->at_line_start || after_blank(b))) {
        b->previous_char = ' ';
        ++i;
        continue;
      }
      open_run(b);
      // No element could be made: the byte is lost, but i still moves on, so the loop ends.
      if (!b->run_open) {
        b->previous_char = is_white(c) ? ' ' : c;
        ++i;
        continue;
      }
      if (is_white(c)) {
        // A blank opening a run is kept unless it follows another.
        run_append(b, ' ');
        b->previous_char = ' ';
        ++i;
        continue;
      }
    }
    Element& r = d->elements[size_t(b->current)];
    // Room is the smaller of what the element can still take and what is left of the input, so the
    // 16-bit text_length below cannot overflow.
    size_t room = std::min(ELEMENT_TEXT_MAX - r.text_length, size_t(length - i));
    // A run ends on a whole character.
    if (room < size_t(length - i)) room = utf8_char_start(std::string_view(text + i, size_t(length - i)), room);
    // Nothing fits in this element, so one byte takes the slow way through builder_put_char. That
    // also guarantees progress when the next character is longer than the space left.
    if (room == 0) {
      builder_put_char(b, static_cast<unsigned char>(text[i++]));
      continue;
    }
    BlockArray<char>& pool = d->pool.data;
    // The pool is grown for the longest outcome, with no blank dropped, and cut back to the bytes
    // really kept after the loop. If there is no memory the rest of the text is dropped.
    size_t old = pool.size();
    if (!d->pool.make_room(room)) return;
    pool.resize_within(old + room);
    char* out = &pool[old];
    // Without branches on the bytes: a blank is written as ' ' and kept
    // only when the byte before was not one.
    size_t written = 0;
    // The write position moves on for a kept byte and stays for a repeated blank, which the next
    // byte then overwrites. For "a", two blanks and "b", the second blank lands at index 2 without
    // advancing, "b" replaces it, and written ends at 3.
    unsigned prev_blank = b->previous_char == ' ';
    unsigned seen_text = 0;
    unsigned char last = static_cast<unsigned char>(b->previous_char);
    const int32_t end = i + int32_t(room);
    for (; i < end; ++i) {
      unsigned c = static_cast<unsigned char>(text[i]);
      unsigned blank = WHITE[c];
      // blank must be exactly 0 or 1: the subtraction makes it a mask of no bits or all bits,
      // which picks between the byte itself and a space.
      unsigned mask = 0u - blank;
      unsigned char v = static_cast<unsigned char>((c & ~mask) | (unsigned(' ') & mask));
      out[written] = char(v);
      written += 1u - (blank & prev_blank);
      seen_text |= 1u - blank;
      prev_blank = blank;
      last = v;
    }
    pool.resize_within(old + written);
    r.text_length = uint16_t(r.text_length + written);
    // last holds a space for whichever white byte came last, which is the form the tests for a
    // repeated blank compare with.
    b->previous_char = last;
    // Blanks alone do not count as content, so the line still stands at its start and a fresh list
    // item still waits for its first text.
    if (seen_text) {
      b->at_line_start = false;
      b->item_suppress = false;
    }
  }
}

// Bytes go one by one until the fast way is open, and the test is repeated because a byte can
// apply the pending style or open a cell. With a style pending and the text " Hi", the blank is
// dropped, "H" applies the style, and "i" goes to collapsed_text. plain is worked out once, as
// characters do not change what it depends on.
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
  // Numbers outside the entity table are ignored, as the next line indexes it directly.
  if (entity < 0 || entity >= html_dtd.entity_count) return;
  sink_put_string(ms, html_dtd.entity_texts[entity]);
}

// An entry takes over the colour and size that its own tag does not give, so the top of the stack
// alone describes the font and a pop needs no recalculation. Tags beyond the depth limit are just
// counted, so that their end tags do not pop an outer entry.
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
    int32_t size = str_to_int_clamped(v);
    // A sign makes the size relative to base_font: with a base of 3, "+2" gives 5 and "-1" gives
    // 2. The sum is made in 64 bits since the parsed number may be INT32_MAX, and the clamp below
    // keeps the result in 1 to 7.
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

// Ignored tags are the innermost ones, so their ends are counted off before the stack is touched.
// An end tag with an empty stack just closes the run.
void font_pop(Builder* b) {
  if (b->fonts_ignored > 0) {
    --b->fonts_ignored;
    return;
  }
  if (!b->font_stack.empty()) b->font_stack.pop_back();
  builder_close_run(b);
}

void set_flags(HtmlSink* s, uint8_t flags, bool apply) {
  // The pending style has to come first, because set_paragraph_style replaces font_flags and would
  // wipe out the flag set on the next line.
  if (apply) apply_pending(s);
  s->builder.font_flags |= flags;
  builder_close_run(&s->builder);
}
// The end of B, TT, I and the like ends what they added, not what the
// paragraph has of its own: "<pre><code>x</code> y" keeps y monospace (the
// columns of a code block would otherwise break) and a heading stays bold.
void clear_flags(HtmlSink* s, uint8_t flags) {
  // Flags that the style owns are taken out of the set to clear: the end of KBD in a monospace
  // style removes bold and leaves the monospace.
  flags &= uint8_t(~style_of(&s->builder, s->builder.style).font_flags);
  s->builder.font_flags &= uint8_t(~flags);
  builder_close_run(&s->builder);
}

// Called from the end of P and from the next P, so a paragraph without an end tag is closed too.
// p_align returns to 0, which makes a second call harmless.
void close_p_align(Builder* b) {
  if (b->p_align == ALIGN_RIGHT) append_element(b, EK_RIGHT_OFF);
  if (b->p_align == ALIGN_CENTRE) append_element(b, EK_CENTER_OFF);
  b->p_align = 0;
}

// The first P of a list item uses up item_suppress instead of adding a blank line, so its text
// stays beside the bullet. The old alignment is closed before a new one opens, keeping the on and
// off elements in pairs.
void paragraph(Builder* b, const int32_t* present, const char* const* values) {
  if (b->item_suppress) {
    b->item_suppress = false;
  } else {
    blank_lines(b, 1);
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

// OL START and TYPE: where the numbers begin and how they are written.
void ordered_list(Builder* b, const int32_t* present, const char* const* values) {
  // The caller must have had true from list_start, otherwise this would be an enclosing list or
  // none at all.
  ListEntry& list = b->lists.back();
  if (has(present, values, ATTR_OL_START)) {
    int32_t start = str_to_int_clamped(values[ATTR_OL_START]);
    // The number kept is the one before the first item: START=5 stores 4. INT32_MIN stays as it
    // is, since one less would overflow.
    list.number = start > INT32_MIN ? start - 1 : start;
  }
  if (has(present, values, ATTR_OL_TYPE)) {
    std::string_view type = values[ATTR_OL_TYPE];
    // Upper and lower case are different numberings, so the comparison is exact. Another value
    // leaves the list's numbering alone.
    if (type == "a" || type == "A" || type == "i" || type == "I" || type == "1") list.numbering = type[0];
  }
}

// ALIGN of a DIV or heading: centre, right or none.
uint8_t block_align(const int32_t* present, const char* const* values) {
  if (equals(present, values, ATTR_BLOCK_ALIGN, "center")) return ALIGN_CENTRE;
  if (equals(present, values, ATTR_BLOCK_ALIGN, "right")) return ALIGN_RIGHT;
  return 0;
}
// Counterpart of align_off. Alignment 0 appends nothing in either, so callers need not test for
// it.
void align_on(Builder* b, uint8_t align) {
  if (align == ALIGN_CENTRE) append_element(b, EK_CENTER_ON);
  if (align == ALIGN_RIGHT) append_element(b, EK_RIGHT_ON);
}
void align_off(Builder* b, uint8_t align) {
  if (align == ALIGN_CENTRE) append_element(b, EK_CENTER_OFF);
  if (align == ALIGN_RIGHT) append_element(b, EK_RIGHT_OFF);
}

// Runs at the start of a heading as well as at its end, so the alignment of a heading that was not
// closed does not spread over the next one.
void heading_end(Builder* b) {
  align_off(b, b->heading_align);
  b->heading_align = 0;
}

// Whether the line being built holds something to read or use: text, a
// picture or a form control after the last break.
bool line_has_content(Builder* b) {
  // Looks at the last element alone, so a line break there means that the line is empty. The range
  // test relies on the order of the EK_ constants from EK_INPUT_TEXT to EK_TEXTAREA.
  if (b->current == NO_ELEMENT) return false;
  uint8_t kind = el(b, b->current).kind;
  return kind == EK_TEXT || kind == EK_IMAGE || kind == EK_INPUT_IMAGE || kind == EK_TAB ||
         (kind >= EK_INPUT_TEXT && kind <= EK_TEXTAREA) || kind == EK_SELECT_MULTIPLE;
}
// A style that keeps white space gets no break here, as line ends in its text already make them.
void block_break(Builder* b) {
  if (line_has_content(b) && style_of(b, b->style).collapse) line_break(b);
}

// A DIV is a block: what follows it, and what follows its end, starts a
// new line (but a DIV first in a list item or cell leaves the bullet and
// the text together). Its ALIGN holds until its end; nested ones are
// kept so an inner one's end gives the outer alignment back.
void division(Builder* b, const int32_t* present, const char* const* values) {
  block_break(b);
  if (b->div_aligns.size() >= BUILDER_DIV_DEPTH) return;
  uint8_t align = block_align(present, values);
  uint8_t outer = b->div_aligns.empty() ? 0 : b->div_aligns.back();
  // Elements are added when the alignment really changes. A right-aligned DIV inside a centred one
  // writes centre off and right on, and division_end writes right off and centre on.
  if (align && align != outer) {
    align_off(b, outer);
    align_on(b, align);
  }
  // A DIV without an alignment of its own records the outer one, so its end finds no difference
  // and appends nothing.
  b->div_aligns.push_back(align ? align : outer);
}
void division_end(Builder* b) {
  block_break(b);
  // An end tag without an open DIV still breaks the line but has no alignment to give back.
  if (b->div_aligns.empty()) return;
  uint8_t align = b->div_aligns.back();
  b->div_aligns.pop_back();
  uint8_t outer = b->div_aligns.empty() ? 0 : b->div_aligns.back();
  if (align != outer) {
    align_off(b, align);
    align_on(b, outer);
  }
}

// The caller must have checked that SRC has a value. The element is filled in before the picture
// is requested, and without an element nothing is requested.
void image(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  std::string src = resolve(s, values[ATTR_IMG_SRC]);
  bool link = b->in_link;
  int32_t img = append_element(b, EK_IMAGE);
  if (img == NO_ELEMENT) return;
  Element& e = el(b, img);
  const char* border = value_or(present, values, ATTR_IMG_BORDER, "");
  // An empty BORDER counts as a missing one: 2 inside a link, otherwise 0. The clamp keeps the
  // number within the one byte of the field.
  e.border = uint8_t(*border ? clamp(str_to_int_clamped(border), 0, 255) : (link ? 2 : 0));
  const char* hspace = value_or(present, values, ATTR_IMG_HSPACE, "");
  const char* vspace = value_or(present, values, ATTR_IMG_VSPACE, "");
  e.data.image.hspace = int16_t(*hspace ? clamp(str_to_int_clamped(hspace), 0, INT16_MAX) : 2);
  e.data.image.vspace = int16_t(*vspace ? clamp(str_to_int_clamped(vspace), 0, INT16_MAX) : 2);
  if (has(present, values, ATTR_IMG_ALT)) {
    pool_write(b, values[ATTR_IMG_ALT], e.text, e.text_length);
  } else {
    // Pictures without ALT share the label that html_sink_new wrote to the pool once, so no
    // further copy is made.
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
  // DOCK is read after ALIGN and overrides it. The test for floats comes after both, so a docked
  // picture is not listed as a float even with ALIGN=left.
  const char* dock = value_or(present, values, ATTR_IMG_DOCK, "");
  if (str_equal_nocase(dock, "left")) e.align = ALIGN_DOCK_LEFT;
  if (str_equal_nocase(dock, "top")) e.align = ALIGN_DOCK_TOP;
  if (str_equal_nocase(dock, "right")) e.align = ALIGN_DOCK_RIGHT;
  if (str_equal_nocase(dock, "bottom")) e.align = ALIGN_DOCK_BOTTOM;
  if (e.align == ALIGN_LEFT || e.align == ALIGN_RIGHT) b->document->floats.push_back(img);
  if (has(present, values, ATTR_IMG_USEMAP)) {
    const char* map = values[ATTR_IMG_USEMAP];
    while (*map == ' ' || *map == '\t' || *map == '\n' || *map == '\r') ++map;
    // A map in the same page ("#name") is resolved against the document's own address, so a BASE
    // tag does not send it to another page. Other maps follow the base address.
    std::string address = html_hooks.resolve_url(*map == '#' ? s->document_address.c_str() : s->base_address.c_str(), map);
    el(b, img).flags |= EF_USEMAP;
    el(b, img).data.image.map = html_hooks.map_reference(address.c_str());
  }
  int32_t width = str_to_int_clamped(value_or(present, values, ATTR_IMG_WIDTH, "0"));
  int32_t height = str_to_int_clamped(value_or(present, values, ATTR_IMG_HEIGHT, "0"));
  // The picture is drawn at the size the page asks for, within what
  // layout can place.
  el(b, img).data.image.width = int16_t(clamp(width, 0, PAGE_SIZE_MAX));
  el(b, img).data.image.height = int16_t(clamp(height, 0, PAGE_SIZE_MAX));
  // A size is passed on when both sides are given, otherwise 0 by 0: WIDTH=100 alone keeps 100 in
  // the element but requests the picture without a size.
  if (width <= 0 || height <= 0) width = height = 0;
  el(b, img).data.image.image = html_hooks.image_request(src.c_str(), width, height, b->document, img);
}


void body(HtmlSink* s, const int32_t* present, const char* const* values) {
  Document* d = s->builder.document;
  if (has(present, values, ATTR_BODY_BACKGROUND)) {
    std::string src = resolve(s, values[ATTR_BODY_BACKGROUND]);
    // With a second BODY background the earlier picture is released first, so the document holds
    // one at a time.
    if (d->background) html_hooks.image_release(d->background);
    d->background = html_hooks.image_request(src.c_str(), 0, 0, d, -1);
  }
  // The colours test for the attribute alone, not for a value: BGCOLOR without one still sets the
  // flag, and parse_colour accepts the null.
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

// Links lead to an ID as they do to an A NAME ("#binascii.crc_hqx" is
// the ID of a DT, "#Introduction" of a DIV): the ID names the next text
// or picture, unless an earlier name still waits for one (the outer
// element's ID is the one a table of contents points at).
void element_id(Builder* b, int32_t tag, const int32_t* present, const char* const* values) {
  if (b->has_pending_name) return;
  // Attribute numbers differ from tag to tag, so ID is looked up in the tag's own list. The result
  // must also lie within the arrays of present and values.
  int32_t id = dtd_find_attribute(&html_dtd.tags[tag], "ID");
  if (id < 0 || id >= MAX_ATTRIBUTES || !has(present, values, id) || !*values[id]) return;
  b->pending_name = values[id];
  utf8_cut(b->pending_name, BUILDER_NAME_MAX);
  b->has_pending_name = true;
  builder_close_run(b);
}

void anchor(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  // Applied before in_link is set, so the breaks and indents of the waiting style do not become
  // part of the link.
  apply_pending(s);
  if (present[ATTR_A_HREF]) {
    const char* target = values[ATTR_A_HREF] ? values[ATTR_A_HREF] : "";
    // A target within the page is kept as written, the others are made absolute. The address is
    // stored in the pool once, and elements of the link refer to it by position and length.
    std::string resolved = target[0] == '#' ? std::string(target) : resolve(s, target);
    pool_write(b, resolved, b->link_href, b->link_href_length);
    b->in_link = true;
  }
  if (has(present, values, ATTR_A_NAME)) {
    // NAME replaces a name that is still waiting, even the ID that element_id has just taken from
    // this same tag.
    b->pending_name = values[ATTR_A_NAME];
    utf8_cut(b->pending_name, BUILDER_NAME_MAX);
    b->has_pending_name = true;
  }
  builder_close_run(b);
}

// Handles a tag in three steps: its ID is noted, its own action runs, and its style is pushed for
// sink_end_element to return to. present and values are indexed by the attribute numbers of this
// tag. Actions that append content apply the pending style first, so the content lands in the
// right paragraph.
void sink_start_element(MarkupSink* ms, int32_t tag, const int32_t* present, const char* const* values) {
  HtmlSink* s = sink_of(ms);
  Builder* b = &s->builder;
  if (tag < 0 || tag >= TAG_COUNT) return;
  // A tag between PRE and a line end makes that line end count as text.
  s->pre_just_opened = false;
  element_id(b, tag, present, values);
  switch (tag) {
    case TAG_A: anchor(s, present, values); break;
    case TAG_ADDRESS: set_pending(s, STYLE_ADDRESS); break;
    case TAG_AREA: {
      if (!s->open_map) break;
      std::string href = has(present, values, ATTR_AREA_HREF) ? resolve(s, values[ATTR_AREA_HREF]) : std::string();
      // The hook can tell a missing HREF, passed as null, from one without a value, passed as an
      // empty string.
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
        // Blanks around the address are cut off and its length is limited. The new base serves the
        // addresses resolved from here on, and document_address stays as it was.
        s->base_address = std::string(href.substr(first, std::min(last - first, BUILDER_BASE_MAX)));
      }
      break;
    case TAG_BASEFONT:
      if (has(present, values, ATTR_FONT_SIZE)) b->base_font = clamp(str_to_int_clamped(values[ATTR_FONT_SIZE]), 1, 7);
      break;
    case TAG_BLOCKQUOTE: set_pending(s, STYLE_BLOCKQUOTE); break;
    case TAG_BODY: body(s, present, values); break;
    case TAG_BR: {
      apply_pending(s);
      line_break(b);
      // CLEAR without a value, or with one other than left and right, clears both sides.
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
    case TAG_COMMENT:
    case TAG_SCRIPT:
    case TAG_STYLE:
    // A depth and not a flag, so that the end of an inner element does not let the text of the
    // outer one show.
    case TAG_TEMPLATE: ++s->comment_depth; break;
    case TAG_DD:
      line_break(b);
      // A run of DD elements shares one indent. The next DT or the end of the list takes it away.
      if (!b->dd_indent) {
        append_element(b, EK_INDENT);
        b->dd_indent = true;
      }
      break;
    case TAG_DIR:
    case TAG_MENU:
    case TAG_OL:
    case TAG_UL:
    case TAG_DL:
      // ordered_list works on the innermost list, so it may run only when list_start really opened
      // one.
      if (list_start(b, tag) && tag == TAG_OL) ordered_list(b, present, values);
      break;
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
    case TAG_H7:
      // Relies on the heading tags and heading styles being numbered in the same order: TAG_H3 is
      // two after TAG_H1 and so gives STYLE_H1 + 2.
      set_pending(s, STYLE_H1 + (tag - TAG_H1));
      heading_end(b);
      if (tag != TAG_H7) {
        b->heading_align = block_align(present, values);
        align_on(b, b->heading_align);
      }
      break;
    case TAG_DIV: division(b, present, values); break;
    case TAG_SECTION: block_break(b); break;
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
      list_item(b, has(present, values, ATTR_LI_VALUE) ? values[ATTR_LI_VALUE] : nullptr);
      break;
    case TAG_LISTING:
    case TAG_PLAINTEXT:
    case TAG_PRE:
    case TAG_XMP:
      set_pending(s, tag == TAG_LISTING ? STYLE_LISTING
                     : tag == TAG_PLAINTEXT ? STYLE_PLAINTEXT
                     : tag == TAG_PRE ? STYLE_PRE
                                      : STYLE_XMP);
      // Applied at once, unlike other block styles: the preformatted branch of text_byte does not
      // apply a pending style, and blanks count as content there.
      apply_pending(s);
      ++s->preformatted_depth;
      s->pre_just_opened = tag == TAG_PRE;
      break;
    case TAG_MAP:
      // Maps do not nest: a MAP that starts inside another closes the earlier one first. A MAP
      // without a name leaves none open, and its AREA tags are skipped.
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
    case TAG_SUB:
    case TAG_SUP:
      // The pending style goes first because set_paragraph_style resets script to 0.
      apply_pending(s);
      b->script = tag == TAG_SUP ? EF_RAISED : EF_LOWERED;
      builder_close_run(b);
      break;
    default: break;
  }
  int32_t content = html_dtd.tags[tag].content;
  // Pushes depend on the same content classes as the pops in sink_end_element, so the two stay in
  // step. The style stored is the one the tag leaves in force, pending or not. Beyond the depth
  // limit a counter takes the place of the entries.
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
  // A later title still changes the document, but the history is told once, with the first.
  if (b->add_to_history && !b->title_recorded) {
    b->title_recorded = true;
    html_hooks.history_set_title(s->document_address.c_str(), s->title.c_str());
  }
}

// Undoes what the start tag did, then pops the style stack. Tags with a case of their own end
// there, and the others, such as headings, BLOCKQUOTE and PRE, go on to restore the enclosing
// paragraph style.
void sink_end_element(MarkupSink* ms, int32_t tag) {
  HtmlSink* s = sink_of(ms);
  Builder* b = &s->builder;
  if (tag < 0 || tag >= TAG_COUNT) return;
  s->pre_just_opened = false;
  bool listed = true;
  if (tag >= TAG_H1 && tag <= TAG_H7) heading_end(b);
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
      // While ignored lists are open, this end belongs to one of them, so the indent of the list
      // outside must stay.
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
    case TAG_P:
      close_p_align(b);
      // A paragraph ends with a blank line as it starts with one: in
      // "<dt>term<dd><p>text</p><dt>next" the text keeps to its own term.
      if (!b->item_suppress) {
        blank_lines(b, 1);
        b->at_line_start = true;
      }
      break;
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
    case TAG_DIV: division_end(b); break;
    case TAG_SECTION: block_break(b); break;
    case TAG_SUB:
    case TAG_SUP:
      b->script = 0;
      builder_close_run(b);
      break;
    default: listed = false; break;
  }
  // The depth does not go below 0, so a stray end tag cannot upset the count for later elements.
  if ((tag == TAG_COMMENT || tag == TAG_SCRIPT || tag == TAG_STYLE || tag == TAG_TEMPLATE) && s->comment_depth > 0)
    --s->comment_depth;
  if ((tag == TAG_LISTING || tag == TAG_PLAINTEXT || tag == TAG_PRE || tag == TAG_XMP) && s->preformatted_depth > 0)
    --s->preformatted_depth;
  int32_t content = html_dtd.tags[tag].content;
  if (content != CONTENT_CONTAINER && content != CONTENT_LITERAL) return;
  // Ignored elements are counted off first, as they are the innermost. The bottom entry from
  // html_sink_new is not popped, so reading the back of the stack below is valid.
  if (s->styles_ignored > 0)
    --s->styles_ignored;
  else if (s->style_stack.size() > 1)
    s->style_stack.pop_back();
  if (listed) return;
  // Back to the enclosing element's style; a change that changes nothing
  // would only break the line, so it is not recorded.
  int32_t enclosing = s->style_stack.back().style;
  // The comparison is with the style that will be in force, pending or not. After a heading inside
  // a BLOCKQUOTE, the entry on top is the quote's and differs from the heading's, so the quote's
  // style is set pending.
  int32_t now = s->style_pending ? s->pending_style : b->style;
  if (enclosing != now) set_pending(s, enclosing);
}

// Closes everything still open, marks the end of the document and settles the request's stream and
// the layout. The order matters: open fields, the pending style and tables may still add elements,
// so they go before EK_END.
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
    // If table_end did not shorten the stack, it is popped here, so the loop ends in every case.
    if (d->table_stack.size() >= depth) d->table_stack.pop_back();
  }
  append_element(b, EK_END);
  if (complete) {
    d->complete = 1;
    d->trim_reserve();
  }
  // The stream is ended or aborted once, and the pointer is cleared so that it is not used again.
  if (s->request_sink) {
    if (complete)
      stream_end(s->request_sink);
    else
      stream_abort(s->request_sink, 0);
    s->request_sink = nullptr;
  }
  if (complete && layout_wanted(LayoutMoment::PAGE_SHOWN)) {
    if (b->has_fragment) {
      int32_t target = find_named_element(d, b->fragment);
      // The page is scrolled only to a target that exists and is not the last element, and the
      // fragment is then done with.
      if (target >= 0 && target != d->last) {
        html_hooks.layout_document(b->window);
        html_hooks.scroll_to_element(b->window, target);
        b->has_fragment = false;
      }
    } else {
      html_hooks.layout_document(b->window);
    }
  } else if (!complete) {
    // A page that was cut off is laid out without asking layout_wanted, so what did arrive can be
    // seen.
    html_hooks.layout_document(b->window);
  }
  if (s->open_map) builder_hooks.map_close(s, s->open_map);
  s->open_map = nullptr;
}

// The normal end of a page. The sink is gone afterwards and must not be used, while the document
// is left standing.
void sink_free(MarkupSink* ms) {
  HtmlSink* s = sink_of(ms);
  finish(s, true);
  delete s;
}

// Like sink_free, but the document is not marked complete and the request's stream is aborted
// instead of ended.
void sink_abort(MarkupSink* ms, int32_t code) {
  HtmlSink* s = sink_of(ms);
  finish(s, false);
  delete s;
}

void lower_busy_level(BrowserWindow* window) {
  // Lowers the level and never raises it; the window's progress depth is passed back unchanged.
  if (window && busy_level(window) > BUSY_BUSY) progress_set_levels(window, BUSY_BUSY, window->progress_depth);
}

// Shows the page while it is still arriving. With a fragment, no layout is done here until the
// target is there and has an element after it, so the view can start in the right place. If
// scrolling fails, the fragment is kept and tried again after the next block.
void sink_block_done(MarkupSink* ms) {
  HtmlSink* s = sink_of(ms);
  Builder* b = &s->builder;
  Document* d = b->document;
  if (d->complete || !layout_wanted(LayoutMoment::TEXT_ARRIVED)) return;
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

void sink_charset_known(MarkupSink* ms, const char* charset) { sink_of(ms)->builder.document->encoding = charset; }

// The entries are matched by position, so their order must follow the members of MarkupSinkClass.
const MarkupSinkClass HTML_SINK_CLASS = {
    "text/html",      sink_free,        sink_abort,         sink_put_char,  sink_put_string,
    sink_put_block,   sink_start_element, sink_end_element, sink_put_entity, sink_block_done,
    sink_charset_known,
};

}  // namespace

// Matched by position too. The defaults do nothing, so the hooks can be called without a test for
// null, and the last two slots share one function.
BuilderHooks builder_hooks = {no_map_open,     no_map_area,    no_map_close, no_form_control,
                              no_form_option, no_form_end,    no_form_end};

// Tries a colour name, then the three-digit form, then plain hex digits after whatever precedes
// them. Each result carries the bit 0x02000000, and null gives that bit alone. In the short form a
// digit times 17 doubles it: f is 15, and 15 * 17 is 255.
Colour parse_colour(const char* text) {
  if (!text) return 0x02000000;
  Colour named = 0;
  if (named_colour(text, &named)) return named | 0x02000000;
  const char* p = text;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (*p && hex(*p) < 0) ++p;
  // The short form of style sheets: #fff is #ffffff.
  if (p == text + 1 && text[0] == '#' && std::strlen(p) == 3 && hex(p[0]) >= 0 && hex(p[1]) >= 0 && hex(p[2]) >= 0)
    return rgb(hex(p[0]) * 17, hex(p[1]) * 17, hex(p[2]) * 17) | 0x02000000;
  // Digits enter from the right, four bits each, and the low 24 bits count: "#8040ff" gives 128,
  // 64, 255, while "#12345678" keeps 345678. Without a hex digit the value stays 0.
  uint32_t n = 0;
  while (*p && hex(*p) >= 0) n = (n << 4) | uint32_t(hex(*p++));
  int r = int((n >> 16) & 255), g = int((n >> 8) & 255), bl = int(n & 255);
  return rgb(r, g, bl) | 0x02000000;
}

// The next character then starts a new element with the state of that moment. Code that changes
// font, link, script or highlight has to call this, or text would go on in the old element with
// the old looks.
void builder_close_run(Builder* b) { b->run_open = false; }

namespace {
// The next smaller size: FONT sizes count up, heading sizes count down
// (H1 is 8); the smallest of each stays.
uint8_t script_size(uint8_t size) {
  // Size 3 becomes 2 and 1 stays 1; heading size 8 becomes 9 and 13 stays 13.
  if (size > 1 && size <= 7) return uint8_t(size - 1);
  if (size >= 8 && size < 13) return uint8_t(size + 1);
  return size;
}
}  // namespace

// Adds an element at the end of the chain and stamps it with the link, highlight, name, font and
// style in force. A textarea is closed and a missing cell opened first, since both may append
// elements that belong before this one. Callers must be ready for NO_ELEMENT.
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
  // A waiting name goes to the first text or picture and is then used up; breaks, indents and
  // other kinds leave it waiting.
  if (b->has_pending_name && (kind == EK_TEXT || kind == EK_IMAGE)) {
    e.flags |= EF_NAMED;
    pool_write(b, b->pending_name, e.name, e.name_length);
    b->pending_name.clear();
    b->has_pending_name = false;
  }
  if (kind == EK_TEXT) {
    e.data.run.size = style_of(b, b->style).size;
    // The top font entry overrides the size of the style, and raised or lowered text is made
    // smaller after that, from the size finally chosen.
    if (!b->font_stack.empty()) {
      const FontStackEntry& f = b->font_stack.back();
      if (f.has_size) e.data.run.size = f.size;
      if (f.has_colour) {
        e.data.run.colour = f.colour;
        e.flags |= EF_COLOUR;
      }
    }
    e.data.run.font_flags = b->font_flags;
    if (b->script) {
      e.flags |= b->script;
      e.data.run.size = script_size(e.data.run.size);
    }
    // The text will start at the present end of the pool. The name has to be written before this
    // point, or it would lie where the run expects its first character.
    e.text = d->pool.used();
  }
  e.style = uint8_t(b->style);
  return index;
}

// Puts one byte of text into the document. A collapsing style joins blanks and drops those at the
// start of a line; another style keeps them and turns tabs and line ends into elements.
// previous_char is kept up even for dropped bytes, as the tests for double blanks and paired line
// ends need it.
void builder_put_char(Builder* b, int32_t byte) {
  int32_t c = byte & 255;
  const ParagraphStyle& st = style_of(b, b->style);
  if (st.collapse) {
    if (is_white(c)) c = ' ';
    if (c == ' ') {
      // A blank is dropped at the start of a line, after another blank in the same run, or at the
      // start of a run when the element before ends in one.
      if (b->at_line_start || (b->previous_char == ' ' && b->run_open) || (!b->run_open && after_blank(b))) {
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
      // A finished pair is forgotten, so CR LF CR LF makes two line ends: the second CR meets 0
      // and breaks, and its LF is again a pair.
      b->previous_char = pair ? 0 : c;
      return;
    }
    if (!b->run_open) open_run(b);
    b->at_line_start = false;
    b->item_suppress = false;
  }
  b->previous_char = c;
  // If no run could be opened the byte is dropped, though previous_char has already taken note of
  // it.
  if (b->run_open) run_append(b, char(c));
}

// Works on the builder directly, past the sink's handling of titles, dropped content and pending
// styles. The text starts a run of its own, and visible text opens a missing table cell first.
void builder_put_string(Builder* b, std::string_view text) {
  builder_close_run(b);
  if (in_table_outside_cell(b) && !is_blank_text(text)) table_cell(b, false, nullptr, nullptr);
  for (char c : text) builder_put_char(b, static_cast<unsigned char>(c));
}

// Leaves the old style and enters the new one in that order: line break, space after, outdents,
// then indents and space before. An unknown index becomes STYLE_NORMAL. Right after the start of a
// list item none of this is written, so the text stays on the bullet's line.
void set_paragraph_style(Builder* b, int32_t index) {
  if (index < 0 || index >= STYLE_COUNT) index = STYLE_NORMAL;
  if (b->item_suppress) {
    b->item_suppress = false;
  } else {
    const ParagraphStyle& old_style = style_of(b, b->style);
    const ParagraphStyle& new_style = style_of(b, index);
    line_break(b);
    if (old_style.space_after) blank_lines(b, old_style.space_after);
    for (int32_t i = 0; i < old_style.indent; ++i) append_element(b, EK_OUTDENT);
    for (int32_t i = 0; i < new_style.indent; ++i) append_element(b, EK_INDENT);
    if (new_style.space_before) blank_lines(b, new_style.space_before);
  }
  // Changed after the elements above, which therefore still carry the old style. Flags and script
  // start afresh, so bold or raised text does not run on into the new paragraph.
  b->style = index;
  b->font_flags = style_of(b, index).font_flags;
  b->script = 0;
  builder_close_run(b);
}

// Returns null when memory is short; the document stays with the caller. request may be null, and
// then there is no stream to end, no history entry and no fragment to scroll to.
HtmlSink* html_sink_new(BrowserWindow* window, Document* document, Request* request) {
  auto* s = new (std::nothrow) HtmlSink;
  if (!s) return nullptr;
  s->cls = &HTML_SINK_CLASS;
  s->document_address = document->url;
  s->base_address = document->url.substr(0, BUILDER_BASE_MAX);
  s->style_stack.reserve(BUILDER_STYLE_DEPTH);
  // The bottom entry belongs to no tag and is kept until the end, so there is a style to return
  // to.
  s->style_stack.push_back({STYLE_NORMAL, -1});
  s->request = request;
  Builder* b = &s->builder;
  b->window = window;
  b->document = document;
  b->lists.reserve(BUILDER_LIST_DEPTH);
  b->font_stack.reserve(BUILDER_FONT_DEPTH);
  std::string label = load_text(TXT_IMAGE_LABEL);
  if (label.empty()) label = "(Image)";
  // Written to the pool once here; pictures without ALT then refer to it by position.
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

// Creates the document and its sink, and reports either failure to the window. The storage
// reserved follows the announced length if there is one, otherwise the guess.
HtmlSink* make_html_sink(BrowserWindow* window, Request* request) {
  Document* document = html_hooks.create_document(window, request);
  if (!document) {
    report_error(window, TXT_NO_MEMORY_TASK);
    return nullptr;
  }
  if (request && request->expected_length > 0)
    document->reserve_for_input(size_t(request->expected_length));
  else if (request && request->size_guess > 0)
    document->reserve_for_input(size_t(request->size_guess));
  HtmlSink* s = html_sink_new(window, document, request);
  if (!s) report_error(window, TXT_NO_MEMORY_TASK);
  return s;
}

// Connects a new sink to a parser and returns the parser as the stream to write the page into. A
// size limit from the preferences is in megabytes and is widened to 64 bits before the shift: 10
// becomes 10485760 bytes.
Stream* html_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                       Atom output_format, Stream* sink) {
  HtmlSink* s = make_html_sink(window, request);
  if (!s) return nullptr;
  Stream* parser = make_sgml_parser(window, &html_dtd, s, request);
  if (!parser) {
    // Without a parser the sink is deleted directly and not through finish, so the request's
    // stream is neither ended nor aborted here.
    s->request_sink = nullptr;
    delete s;
    return nullptr;
  }
  // A page that never ends must not take all the memory there is.
  if (prefs.max_document_mb > 0 && request && request->target)
    sgml_parser_limit(parser, int64_t(prefs.max_document_mb) << 20, request->target->first_address);
  return parser;
}

// Builds a document from bytes already in memory, with no request behind it. The sink is deleted
// here only if the parser could not be made; after that its release comes through the parser's
// end.
void html_build(BrowserWindow* window, Document* document, std::string_view bytes) {
  document->reserve_for_input(bytes.size());
  HtmlSink* s = html_sink_new(window, document, nullptr);
  if (!s) return;
  SgmlParser* p = sgml_parser_new(window, &html_dtd, s, 0);
  if (!p) {
    delete s;
    return;
  }
  // The parser takes a 32-bit length, so input beyond INT32_MAX bytes is cut off there and does
  // not wrap to a negative number.
  sgml_parse_block(p, bytes.data(), int32_t(std::min<size_t>(bytes.size(), INT32_MAX)));
  sgml_parser_end(p);
}
