/*
 * Paints a laid-out document into a draw context. The lines that meet the rectangle are found by
 * binary search, their linked elements are walked and drawn by kind, and the floating pictures
 * follow from their own list. Element boxes are in document coordinates, and the scroll offset in
 * RenderTarget is subtracted just before drawing. The calls that take a window paint at once while
 * its paint_dc is set; without one, the two picture calls invalidate the area and leave the
 * drawing to a later paint. Colours come from the document where it gives them and the preferences
 * allow it, else from the system or the preferences.
 */
#include "html/render.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "html/document.h"
#include "html/font_cache.h"
#include "media/image_draw.h"
#include "media/image_entry.h"
#include "media/palette.h"
#include "platform/draw.h"
#include "core/browser_window.h"

// The default does nothing, so draw_document_to can run without a palette owner. The pointer may
// also be null, as it is tested before the call.
RenderHooks render_hooks = {
    [](DrawContext*) {},
};

namespace {

constexpr Colour CROSS_COLOUR = rgb(255, 0, 0);

// Element links, table indices and cell ends are tested with this before they are used as
// subscripts. A negative link therefore ends a walk instead of reading outside the vector.
bool valid_element(const Document* d, int32_t index) { return index >= 0 && index < d->count(); }

// Inclusive on every side: outlines are drawn on a box's right and bottom
// edges, so a rectangle that only touches a box still has to draw it.
bool touches(const ElementBox& b, const Rect& r) {
  return b.left <= r.right && b.right >= r.left && b.top <= r.bottom && b.bottom >= r.top;
}

Rect view_rect(const ElementBox& b, const RenderTarget& t) {
  return Rect{b.left - t.scroll_x, b.top - t.scroll_y, b.right - t.scroll_x, b.bottom - t.scroll_y};
}

bool is_image_kind(uint8_t kind) { return kind == EK_IMAGE || kind == EK_INPUT_IMAGE; }
// A range test: it relies on the docked alignments being consecutive values, so another alignment
// placed between these two would count as docked.
bool is_docked(uint8_t align) { return align >= ALIGN_DOCK_LEFT && align <= ALIGN_DOCK_BOTTOM; }

Colour link_colour_of(const Document* d) {
  if ((d->flags & DOC_LINK_GIVEN) && !prefs.ignore_document_attributes) return d->link_colour;
  return prefs.anchor_color;
}

// The side strips run between the top and bottom ones, so no corner is filled twice. With b = 2 on
// a box from 0 to 10, the top covers 0 to 2, the bottom 8 to 10 and the sides 2 to 8.
void fill_border(DrawContext* dc, const Rect& box, int b, Colour colour) {
  if (b <= 0) return;
  draw_fill_rect(dc, Rect{box.left, box.top, box.right, box.top + b}, colour);
  draw_fill_rect(dc, Rect{box.left, box.bottom - b, box.right, box.bottom}, colour);
  draw_fill_rect(dc, Rect{box.left, box.top + b, box.left + b, box.bottom - b}, colour);
  draw_fill_rect(dc, Rect{box.right - b, box.top + b, box.right, box.bottom - b}, colour);
}

bool box_fits_picture(const Element& el, const ImageEntry& e) { return element_box_fits_picture(el, e.width, e.height); }

// The table colour behind an element as drawn (none when attributes are
// ignored). Pieces of a run that layout split were appended after the
// page, so the run's first piece says where it stands.
Colour colour_behind(const Document* d, int32_t index) {
  if (prefs.ignore_document_attributes || !(d->flags & DOC_TABLE_COLOURS)) return NO_COLOUR;
  // The step limit ends the walk back even if the prev links form a ring.
  for (int32_t steps = 0; steps < d->count() && valid_element(d, index); ++steps) {
    const Element& el = d->elements[size_t(index)];
    if (!(el.flags & EF_CONTINUED) || el.prev < 0) break;
    index = el.prev;
  }
  return table_colour_behind(d, index);
}

// What lies behind a picture: the colour of its table cell, else the page.
PageBackdrop backdrop_of(const Document* d, int32_t index) {
  Colour cell = colour_behind(d, index);
  if (cell == NO_COLOUR) return page_backdrop(d);
  PageBackdrop b;
  b.colour = cell;
  return b;
}

// Relative brightness of a colour, 0 to 1, as eyes weigh the channels.
double luminance(Colour c) {
  // Undoes the sRGB curve, which is linear near black and a power above that. The three weights
  // add up to 1, so white gives 1 and black 0.
  auto channel = [](int v) {
    double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour_red(c)) + 0.7152 * channel(colour_green(c)) + 0.0722 * channel(colour_blue(c));
}

// A page's text and link colours were chosen for its page colour; on a
// cell colour they may vanish (black on navy). Below a contrast of 3:1 the
// text takes black or white, whichever reads better; a run's own FONT
// COLOR is the author's choice and stays.
Colour readable_on(Colour text, Colour background) {
  // The 0.05 keeps black from dividing by zero and is part of the usual contrast formula. Black on
  // navy (0, 0, 128) gives about 0.066 / 0.05 = 1.3, below 3, and navy's luminance of 0.016 then
  // selects white. Black and white contrast equally at a luminance near 0.18, hence that
  // threshold.
  double a = luminance(text) + 0.05, b = luminance(background) + 0.05;
  if (std::max(a, b) / std::min(a, b) >= 3.0) return text;
  return luminance(background) > 0.18 ? rgb(0, 0, 0) : rgb(255, 255, 255);
}

// The exemption for a run's own colour holds for EK_TEXT alone. ALT text drawn by
// draw_image_element_to also comes through here and is always adjusted to a cell colour.
Colour run_colour(const Document* d, int32_t index, const Element& el) {
  Colour colour = text_colour_of(&el, d);
  if (el.kind == EK_TEXT && (el.flags & EF_COLOUR)) return colour;
  Colour behind = colour_behind(d, index);
  return behind == NO_COLOUR ? colour : readable_on(colour, behind);
}

void draw_text_run(Document* d, const RenderTarget& t, int32_t index, Element& el) {
  const FontEntry* font = font_cache_entry(font_for_element(d, &el));
  if (!font || !font->font) return;
  std::string_view text = d->pool.view(el.text, el.text_length);
  if (text.empty()) return;
  draw_select_font(t.dc, font->font);
  draw_set_text_colour(t.dc, run_colour(d, index, el));
  draw_text(t.dc, el.box.left - t.scroll_x, el.box.top - t.scroll_y, text.data(), text.size());
}

void draw_rule(const Document* d, const RenderTarget& t, const Element& el) {
  // Without a width flag the rule fills its box. A 50 percent rule in a box 400 wide is 200 wide,
  // and centring moves it right by (400 - 200) / 2 = 100. The sums are in 64 bits so that the
  // percentage product does not overflow.
  int64_t box_width = el.box.right - el.box.left;
  int64_t width = box_width;
  if (el.flags & EF_WIDTH_PERCENT) width = box_width * el.data.rule.width / 100;
  else if (el.flags & EF_WIDTH_PIXELS) width = el.data.rule.width;
  // Clamped before the alignment is worked out, so that a negative or huge width from the page
  // cannot upset the position or the narrowing to int below.
  width = std::clamp<int64_t>(width, 0, int64_t(1) << 24);
  int64_t left = el.box.left;
  if (el.align == ALIGN_CENTRE) left += (box_width - width) / 2;
  else if (el.align == ALIGN_RIGHT) left = el.box.right - width;
  // A bar of exactly its size, centred; an odd size puts the extra pixel below.
  int32_t size = std::max<int32_t>(el.data.rule.size, 0);
  int32_t centre = int32_t((int64_t(el.box.top) + el.box.bottom) / 2);
  int32_t top = centre - size / 2;
  Rect bar{int(left - t.scroll_x), top - t.scroll_y, int(left + width - t.scroll_x), top + size - t.scroll_y};
  if (bar.width() <= 0 || bar.height() <= 0) return;
  if (el.flags & EF_NOSHADE) {
    draw_fill_rect(t.dc, bar, rule_colour_of(d));
    return;
  }
  draw_bevel(t.dc, bar, draw_system_colour(SYSCOLOR_BUTTON_SHADOW), draw_system_colour(SYSCOLOR_BUTTON_HIGHLIGHT));
}

void outline(const RenderTarget& t, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  int l = left - t.scroll_x, tp = top - t.scroll_y, r = right - t.scroll_x, b = bottom - t.scroll_y;
  DrawPoint points[5] = {{l, tp}, {r, tp}, {r, b}, {l, b}, {l, tp}};
  draw_polyline(t.dc, points, 5);
}

void draw_table_outline(const Document* d, const RenderTarget& t, const Element& el) {
  int32_t index = el.data.table_start.table;
  if (index < 0 || size_t(index) >= d->tables.size()) return;
  const TableRecord& table = d->tables[size_t(index)];
  if (table.column_x.empty() || table.row_y.empty()) {
    outline(t, el.box.left, el.box.top, el.box.right, el.box.bottom);
    return;
  }
  // An index past the end gives the last edge. The vectors must not be empty, which the test above
  // ensures: the upper bound would otherwise be -1, below the lower one.
  auto edge = [](const std::vector<int32_t>& edges, int32_t i) {
    return edges[size_t(std::clamp<int32_t>(i, 0, int32_t(edges.size()) - 1))];
  };
  int32_t rows = table.row_count;
  // Rows first_row to end_row lie inside the frame. With four rows, a top caption gives edges 1 to
  // 4 and a bottom caption 0 to 3. A table that has nothing but its caption row ends up with
  // end_row equal to first_row and gets no frame.
  int32_t first_row = 0, end_row = rows;
  // The caption row stays outside the frame.
  if (el.data.table_start.caption > 0 || table.caption > 0) {
    if (table.bottom_caption) end_row = rows - 1;
    else first_row = 1;
  }
  if (end_row <= first_row) return;
  // A page-given spacing lies between the frame and the outer cells too.
  int32_t lead = table.spacing > 0 ? table.spacing : 0;
  outline(t, edge(table.column_x, 0) - lead, edge(table.row_y, first_row) - lead,
          edge(table.column_x, table.column_count), edge(table.row_y, end_row));
}

// A table's or cell's BGCOLOR fills its box before its content is drawn;
// inside a framed table the fill leaves the outlines' top and left lines.
void fill_table_box(const Document* d, const RenderTarget& t, const Element& el, Colour colour, bool framed) {
  if (colour == NO_COLOUR || prefs.ignore_document_attributes) return;
  int inset = framed ? 1 : 0;
  Rect r = view_rect(el.box, t);
  r.left += inset;
  r.top += inset;
  if (r.width() > 0 && r.height() > 0) draw_fill_rect(t.dc, r, colour);
}

void draw_element(Document* d, const RenderTarget& t, int32_t index) {
  Element& el = d->elements[size_t(index)];
  switch (el.kind) {
    case EK_TEXT: draw_text_run(d, t, index, el); break;
    case EK_IMAGE:
    case EK_INPUT_IMAGE: draw_image_element_to(d, t, index); break;
    case EK_RULE: draw_rule(d, t, el); break;
    case EK_TABLE_START:
      if (const TableRecord* table = table_record(d, index); table && (d->flags & DOC_TABLE_COLOURS))
        fill_table_box(d, t, el, table->background, el.border != 0);
      if (el.border) draw_table_outline(d, t, el);
      break;
    case EK_CELL_START:
      if (d->flags & DOC_TABLE_COLOURS) {
        // A cell without a border of its own still counts as framed when its table has one, so
        // that its fill keeps clear of the lines. The table index is checked because the start
        // element is reached through it.
        const Element* start = valid_element(d, el.data.cell.table) ? &d->elements[size_t(el.data.cell.table)] : nullptr;
        fill_table_box(d, t, el, cell_style(d, index).background, el.border || (start && start->border));
      }
      if (el.border) outline(t, el.box.left, el.box.top, el.box.right, el.box.bottom);
      break;
    default: break;
  }
}

// The dc is null outside a paint. Callers then use the result for its scroll offsets alone, to
// work out what to invalidate.
RenderTarget target_of(BrowserWindow* window) {
  RenderTarget t;
  t.dc = window->paint_dc;
  t.scroll_x = window->scroll_x;
  t.scroll_y = window->scroll_y;
  Rect client = window_client_rect(window->view_hwnd);
  t.view_width = client.width();
  t.view_height = client.height();
  return t;
}

// A non-null result also means that the window passed the alive test, so callers check the
// document first and touch the window's fields afterwards.
Document* shown_document(BrowserWindow* window) {
  return window && browser_window_alive(window) ? window->current_document : nullptr;
}

}  // namespace

Colour rule_colour_of(const Document* d) {
  if (d && (d->flags & DOC_TEXT_GIVEN) && !prefs.ignore_document_attributes) return d->text_colour;
  if (prefs.use_system_colors) return system_colour(SYSCOLOR_WINDOW_TEXT);
  return prefs.text_color;
}

Colour page_background_colour(const Document* d) {
  if (d && (d->flags & DOC_BGCOLOR_GIVEN) && !prefs.ignore_document_attributes) return d->background_colour;
  if (prefs.use_system_colors) return system_colour(SYSCOLOR_WINDOW);
  return prefs.background_color;
}

PageBackdrop page_backdrop(const Document* d) {
  PageBackdrop b;
  b.colour = page_background_colour(d);
  if (d && !prefs.ignore_document_attributes) b.tile = d->background;
  b.text = rule_colour_of(d);
  b.page_colours = true;
  return b;
}

// The order matters: a run's own colour wins over the link colour, and the link colour over the
// page's text colour.
Colour text_colour_of(const Element* element, const Document* document) {
  if (!element || !document) return prefs.text_color;
  if (element->kind == EK_TEXT && (element->flags & EF_COLOUR)) return element->data.run.colour;
  if (element->flags & EF_LINK) return link_colour_of(document);
  return rule_colour_of(document);
}

void draw_document_to(Document* d, const RenderTarget& t, const Rect& rect) {
  if (!d || !t.dc || d->line_count <= 0 || d->last_valid_line < 0 || d->lines.empty()) return;
  // Lines after last_valid_line are not drawn. The other two bounds keep the pointers below inside
  // the vector when the counts disagree.
  int32_t last_line = std::min<int32_t>({d->last_valid_line, d->line_count - 1, int32_t(d->lines.size()) - 1});
  if (last_line < 0) return;
  DrawContext* dc = t.dc;
  // Paired with the restore at the end, so the font, colours and modes set while drawing do not
  // leak to the caller. A return added between the two would have to restore as well.
  draw_save(dc);
  if (screen_colour_depth() == PALETTE_DISPLAY_DEPTH && render_hooks.realize_palette) render_hooks.realize_palette(dc);
  draw_set_text_colour(dc, d->text_colour);
  draw_set_background_colour(dc, prefs.background_color);
  draw_set_background_mode(dc, BACKGROUND_TRANSPARENT);
  draw_set_text_align(dc, TEXT_ALIGN_LEFT_TOP);

  Rect r{rect.left + t.scroll_x, rect.top + t.scroll_y, rect.right + t.scroll_x, rect.bottom + t.scroll_y};
  const LineRecord* lines = d->lines.data();
  // Lines are in document order with growing tops and bottoms.
  const LineRecord* end = lines + last_line + 1;
  // Finds the first line whose bottom reaches the rectangle, and next the first one that starts
  // below it. With lines at 0-20, 20-40 and 40-60 and a rectangle from 25 to 35, first is the
  // second line and past the third, so just the second is walked. Both searches need the lines
  // sorted.
  const LineRecord* first =
      std::lower_bound(lines, end, r.top, [](const LineRecord& l, int32_t y) { return l.bottom < y; });
  if (first == end) first = end - 1;
  const LineRecord* past =
      std::upper_bound(first, end, r.bottom, [](int32_t y, const LineRecord& l) { return y < l.top; });
  // When the rectangle falls between lines or beyond them, one line is still walked; touches()
  // then decides for its elements.
  const LineRecord* last = past == first ? first : past - 1;

  bool whole_view = rect.left <= 0 && rect.top <= 0 && rect.right >= t.view_width && rect.bottom >= t.view_height;
  // Records the first element in view. At the top that is element 0; otherwise -1 marks it as not
  // yet found and the loop below fills it in. A partial repaint leaves it alone, because its first
  // element need not be the first one in the view.
  if (whole_view) d->scroll_element = t.scroll_y == 0 ? 0 : -1;

  int32_t index = first->first, stop = last->last;
  // The walk follows next links, not index order, and ends at stop, at an invalid link or after as
  // many steps as there are elements, so damaged links cannot hang a paint. The jump over a cell
  // is taken only if its end has a higher index, so it cannot go backwards.
  for (int32_t steps = 0; valid_element(d, index) && steps <= d->count(); ++steps) {
    const Element& el = d->elements[size_t(index)];
    int32_t next = el.next;
    if (touches(el.box, r)) {
      if (whole_view && d->scroll_element < 0) d->scroll_element = index;
      draw_element(d, t, index);
    } else if (el.kind == EK_CELL_START && (el.box.bottom < r.top || el.box.top > r.bottom) &&
               valid_element(d, el.data.cell.end) && el.data.cell.end > index) {
      // A whole table is one line: cells above or below the rectangle are
      // passed over in one step, content and all (it lies inside their rows).
      next = el.data.cell.end;
    }
    if (index == stop) break;
    index = next;
  }

  // Drawn after the lines, so a float lies on top of what the walk painted where they overlap.
  for (int32_t f : d->floats) {
    if (!valid_element(d, f)) continue;
    const Element& el = d->elements[size_t(f)];
    if (is_image_kind(el.kind) && touches(el.box, r)) draw_image_element_to(d, t, f);
  }
  draw_restore(dc);
}

void draw_document(BrowserWindow* window, const Rect& rect) {
  Document* d = shown_document(window);
  if (!d || !window->paint_dc) return;
  draw_document_to(d, target_of(window), rect);
}

// Draws the picture when it has not failed, is loaded and fits its box; otherwise a placeholder of
// border, ALT text and, for a failed load, a red cross. Docked pictures and elements without an
// image entry are passed over.
void draw_image_element_to(Document* d, const RenderTarget& t, int32_t index) {
  if (!d || !t.dc || !valid_element(d, index)) return;
  Element& el = d->elements[size_t(index)];
  if (!is_image_kind(el.kind)) return;
  const ImageEntry* e = el.data.image.image;
  if (!e || is_docked(el.align)) return;
  int b = el.border;
  Rect box = view_rect(el.box, t);
  Rect inner{box.left + b, box.top + b, box.right - b, box.bottom - b};
  Colour border = (el.flags & (EF_LINK | EF_USEMAP)) ? link_colour_of(d) : rule_colour_of(d);

  if (!(e->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED)) && box_fits_picture(el, *e)) {
    // A picture that fits but has no drawable data yet still gets its border, and the placeholder
    // is not used.
    if (image_ready(e)) {
      int rows = e->height;
      // During the first pass of a load the rows past rows_ready hold nothing to show: with 60 of
      // 200 rows ready, rows 0 to 60 are drawn. In later passes the full height is drawn.
      if ((e->flags & (IMAGE_LOADING | IMAGE_PARTIAL)) && e->first_pass == 1) rows = e->rows_ready;
      PageBackdrop backdrop = backdrop_of(d, index);
      // Adding the scroll offset back gives the picture's corner in document coordinates, which
      // stays the same however far the view is scrolled.
      draw_image_rows(t.dc, &backdrop, e, inner, 0, rows, inner.left + t.scroll_x, inner.top + t.scroll_y);
    }
    fill_border(t.dc, box, b, border);
    return;
  }

  // The placeholder needs its ALT text: without it nothing at all is drawn.
  std::string_view alt = el.text >= 0 ? d->pool.view(el.text, el.text_length) : std::string_view();
  if (alt.empty()) return;
  fill_border(t.dc, box, b, border);
  if (const FontEntry* font = font_cache_entry(font_for_element(d, &el)); font && font->font) {
    draw_select_font(t.dc, font->font);
    draw_set_text_colour(t.dc, run_colour(d, index, el));
    // The background mode here and the pen below are put back. The font and text colour are not,
    // so code that draws text afterwards must select its own, as draw_text_run does.
    int old_mode = draw_set_background_mode(t.dc, BACKGROUND_TRANSPARENT);
    draw_text_clipped(t.dc, box.left + 2 * b, box.top + 2 * b, box, alt.data(), alt.size());
    draw_set_background_mode(t.dc, old_mode);
  }
  if (e->flags & IMAGE_FAILED) {
    Rect c{inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1};
    if (c.width() > 0 && c.height() > 0) {
      uint32_t old_pen = draw_set_pen(t.dc, CROSS_COLOUR);
      draw_line(t.dc, c.left, c.top, c.right, c.bottom);
      draw_line(t.dc, c.right - 1, c.top, c.left - 1, c.bottom);
      draw_set_pen(t.dc, old_pen);
    }
  }
}

void draw_image_element(BrowserWindow* window, int32_t index) {
  Document* d = shown_document(window);
  if (!d || !valid_element(d, index)) return;
  if (window->paint_dc) {
    draw_image_element_to(d, target_of(window), index);
    return;
  }
  // Only a paint may draw on a window: ask for one over the element.
  const Element& el = d->elements[size_t(index)];
  RenderTarget t = target_of(window);
  Rect r = view_rect(el.box, t);
  if (window->view_hwnd != NO_WINDOW && r.width() > 0 && r.height() > 0) window_invalidate(window->view_hwnd, &r);
}

namespace {

struct RowSpan {
  int from = 0, to = 0;
};

// The row ranges that draw_new_rows paints, in drawing order.
int new_row_spans(const ImageEntry& e, RowSpan spans[2]) {
  int n = 0;
  int from = std::clamp(e.rows_drawn, 0, e.height);
  int ready = std::clamp(e.rows_ready, 0, e.height);
  if (e.first_pass == 0 && e.pass_drawn < e.pass) {
    if (from < e.height) spans[n++] = {from, e.height};
    from = 0;
  }
  if (ready > from) spans[n++] = {from, ready};
  return n;
}

// A non-null result vouches for the document, the index, the pixels and a positive size. Both
// callers rely on this: they subscript the elements with no further check, and draw_new_rows
// divides by the height.
const ImageEntry* progressive_entry(const Document* d, int32_t index) {
  if (!d || !valid_element(d, index)) return nullptr;
  const Element& el = d->elements[size_t(index)];
  if (el.kind != EK_IMAGE || is_docked(el.align)) return nullptr;
  const ImageEntry* e = el.data.image.image;
  if (!e || !e->bitmap_header || e->pixels.empty() || e->width <= 0 || e->height <= 0) return nullptr;
  // Rows go into the box only when the box is the picture's size.
  return box_fits_picture(el, *e) ? e : nullptr;
}

}  // namespace

void draw_new_rows_to(Document* d, const RenderTarget& t, int32_t index) {
  const ImageEntry* e = progressive_entry(d, index);
  if (!e || !t.dc) return;
  const Element& el = d->elements[size_t(index)];
  Rect box = view_rect(el.box, t);
  Rect inner{box.left + el.border, box.top + el.border, box.right - el.border, box.bottom - el.border};
  RowSpan spans[2];
  int n = new_row_spans(*e, spans);
  PageBackdrop backdrop = backdrop_of(d, index);
  for (int i = 0; i < n; ++i)
    draw_image_rows(t.dc, &backdrop, e, inner, spans[i].from, spans[i].to, inner.left + t.scroll_x,
                    inner.top + t.scroll_y);
}

void draw_new_rows(BrowserWindow* window, int32_t index) {
  Document* d = shown_document(window);
  const ImageEntry* e = progressive_entry(d, index);
  if (!e) return;
  if (window->paint_dc) {
    draw_new_rows_to(d, target_of(window), index);
    return;
  }
  if (window->view_hwnd == NO_WINDOW) return;
  const Element& el = d->elements[size_t(index)];
  RenderTarget t = target_of(window);
  Rect box = view_rect(el.box, t);
  int top = box.top + el.border;
  // The height left for the picture between its borders, kept in 64 bits so that the products with
  // row numbers below cannot overflow.
  int64_t shown = box.height() - 2 * el.border;
  RowSpan spans[2];
  int n = new_row_spans(*e, spans);
  // Only the new rows are asked for, and the view paints them with its
  // next frame: a picture arriving in many blocks must not repaint the
  // view once per block and make the load wait for each paint.
  for (int i = 0; i < n; ++i) {
    // A scaled picture's rows cover their share of the box, rounded outwards.
    int from = top + int(int64_t(spans[i].from) * shown / e->height);
    // The start rounds down and the end up, so a partly covered view row is included. For a height
    // of 100 shown in 50, rows 3 to 6 give 150 / 100 = 1 and (300 + 99) / 100 = 3, thus view rows
    // 1 to 3 below the top.
    int to = top + int((int64_t(spans[i].to) * shown + e->height - 1) / e->height);
    Rect rows{box.left + el.border, from, box.right - el.border, to};
    window_invalidate(window->view_hwnd, &rows);
  }
}

// False means that nothing was painted: there is no dc, the rectangle is empty, or the system
// colours apply and the page has neither a ready picture nor a colour in use. The caller has to
// deal with the background itself in that case.
bool draw_page_background(Document* d, const RenderTarget& t, const Rect& rect) {
  if (!t.dc || rect.right <= rect.left || rect.bottom <= rect.top) return false;
  bool picture = d && !prefs.ignore_document_attributes && image_ready(d->background);
  bool page_colour = d && (d->flags & DOC_BGCOLOR_GIVEN) && !prefs.ignore_document_attributes;
  if (!picture && !page_colour && prefs.use_system_colors) return false;
  // The colour goes down before the tiles; in the other order it would cover them.
  draw_fill_rect(t.dc, rect, page_background_colour(d));
  PageBackdrop backdrop = page_backdrop(d);
  tile_background(t.dc, &backdrop, rect, rect.left + t.scroll_x, rect.top + t.scroll_y);
  return true;
}
