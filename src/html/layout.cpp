#include "html/layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "html/font_cache.h"
#include "platform/font.h"
#include "platform/window.h"
#include "resources/string_ids.h"
#include "core/browser_window.h"

struct RunWidth {
  int32_t text;
  uint16_t length;
  int16_t font;
  int32_t width;       // -1 until measured
  int32_t last_break;  // offset after the last blank, 0 none; -1 until looked for
};

// A state is kept before every LINE_CHECKPOINT-th line only: a state is
// several hundred bytes, and a long page has tens of thousands of lines.
// Resuming after a line restarts from the checkpoint at or before it.
constexpr int32_t LINE_CHECKPOINT = 32;

// A line being walked along the chain.
struct LineWalk {
  int32_t x0 = 0;
  int32_t x = 0;
  int32_t items = 0;
  bool align = false;  // vertical alignment wanted
  int32_t group_start = NO_ELEMENT;
  int32_t items_before_group = 0;
  // The last run of the group placed on this line that has a blank: where
  // a word that does not fit goes back to. Kept as runs are placed, so a
  // word made of thousands of runs is not searched again for each one.
  int32_t group_blank = NO_ELEMENT;
  bool only_text = true;  // nothing but text runs met so far
  bool retracted = false;  // items were taken off the line's end again
};

// The walk of the unfinished last line of an arriving page, kept where it
// ran into the end of what has arrived. A line of text without a blank can
// hold the whole page; walking it again from its start after every block
// made arriving pages quadratic. The next run goes on from here when the
// line starts from the same state: what the walk placed depends on nothing
// else, as long as the line held only text and needed no alignment.
struct LineResume {
  bool valid = false;
  int32_t line = -1;           // its index
  int32_t first = NO_ELEMENT;  // its first element
  int32_t at = NO_ELEMENT;     // the end of what had arrived (the stop mark then)
  LayoutState before;          // the state the line started from
  LayoutState walked;          // the state where the walk stopped
  LineWalk walk;
  int32_t max_right = 0, max_bottom = 0;  // the extent with the line so far
};

struct LayoutStore {
  std::vector<LayoutState> line_starts;  // index k: the state before line k * LINE_CHECKPOINT
  std::vector<int32_t> spare;  // unlinked parts of joined runs, reused by split_run
  std::unordered_map<int32_t, RunWidth> widths;  // long runs by element
  LineResume resume;
};

namespace {

bool no_image_size(const ImageEntry*, int32_t*, int32_t*) { return false; }
bool no_image_complete(const ImageEntry*) { return false; }
void no_control_size(const FormControl*, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
}
void no_scroll_ranges(BrowserWindow*) {}
int32_t default_scroll_bar_width() { return DEFAULT_SCROLL_BAR_WIDTH; }

// Runs longer than this keep their whole width and last blank between
// runs: a megabyte without blanks is measured once, not once per block.
constexpr int32_t SHORT_RUN = 256;

uint8_t pass_counter = 0;

uint8_t next_pass() {
  ++pass_counter;
  if (pass_counter == 0) pass_counter = 1;  // 0 means "never measured"
  return pass_counter;
}

Element& E(Document* d, int32_t i) { return d->elements[size_t(i)]; }
const Element& E(const Document* d, int32_t i) { return d->elements[size_t(i)]; }

bool valid(const Document* d, int32_t i) { return i >= 0 && i < d->count(); }


const ParagraphStyle& style_of(const Document* d, const Element& e) {
  return d->sheet->styles[e.style < STYLE_COUNT ? e.style : STYLE_NORMAL];
}

// Whether a table start has its end element (which lies after it).
bool ended(const Document* d, int32_t start) {
  int32_t end = E(d, start).data.table_start.end;
  return end > start && valid(d, end);
}

bool is_image(uint8_t kind) { return kind == EK_IMAGE || kind == EK_INPUT_IMAGE; }
bool is_docked(const Element& e) { return e.align >= ALIGN_DOCK_LEFT && e.align <= ALIGN_DOCK_BOTTOM; }
bool is_float(const Element& e) { return e.align == ALIGN_LEFT || e.align == ALIGN_RIGHT; }

bool is_control(uint8_t kind) {
  switch (kind) {
    case EK_INPUT_TEXT:
    case EK_INPUT_PASSWORD:
    case EK_CHECKBOX:
    case EK_RADIO:
    case EK_SUBMIT:
    case EK_RESET:
    case EK_SELECT_DROPDOWN:
    case EK_SELECT_LIST:
    case EK_TEXTAREA:
    case EK_SELECT_MULTIPLE:
      return true;
    default:
      return false;
  }
}

// --- measuring text -------------------------------------------------------

// Advance of each byte in a font, in 1/64 pixel, made once per font from
// a string of 64 of it (one alone is rounded to whole pixels, which is far
// off over a line). It finds where a line will end; the widths that are
// kept are measured exactly. Beyond ASCII the guess is the character's own
// advance, counted at its first byte (see RunText::advance_at).
constexpr int32_t ADVANCE_UNIT = 64;
const std::array<int32_t, 256>& advances(int16_t font, const PlatformFont* pf) {
  static std::vector<std::unique_ptr<std::array<int32_t, 256>>> tables;
  if (font < 0) font = 0;
  if (size_t(font) >= tables.size()) tables.resize(size_t(font) + 1);
  auto& t = tables[size_t(font)];
  if (!t) {
    t = std::make_unique<std::array<int32_t, 256>>();
    for (int c = 0; c < 128; ++c) {
      std::string same = std::string(size_t(ADVANCE_UNIT), char(c));
      (*t)[size_t(c)] = pf ? font_text_width(pf, same.data(), same.size()) : 0;
    }
  }
  return *t;
}

struct RunText {
  const PlatformFont* font = nullptr;
  const std::array<int32_t, 256>* advance = nullptr;
  const char* text = nullptr;
  int32_t length = 0;
  FontMetrics metrics;
  int32_t width(int32_t n) const {
    if (n <= 0 || !text) return 0;
    return font_text_width(font, text, size_t(std::min(n, length)));
  }
  // Guessed advance of the byte at i in 1/64 pixel: a character beyond
  // ASCII counts in full at its first byte and nothing at the others.
  int32_t advance_at(int32_t i) const {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return (*advance)[c];
    if (c < 0xC0) return 0;
    size_t at = size_t(i);
    return font_char_advance(font, utf8_next(std::string_view(text, size_t(length)), &at), ADVANCE_UNIT);
  }
  int32_t guess(int32_t from, int32_t to) const {
    int32_t w = 0;
    for (int32_t i = from; i < to; ++i) w += advance_at(i);
    return w;
  }
  bool blank(int32_t i) const {
    unsigned char c = static_cast<unsigned char>(text[i]);
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  }
};

RunText run_text(Document* d, int32_t i) {
  RunText r;
  Element& e = E(d, i);
  int16_t font = font_for_element(d, &e);
  const FontEntry* entry = font_cache_entry(font);
  if (entry) {
    r.font = entry->font;
    r.metrics = entry->metrics;
  }
  r.advance = &advances(font, r.font);
  std::string_view v = d->pool.view(e.text, e.text_length);
  r.text = v.data();
  r.length = int32_t(v.size());
  return r;
}

// What is remembered of a long run: while a page arrives its last line is
// laid out again after every block, and a long word may fill that line.
RunWidth* remembered(Document* d, int32_t i, const RunText& r) {
  if (r.length <= SHORT_RUN || !d->layout_state || !d->layout_state->store) return nullptr;
  const Element& e = E(d, i);
  auto& widths = d->layout_state->store->widths;
  RunWidth& m = widths[i];
  if (m.text != e.text || m.length != e.text_length || m.font != e.data.run.font || m.width == 0)
    m = {e.text, e.text_length, e.data.run.font, -1, -1};
  return &m;
}

int32_t whole_width(Document* d, int32_t i, const RunText& r) {
  RunWidth* m = remembered(d, i, r);
  if (!m) return r.width(r.length);
  if (m->width < 0) m->width = r.width(r.length);
  return m->width;
}

// Break points of a run: the offset after each blank, and its end.
int32_t next_candidate(const RunText& r, int32_t p) {
  for (int32_t i = std::max(p, 0); i < r.length; ++i)
    if (r.blank(i)) return i + 1;
  return r.length;
}
int32_t prev_candidate(const RunText& r, int32_t p) {
  for (int32_t i = std::min(p, r.length) - 2; i >= 0; --i)
    if (r.blank(i)) return i + 1;
  return 0;
}

// The longest start of the run that fits in `room` and either is the whole
// run or ends just after a blank; 0 when not even the first word fits.
// The byte advances find the candidate, which is then measured; a line
// costs about one measurement of its own length.
int32_t fit_prefix(Document* d, int32_t i, const RunText& r, int32_t room, int32_t* width) {
  if (room < 0 || r.length == 0) return 0;
  const int64_t limit = int64_t(room) * ADVANCE_UNIT;
  int64_t sum = 0;
  int32_t reach = 0;
  while (reach < r.length) {
    int32_t a = r.advance_at(reach);
    if (sum + a > limit) break;
    sum += a;
    ++reach;
  }
  int32_t c = reach >= r.length ? r.length : prev_candidate(r, reach + 1);
  if (c == 0) c = next_candidate(r, 0);
  int32_t w = c == r.length ? whole_width(d, i, r) : r.width(c);
  if (w > room) {
    for (;;) {
      c = prev_candidate(r, c);
      if (c == 0) return 0;
      w = r.width(c);
      if (w <= room) {
        *width = w;
        return c;
      }
    }
  }
  // The guess may have stopped short: go on while the next word might fit.
  const int32_t slack = std::max(r.metrics.average_width, 2);
  while (c < r.length) {
    int32_t n = next_candidate(r, c);
    if (w + r.guess(c, n) / ADVANCE_UNIT > room + slack) break;
    int32_t wn = n == r.length ? whole_width(d, i, r) : r.width(n);
    if (wn > room) break;
    c = n;
    w = wn;
  }
  *width = w;
  return c;
}

int32_t first_break(const RunText& r) {
  for (int32_t i = 0; i < r.length; ++i)
    if (r.blank(i)) return i + 1;
  return 0;
}

int32_t last_break(const RunText& r) {
  for (int32_t i = r.length - 1; i >= 0; --i)
    if (r.blank(i)) return i + 1;
  return 0;
}

int32_t last_break(Document* d, int32_t i, const RunText& r) {
  RunWidth* m = remembered(d, i, r);
  if (!m) return last_break(r);
  if (m->last_break < 0) m->last_break = last_break(r);
  return m->last_break;
}

// --- item sizes -----------------------------------------------------------

void image_size(Document* d, int32_t i, int32_t* width, int32_t* height) {
  Element& e = E(d, i);
  int32_t w = 0, h = 0, pw = 0, ph = 0;
  if (!layout_hooks.image_size(e.data.image.image, &pw, &ph)) pw = ph = 0;
  if (!element_picture_size(e, pw, ph, &w, &h)) {
    const FontEntry* entry = font_cache_entry(font_for_element(d, &e));
    std::string_view alt = d->pool.view(e.text, e.text_length);
    w = entry && !alt.empty() ? font_text_width(entry->font, alt.data(), alt.size()) : 0;
    h = entry ? entry->metrics.height : 0;
    w += 4 * e.border;
    h += 4 * e.border;
  }
  // WIDTH and HEIGHT come from the page: a hostile value must not push
  // coordinates past what the geometry can hold.
  *width = std::clamp(w, 0, IMAGE_LAYOUT_MAX) + 2 * e.border;
  *height = std::clamp(h, 0, IMAGE_LAYOUT_MAX) + 2 * e.border;
}

void control_size(Document* d, int32_t i, int32_t* width, int32_t* height) {
  Element& e = E(d, i);
  int32_t w = 0, h = 0;
  if (e.control) layout_hooks.control_size(e.control, &w, &h);
  *width = std::max(w, 0);
  *height = std::max(h, 0);
}

int32_t saturated(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

void set_box(Element& e, int32_t left, int32_t top, int32_t width, int32_t height) {
  e.box = {left, top, saturated(int64_t(left) + width), saturated(int64_t(top) + height)};
}

// --- moving what is placed -----------------------------------------------

void shift_table(Document* d, const Element& start, int32_t dx, int32_t dy) {
  int32_t t = start.data.table_start.table;
  if (t < 0 || size_t(t) >= d->tables.size()) return;
  TableRecord& table = d->tables[size_t(t)];
  for (int32_t& x : table.column_x) x += dx;
  for (int32_t& y : table.row_y) y += dy;
}

// Moves every element from `first` to `last` along the chain, the grids
// of tables among them included. Floats are placed after their line, so a
// line's move leaves them alone.
void shift_range(Document* d, int32_t first, int32_t last, int32_t dx, int32_t dy, bool skip_floats) {
  if (dx == 0 && dy == 0) return;
  int32_t depth = 0;  // floats inside tables were placed with their cells and do move
  for (int32_t i = first; valid(d, i); i = E(d, i).next) {
    Element& e = E(d, i);
    if (e.kind == EK_TABLE_END) --depth;
    if (!(skip_floats && depth <= 0 && is_image(e.kind) && is_float(e))) {
      e.box.left += dx;
      e.box.right += dx;
      e.box.top += dy;
      e.box.bottom += dy;
      e.baseline += dy;
      if (e.kind == EK_TABLE_START) shift_table(d, e, dx, dy);
    }
    if (e.kind == EK_TABLE_START) ++depth;
    if (i == last) break;
  }
}

// --- lines ----------------------------------------------------------------


void take(LayoutState* s, int32_t i) {
  s->before_last = s->last;
  s->last = i;
}

void grow_line(LayoutState* s, const Element& e) {
  s->bottom = std::max(s->bottom, e.box.bottom);
}

// How far a SUP run's baseline sits above the line's and a SUB run's
// below it. The run's baseline is kept that much lower (or higher) than
// its text, so lining the baselines up puts the text there, and the line
// grows to hold it.
int32_t script_shift(const Element& e, int32_t ascent) {
  if (e.flags & EF_RAISED) return ascent / 2;
  if (e.flags & EF_LOWERED) return -(ascent / 3);
  return 0;
}

// A line of text is at least as tall as a line in its paragraph's own
// font: CODE, TT or small print alone on a line, or with a blank or a word
// of the paragraph beside it, all give the paragraph the same spacing.
void hold_strut(Document* d, LayoutState* s, LineWalk& w, const Element& e) {
  const ParagraphStyle& style = style_of(d, e);
  if (e.data.run.size == style.size && !((e.data.run.font_flags ^ style.font_flags) & FF_MONOSPACE)) return;
  const FontEntry* own =
      font_cache_entry(font_cache_find(style.size, style.font_flags, d->base_size, d->charset, d->screen_dpi));
  if (!own || own->metrics.ascent <= 0) return;
  int32_t baseline = s->top + own->metrics.ascent;
  if (s->baseline != baseline) w.align = true;
  s->baseline = std::max(s->baseline, baseline);
  s->strut_ascent = std::max(s->strut_ascent, own->metrics.ascent);
  s->strut_descent = std::max(s->strut_descent, own->metrics.descent);
  s->bottom = std::max(s->bottom, baseline + own->metrics.descent);
}

void place_text_box(Document* d, LayoutState* s, LineWalk& w, int32_t i, int32_t width, const RunText& r) {
  Element& e = E(d, i);
  set_box(e, w.x, s->top, width, r.metrics.height);
  e.baseline = s->top + r.metrics.ascent + script_shift(e, r.metrics.ascent);
  w.x += width;
  ++w.items;
  grow_line(s, e);
  if (s->baseline != -1 && s->baseline != e.baseline) w.align = true;
  s->baseline = std::max(s->baseline, e.baseline);
  hold_strut(d, s, w, e);
  take(s, i);
}

// Bottom, baseline and item count of the line from first to last again,
// after items were taken off its end.
void recompute_line(Document* d, LayoutState* s, LineWalk& w) {
  w.retracted = true;
  s->bottom = s->top;
  s->baseline = -1;
  s->strut_ascent = s->strut_descent = 0;
  w.items = 0;
  w.align = false;
  for (int32_t i = s->first; valid(d, i); i = E(d, i).next) {
    const Element& e = E(d, i);
    if (e.kind == EK_TEXT) {
      ++w.items;
      grow_line(s, e);
      if (s->baseline != -1 && s->baseline != e.baseline) w.align = true;
      s->baseline = std::max(s->baseline, e.baseline);
      hold_strut(d, s, w, e);
    } else if (is_image(e.kind) && !is_docked(e) && !is_float(e) && e.data.image.image) {
      ++w.items;
      grow_line(s, e);
      w.align = true;
    } else if (is_control(e.kind) || e.kind == EK_TAB) {
      ++w.items;
      grow_line(s, e);
      if (e.kind != EK_TAB) w.align = true;
    }
    if (i == s->last) break;
  }
  s->bottom = std::max(s->bottom, s->top + s->extra_space);
}

enum class Step { Next, EndAfter, EndBefore, EndWalk };

Step text_item(Document* d, LayoutState* s, LineWalk& w, int32_t i) {
  const ParagraphStyle& style = style_of(d, E(d, i));
  RunText r = run_text(d, i);
  if (!style.wrap) {
    w.group_start = NO_ELEMENT;
    place_text_box(d, s, w, i, whole_width(d, i, r), r);
    return Step::Next;
  }
  if (w.group_start == NO_ELEMENT) {
    w.group_start = i;
    w.items_before_group = w.items;
    w.group_blank = NO_ELEMENT;
  }
  int32_t room = s->right - w.x;
  int32_t width = 0;
  if (r.length == 0) {
    place_text_box(d, s, w, i, 0, r);
    return Step::Next;
  }
  int32_t cut = fit_prefix(d, i, r, room, &width);
  if (cut == r.length) {
    place_text_box(d, s, w, i, width, r);
    if (last_break(d, i, r) > 0) w.group_blank = i;
    return Step::Next;
  }
  // 1: break the run at its last blank that still fits.
  if (cut > 0) {
    if (split_run(d, i, cut) == NO_ELEMENT) cut = r.length, width = whole_width(d, i, r);
    r.length = cut;
    place_text_box(d, s, w, i, width, r);
    return Step::EndAfter;
  }
  // 2: the word began in an earlier run of the group on this line.
  if (s->last != NO_ELEMENT && w.group_start != i && valid(d, w.group_blank)) {
    int32_t j = w.group_blank;
    RunText earlier = run_text(d, j);
    int32_t at = last_break(d, j, earlier);
    if (at > 0 && (at == earlier.length || split_run(d, j, at) != NO_ELEMENT)) {
      if (at < earlier.length) {
        Element& first_part = E(d, j);
        first_part.box.right = first_part.box.left + earlier.width(at);
      }
      s->last = j;
      s->before_last = E(d, j).prev;
      recompute_line(d, s, w);
      return Step::EndWalk;
    }
  }
  // 3: nothing before the word on this line: it stays whole, overflowing,
  // or up to its first blank.
  if (w.items_before_group == 0) {
    int32_t at = last_break(d, i, r) > 0 ? first_break(r) : 0;
    if (at > 0 && at < r.length && split_run(d, i, at) != NO_ELEMENT) {
      r.length = at;
      place_text_box(d, s, w, i, r.width(at), r);
      return Step::EndAfter;
    }
    place_text_box(d, s, w, i, whole_width(d, i, r), r);
    return at > 0 ? Step::EndAfter : Step::Next;
  }
  // Other items are on the line: the word moves to the next line whole.
  int32_t before = E(d, w.group_start).prev;
  if (w.group_start == s->first || before == NO_ELEMENT) {
    place_text_box(d, s, w, i, whole_width(d, i, r), r);
    return Step::EndAfter;
  }
  s->last = before;
  s->before_last = E(d, before).prev;
  recompute_line(d, s, w);
  return Step::EndWalk;
}

void table_passes(Document* d, LayoutState* s, int32_t start, int32_t x0);

Step line_item(Document* d, LayoutState* s, LineWalk& w, int32_t i) {
  const StyleSheet* sheet = d->sheet;
  Element& e = E(d, i);
  uint8_t kind = e.kind;
  if (kind != EK_TEXT) w.group_start = NO_ELEMENT;
  switch (kind) {
    case EK_END:
      return Step::EndWalk;
    case EK_TEXT:
      return text_item(d, s, w, i);
    case EK_IMAGE:
    case EK_INPUT_IMAGE: {
      if (is_docked(e)) {
        take(s, i);
        return Step::Next;
      }
      bool inline_right = e.align == ALIGN_RIGHT && s->mode != LAYOUT_REAL;
      if (is_float(e) && !inline_right) {
        ++s->float_count;
        take(s, i);
        return w.items == 0 ? Step::EndAfter : Step::Next;
      }
      if (!e.data.image.image) {
        take(s, i);
        return Step::Next;
      }
      int32_t width, height;
      image_size(d, i, &width, &height);
      Element& img = E(d, i);
      if (w.items > 0 && style_of(d, img).wrap && w.x + width > s->right) return Step::EndBefore;
      set_box(img, w.x, s->top, width, height);
      img.baseline = img.box.bottom;
      w.x += width;
      ++w.items;
      w.align = true;
      grow_line(s, img);
      take(s, i);
      return Step::Next;
    }
    case EK_SPACE: {
      if (w.items > 0) return Step::EndBefore;
      int32_t gap = int32_t(e.count) * sheet->line_unit - s->previous_space;
      if (gap > 0) {
        s->extra_space = gap;
        s->bottom = s->top + gap;
      }
      set_box(e, w.x, s->top, 0, std::max(gap, 0));
      take(s, i);
      return Step::EndAfter;
    }
    case EK_RULE: {
      if (w.items > 0) return Step::EndBefore;
      int32_t right = s->mode == LAYOUT_REAL ? s->right - 1 : w.x + 1;
      int32_t height = std::max<int32_t>(sheet->line_unit, e.data.rule.size);
      e.box = {w.x, s->top, std::max(right, w.x), s->top + height};
      ++w.items;
      grow_line(s, e);
      take(s, i);
      return Step::EndAfter;
    }
    case EK_BREAK:
      take(s, i);
      if (w.items > 0) return Step::EndAfter;
      if (style_of(d, e).collapse) return Step::Next;
      s->extra_space = std::max(s->extra_space, sheet->line_unit);
      s->bottom = std::max(s->bottom, s->top + s->extra_space);
      return Step::EndAfter;
    case EK_LIST_START:
    case EK_INDENT:
      ++s->level;
      e.level = s->level;
      take(s, i);
      return Step::EndAfter;
    case EK_LIST_END:
    case EK_OUTDENT:
    case EK_ITEM_END:
      s->level = std::max(s->level - 1, 0);
      e.level = s->level;
      take(s, i);
      return Step::EndAfter;
    case EK_ITEM_START: {
      int32_t step = std::max(sheet->indent_step, 1);
      int32_t done = std::max(w.x - w.x0, 0);
      w.x = w.x0 + (done / step + 1) * step;
      ++s->level;
      e.level = s->level;
      take(s, i);
      return Step::Next;
    }
    case EK_TAB: {
      int32_t step = std::max(sheet->tab_width, 1);
      int32_t done = std::max(w.x - w.x0, 0);
      int32_t x = w.x0 + (done / step + 1) * step;
      e.box = {w.x, s->top, x, s->top};
      w.x = x;
      ++w.items;
      take(s, i);
      return Step::Next;
    }
    case EK_CENTER_ON:
    case EK_CENTER_OFF:
    case EK_RIGHT_ON:
    case EK_RIGHT_OFF:
      if (w.items > 0) return Step::EndBefore;
      if (kind == EK_CENTER_ON && s->mode == LAYOUT_REAL) s->centering = 1;
      if (kind == EK_CENTER_OFF) s->centering = 0;
      if (kind == EK_RIGHT_ON && s->mode == LAYOUT_REAL) s->right_aligning = 1;
      if (kind == EK_RIGHT_OFF) s->right_aligning = 0;
      take(s, i);
      return Step::Next;
    case EK_CLEAR_LEFT:
    case EK_CLEAR_RIGHT:
    case EK_CLEAR_ALL:
      s->clear = kind == EK_CLEAR_LEFT ? CLEAR_LEFT : kind == EK_CLEAR_RIGHT ? CLEAR_RIGHT : CLEAR_BOTH;
      take(s, i);
      return Step::EndAfter;
    case EK_TABLE_START: {
      if (w.items > 0) return Step::EndBefore;
      int32_t end = e.data.table_start.end;
      bool complete = end > 0 && valid(d, end) && E(d, end).kind == EK_TABLE_END;
      if (!complete) {
        if (s->last == NO_ELEMENT) take(s, i);  // never an empty line
        return s->last == i ? Step::EndAfter : Step::EndBefore;
      }
      table_passes(d, s, i, w.x);
      ++w.items;
      take(s, end);
      return Step::EndAfter;
    }
    case EK_INPUT_TEXT:
    case EK_INPUT_PASSWORD:
    case EK_SELECT_DROPDOWN:
    case EK_TEXTAREA:
    case EK_SELECT_LIST:
    case EK_SELECT_MULTIPLE:
    case EK_CHECKBOX:
    case EK_RADIO:
    case EK_SUBMIT:
    case EK_RESET: {
      int32_t width, height;
      control_size(d, i, &width, &height);
      Element& c = E(d, i);
      bool box_kind = kind == EK_CHECKBOX || kind == EK_RADIO;
      int32_t need = box_kind ? width + 8 : width + sheet->control_gap;
      if (w.items > 0 && style_of(d, c).wrap && w.x + need > s->right) return Step::EndBefore;
      bool bottom = kind == EK_INPUT_TEXT || kind == EK_INPUT_PASSWORD || kind == EK_SELECT_DROPDOWN ||
                    kind == EK_TEXTAREA;
      c.align = bottom ? ALIGN_BOTTOM : ALIGN_MIDDLE;
      set_box(c, box_kind ? w.x + 4 : w.x, s->top, width, height);
      w.x += need;
      ++w.items;
      w.align = true;
      grow_line(s, c);
      take(s, i);
      return Step::Next;
    }
    default:
      // Hidden fields, form starts and ends, the table-complete marker and
      // stray table pieces take no room.
      take(s, i);
      return Step::Next;
  }
}

// Moves text runs onto the line's baseline and the other items to their
// alignment, then the whole line down when anything rose above its top.
void align_vertically(Document* d, LayoutState* s) {
  const int32_t gap = d->sheet->control_gap;
  int32_t text_top = INT32_MAX, text_bottom = INT32_MIN, tallest = 0;
  bool any_text = false;
  auto on_line = [&](const Element& e) {
    if (e.kind == EK_TEXT) return 1;
    if (is_image(e.kind) && !is_docked(e) && !is_float(e) && e.data.image.image) return 2;
    if (is_image(e.kind) && e.align == ALIGN_RIGHT && s->mode != LAYOUT_REAL && e.data.image.image) return 2;
    if (is_control(e.kind)) return 3;
    return 0;
  };
  for (int32_t i = s->first; valid(d, i); i = E(d, i).next) {
    Element& e = E(d, i);
    int what = on_line(e);
    if (what == 1) {
      int32_t dy = s->baseline - e.baseline;
      e.box.top += dy;
      e.box.bottom += dy;
      e.baseline += dy;
      text_top = std::min(text_top, e.box.top);
      text_bottom = std::max(text_bottom, e.box.bottom);
      any_text = true;
    } else if (what) {
      int32_t h = e.box.bottom - e.box.top + (what == 3 ? gap : 0);
      tallest = std::max(tallest, h);
    }
    if (i == s->last) break;
  }
  if (!any_text) {
    text_top = s->top;
    text_bottom = s->top + tallest;
  } else if (s->strut_ascent > 0) {
    text_top = std::min(text_top, s->baseline - s->strut_ascent);
    text_bottom = std::max(text_bottom, s->baseline + s->strut_descent);
  }
  int32_t highest = INT32_MAX, lowest = s->top;
  for (int32_t i = s->first; valid(d, i); i = E(d, i).next) {
    Element& e = E(d, i);
    int what = on_line(e);
    if (what >= 2) {
      int32_t h = e.box.bottom - e.box.top;
      int32_t extra = what == 3 ? gap : 0;
      int32_t top = e.box.top;
      uint8_t a = what == 2 && e.align == ALIGN_RIGHT ? ALIGN_BOTTOM : e.align;
      if (a == ALIGN_TOP)
        top = text_top;
      else if (a == ALIGN_MIDDLE)
        top = (text_top + text_bottom) / 2 - (h + extra) / 2;
      else
        top = text_bottom - h - extra;
      e.box.top = top;
      e.box.bottom = top + h;
      e.baseline = e.box.bottom;
      highest = std::min(highest, top);
      lowest = std::max(lowest, e.box.bottom + extra);
    } else if (what == 1) {
      highest = std::min(highest, e.box.top);
      lowest = std::max(lowest, e.box.bottom);
    }
    if (i == s->last) break;
  }
  if (any_text && s->strut_ascent > 0) {
    highest = std::min(highest, s->baseline - s->strut_ascent);
    lowest = std::max(lowest, s->baseline + s->strut_descent);
  }
  int32_t move = highest != INT32_MAX && highest < s->top ? s->top - highest : 0;
  if (move) {
    shift_range(d, s->first, s->last, 0, move, true);
    s->baseline += move;
  }
  s->bottom = lowest + move + s->extra_space;
}

// Moves the line right by the free width in the line's box: the box runs
// from where the line starts (after indents and left floats) to `right`,
// so an indented centred or right-aligned line stays inside it.
void align_horizontally(Document* d, LayoutState* s, int32_t x0) {
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t i = s->first; valid(d, i); i = E(d, i).next) {
    const Element& e = E(d, i);
    bool counts = e.kind == EK_TEXT || e.kind == EK_RULE || e.kind == EK_TABLE_START || is_control(e.kind) ||
                  (is_image(e.kind) && !is_docked(e) && !is_float(e) && e.data.image.image);
    if (counts) {
      lo = std::min(lo, e.box.left);
      hi = std::max(hi, e.box.right);
    }
    if (e.kind == EK_TABLE_START && ended(d, i)) {
      if (i == s->last) break;
      i = e.data.table_start.end;  // the cells move with the table
    }
    if (i == s->last) break;
  }
  if (lo == INT32_MAX) return;
  int32_t free = (s->right - x0) - (hi - lo);
  if (free <= 0) return;
  int32_t dx = s->centering ? free / 2 : free;
  shift_range(d, s->first, s->last, dx, 0, true);
}

void track_extent(Document* d, LayoutState* s, int32_t from) {
  s->max_bottom = std::max(s->max_bottom, s->bottom);
  for (int32_t i = from; valid(d, i); i = E(d, i).next) {
    const Element& e = E(d, i);
    bool placed = e.kind == EK_TEXT || e.kind == EK_RULE || e.kind == EK_TABLE_START || is_control(e.kind) ||
                  (is_image(e.kind) && !is_docked(e) && !is_float(e) && e.data.image.image);
    if (placed) {
      s->max_right = std::max(s->max_right, e.box.right);
      s->max_bottom = std::max(s->max_bottom, e.box.bottom);
    }
    if (e.kind == EK_TABLE_START && ended(d, i)) {
      if (i == s->last) break;
      i = e.data.table_start.end;  // the table's box holds its cells
    }
    if (i == s->last) break;
  }
}

void push_float(LayoutFloat* stack, int32_t* count, LayoutFloat entry) {
  // Beyond the stack's depth a float is still placed but the margin it
  // moved is never given back, so it must not move it at all.
  if (*count < LAYOUT_FLOAT_MAX) stack[(*count)++] = entry;
}

void place_floats(Document* d, LayoutState* s) {
  if (s->float_count == 0) return;
  const int32_t step = d->sheet->indent_step;
  for (int32_t i = s->first; valid(d, i); i = E(d, i).next) {
    Element& e = E(d, i);
    bool floating = is_image(e.kind) && is_float(e) && !(e.align == ALIGN_RIGHT && s->mode != LAYOUT_REAL);
    if (floating && e.data.image.image) {
      int32_t width, height;
      image_size(d, i, &width, &height);
      Element& f = E(d, i);
      int32_t y = s->top;
      if (f.align == ALIGN_LEFT) {
        int32_t x = step * s->level + s->left;
        set_box(f, x, y, width, height);
        if (s->left_float_count < LAYOUT_FLOAT_MAX) {
          int32_t saved = s->left;
          s->left = std::max(s->left, x + width + f.data.image.hspace);
          push_float(s->left_floats, &s->left_float_count, {saved, s->left, y + height, ALIGN_LEFT});
        }
      } else {
        set_box(f, s->right - width, y, width, height);
        if (s->right_float_count < LAYOUT_FLOAT_MAX) {
          int32_t saved = s->right;
          s->right -= width;
          push_float(s->right_floats, &s->right_float_count, {saved, s->right, y + height, ALIGN_RIGHT});
        }
      }
      f.baseline = f.box.bottom;
      s->max_right = std::max(s->max_right, f.box.right);
      s->max_bottom = std::max(s->max_bottom, f.box.bottom);
    }
    if (i == s->last) break;
  }
}

void clear_floats(LayoutState* s) {
  if (s->clear & CLEAR_LEFT) {
    while (s->left_float_count > 0) {
      const LayoutFloat& f = s->left_floats[--s->left_float_count];
      s->left = f.saved_edge;
      s->top = std::max(s->top, f.bottom);
    }
  }
  if (s->clear & CLEAR_RIGHT) {
    while (s->right_float_count > 0) {
      const LayoutFloat& f = s->right_floats[--s->right_float_count];
      s->right = f.saved_edge;
      s->top = std::max(s->top, f.bottom);
    }
  }
  if (s->left_float_count > 0 && s->left_floats[s->left_float_count - 1].bottom <= s->top)
    s->left = s->left_floats[--s->left_float_count].saved_edge;
  if (s->right_float_count > 0 && s->right_floats[s->right_float_count - 1].bottom <= s->top)
    s->right = s->right_floats[--s->right_float_count].saved_edge;
}

// One whole line from state->first: clears, the line, its alignment and
// its floats; state->top moves to the next line. The line's top is left in
// *line_top. False when no element could be taken.
bool one_line(Document* d, LayoutState* s, int32_t* line_top) {
  clear_floats(s);
  s->clear = CLEAR_NONE;
  s->float_count = 0;
  *line_top = s->top;
  int32_t x0 = d->sheet->indent_step * s->level + s->left;
  int wants_align = layout_line(d, s, x0);
  if (s->last == NO_ELEMENT) return false;
  if (wants_align) align_vertically(d, s);
  if (s->centering || s->right_aligning) align_horizontally(d, s, x0);
  track_extent(d, s, s->first);
  s->top = s->bottom;
  place_floats(d, s);
  return true;
}

// --- tables ---------------------------------------------------------------

TableRecord* table_of(Document* d, int32_t start) {
  int32_t t = E(d, start).data.table_start.table;
  if (t < 0 || size_t(t) >= d->tables.size()) return nullptr;
  TableRecord* table = &d->tables[size_t(t)];
  // A cell always covers at least one column and row, even of a table
  // the builder found none in.
  size_t columns = size_t(std::max(table->column_count, 1)) + 1;
  size_t rows = size_t(std::max(table->row_count, 1)) + 1;
  if (table->column_x.size() < columns) table->column_x.resize(columns, 0);
  if (table->min_widths.size() < columns) table->min_widths.resize(columns, 0);
  if (table->max_widths.size() < columns) table->max_widths.resize(columns, 0);
  if (table->row_y.size() < rows) table->row_y.resize(rows, 0);
  if (table->row_heights.size() < rows) table->row_heights.resize(rows, 0);
  return table;
}

struct CellSpan {
  int32_t first_column, end_column, first_row, end_row;
};

CellSpan span_of(const TableRecord& t, const CellData& c) {
  CellSpan s;
  s.first_column = std::clamp<int32_t>(c.first_column, 0, std::max(t.column_count - 1, 0));
  s.end_column = std::clamp<int32_t>(c.end_column, s.first_column + 1, std::max(t.column_count, 1));
  s.first_row = std::clamp<int32_t>(c.first_row, 0, std::max(t.row_count - 1, 0));
  s.end_row = std::clamp<int32_t>(c.end_row, s.first_row + 1, std::max(t.row_count, 1));
  return s;
}

// Calls fn(cell start) for every cell of the table, in chain order.
template <typename Fn>
void each_cell(Document* d, int32_t start, Fn fn) {
  int32_t end = E(d, start).data.table_start.end;
  for (int32_t i = E(d, start).next; valid(d, i) && i != end; i = E(d, i).next) {
    if (E(d, i).kind != EK_CELL_START) continue;
    int32_t cell_end = E(d, i).data.cell.end;
    if (cell_end <= i || !valid(d, cell_end)) break;
    fn(i);
    if (cell_end == end) break;
    i = cell_end;
  }
}

int32_t share(int64_t total, int32_t parts) {
  if (parts <= 0) parts = 1;
  return int32_t((std::max<int64_t>(total, 0) + parts - 1) / parts);
}

// Pixels from one column or row edge to the next beyond the cell: one,
// unless the page gave a CELLSPACING.
int32_t table_gap(const TableRecord& t) { return t.spacing >= 0 ? t.spacing : 1; }
// What the cell box leaves of that gap at its right and bottom.
int32_t cell_shrink(const TableRecord& t) { return t.spacing >= 0 ? t.spacing : 0; }

// The width a WIDTH on the table asks for in `available` pixels, 0 for none.
// The width a WIDTH on the table asks of its grid (the spacing before the
// first column is outside the grid) in `available` pixels, 0 for none.
int32_t wanted_width(const TableRecord& t, int32_t available, uint32_t mode) {
  if (t.width <= 0) return 0;
  int32_t lead = cell_shrink(t);
  if (!t.width_percent) return std::max(t.width - lead, 1);
  // Measuring passes have no room to take a share of.
  if (mode == LAYOUT_WIDEST || mode == LAYOUT_NARROWEST) return 0;
  return std::max(int32_t(int64_t(std::max(available + lead, 0)) * t.width / 100) - lead, 1);
}

void column_positions(TableRecord& t, int32_t available, uint32_t mode) {
  int32_t columns = std::max(t.column_count, 0);
  int64_t gap = table_gap(t);
  int64_t n = int64_t(columns) * gap + 1, c = 0, dsum = 0;
  int32_t wanted = wanted_width(t, available, mode);
  if (wanted > 0) available = wanted;
  for (int32_t i = 0; i < columns; ++i) {
    int32_t& hi = t.max_widths[size_t(i)];
    // A cell's percent of the table is a width it would like.
    if (size_t(i) < t.column_percent.size() && t.column_percent[size_t(i)] > 0 && mode != LAYOUT_WIDEST &&
        mode != LAYOUT_NARROWEST)
      hi = std::max<int32_t>(hi, int32_t(int64_t(available) * t.column_percent[size_t(i)] / 100 - gap));
    hi = std::max(hi, t.min_widths[size_t(i)]);
    c += t.min_widths[size_t(i)];
    dsum += hi;
  }
  // A table asked to be wider than its content shares the rest out in
  // proportion to what the columns would like.
  int64_t extra = wanted > 0 ? std::max<int64_t>(wanted - n - dsum + 1, 0) : 0;
  for (int32_t i = 0; i < columns; ++i) {
    int64_t lo = t.min_widths[size_t(i)], hi = t.max_widths[size_t(i)], w;
    if (n + c >= available)
      w = lo;
    else if (n + dsum > available && dsum > c)
      w = lo + ((available - n - c) * (hi - lo) + dsum - c - 1) / (dsum - c);
    else
      w = hi + (extra > 0 ? (dsum > 0 ? extra * hi / dsum : extra / columns) : 0);
    t.column_x[size_t(i) + 1] = int32_t(std::min<int64_t>(t.column_x[size_t(i)] + w + gap, INT32_MAX / 2));
  }
}

void move_grid(TableRecord& t, int32_t x0, int32_t top) {
  int32_t dx = x0 - t.column_x[0], dy = top - t.row_y[0];
  for (int32_t& x : t.column_x) x += dx;
  for (int32_t& y : t.row_y) y += dy;
}

void row_tops(TableRecord& t) {
  for (int32_t r = 0; r < t.row_count; ++r)
    t.row_y[size_t(r) + 1] = int32_t(
        std::min<int64_t>(int64_t(t.row_y[size_t(r)]) + t.row_heights[size_t(r)] + table_gap(t), INT32_MAX / 2));
}

void table_done(Document* d, LayoutState* s, int32_t start, TableRecord& t) {
  int32_t end = E(d, start).data.table_start.end;
  // A page-given spacing also lies between the frame and the outer cells.
  int32_t lead = cell_shrink(t);
  ElementBox box = {t.column_x[0] - lead, t.row_y[0] - lead, t.column_x[size_t(std::max(t.column_count, 0))],
                    t.row_y[size_t(std::max(t.row_count, 0))]};
  E(d, start).box = box;
  E(d, start).baseline = box.bottom;
  E(d, end).box = box;
  E(d, end).baseline = box.bottom;
  s->bottom = std::max(s->bottom, box.bottom);
  t.pass_state = s->mode == LAYOUT_REAL ? TABLE_PASS_PLACED : TABLE_PASS_DONE;
}

}  // namespace

LayoutHooks layout_hooks = {no_image_size, no_image_complete, no_control_size, no_scroll_ranges,
                            default_scroll_bar_width};

namespace {

int32_t table_depth = 0;  // tables being laid out inside each other right now

struct DepthGuard {
  DepthGuard() { ++table_depth; }
  ~DepthGuard() { --table_depth; }
};

// A table nested too deep to lay out on the stack takes no room, and
// neither does anything in it.
void collapse_table(Document* d, LayoutState* s, int32_t start, TableRecord& t, int32_t x0) {
  x0 += cell_shrink(t);
  const int32_t top = s->top + cell_shrink(t);
  bool moved = t.column_x[0] != x0 || t.row_y[0] != top;
  std::fill(t.column_x.begin(), t.column_x.end(), x0);
  std::fill(t.row_y.begin(), t.row_y.end(), top);
  int32_t end = E(d, start).data.table_start.end;
  // Once per run and place is enough: the content is only a point.
  if (!moved && t.last_pass_a == s->pass) end = E(d, start).next;
  t.last_pass_a = s->pass;
  for (int32_t i = E(d, start).next; valid(d, i) && i != end; i = E(d, i).next) {
    E(d, i).box = {x0, top, x0, top};
    E(d, i).baseline = top;
  }
  table_done(d, s, start, t);
}

void table_passes(Document* d, LayoutState* s, int32_t start, int32_t x0) {
  TableRecord* tp = table_of(d, start);
  if (!tp) return;
  DepthGuard guard;
  if (table_depth > LAYOUT_TABLE_DEPTH_MAX) {
    collapse_table(d, s, start, *tp, x0);
    return;
  }
  // The grid starts one page-given spacing in from the table's place.
  x0 += cell_shrink(*tp);
  const int32_t top = s->top + cell_shrink(*tp);
  int32_t state = tp->pass_state;
  if (state == TABLE_PASS_PLACED && s->mode != LAYOUT_REAL) state = TABLE_PASS_DONE;
  if (state == TABLE_PASS_PLACED) {
    if (tp->column_x[0] == x0 && tp->row_y[0] == top) {
      table_done(d, s, start, *tp);
      return;
    }
    move_grid(*tp, x0, top);
    state = TABLE_PASS_PLACE;
  }
  if (state == TABLE_PASS_NEW || state == TABLE_PASS_DONE) {
    state = TABLE_PASS_WIDEST;
    std::fill(tp->column_x.begin(), tp->column_x.end(), x0);
    std::fill(tp->row_y.begin(), tp->row_y.end(), top);
  }
  for (;;) {
    // Measuring a cell may grow the element array, never the table list,
    // but take the record again after each cell to stay safe.
    tp = table_of(d, start);
    tp->pass_state = state;
    switch (state) {
      case TABLE_PASS_WIDEST: {
        if (tp->last_pass_a != s->pass) {
          tp->last_pass_a = s->pass;
          std::fill(tp->max_widths.begin(), tp->max_widths.end(), 0);
          tp->column_percent.assign(tp->max_widths.size(), 0);
          each_cell(d, start, [&](int32_t cell) {
            ElementBox box = {x0, top, x0 + MEASURE_WIDEST_BOX, top};
            CellSize size = measure_cell(d, box, cell, LAYOUT_WIDEST, s->pass);
            TableRecord& t = *table_of(d, start);
            CellSpan span = span_of(t, E(d, cell).data.cell);
            const CellStyle& style = cell_style(d, cell);
            if (style.width > 0 && !style.width_percent) size.width = std::max(size.width, style.width);
            if (style.width > 0 && style.width_percent && span.end_column - span.first_column == 1)
              t.column_percent[size_t(span.first_column)] =
                  std::max(t.column_percent[size_t(span.first_column)], style.width);
            int32_t part = share(size.width, span.end_column - span.first_column);
            for (int32_t c = span.first_column; c < span.end_column; ++c)
              t.max_widths[size_t(c)] = std::max(t.max_widths[size_t(c)], part);
          });
          tp = table_of(d, start);
        }
        tp->column_x[0] = x0;
        column_positions(*tp, s->right - x0, s->mode);
        if (s->mode == LAYOUT_WIDEST) {
          table_done(d, s, start, *tp);
          return;
        }
        state = TABLE_PASS_NARROWEST;
        break;
      }
      case TABLE_PASS_NARROWEST: {
        if (tp->last_pass_b != s->pass) {
          tp->last_pass_b = s->pass;
          std::fill(tp->min_widths.begin(), tp->min_widths.end(), 0);
          each_cell(d, start, [&](int32_t cell) {
            ElementBox box = {x0, top, x0, top};
            CellSize size = measure_cell(d, box, cell, LAYOUT_NARROWEST, s->pass);
            TableRecord& t = *table_of(d, start);
            CellSpan span = span_of(t, E(d, cell).data.cell);
            // A cell WIDTH in pixels is kept even where the room is short.
            if (const CellStyle& style = cell_style(d, cell); style.width > 0 && !style.width_percent)
              size.width = std::max(size.width, style.width);
            int32_t part = share(size.width, span.end_column - span.first_column);
            for (int32_t c = span.first_column; c < span.end_column; ++c)
              t.min_widths[size_t(c)] = std::max(t.min_widths[size_t(c)], part);
          });
          tp = table_of(d, start);
        }
        tp->column_x[0] = x0;
        column_positions(*tp, s->right - x0, s->mode);
        if (s->mode == LAYOUT_NARROWEST) {
          table_done(d, s, start, *tp);
          return;
        }
        state = TABLE_PASS_HEIGHTS;
        break;
      }
      case TABLE_PASS_HEIGHTS: {
        tp->column_x[0] = x0;
        column_positions(*tp, s->right - x0, s->mode);
        std::fill(tp->row_heights.begin(), tp->row_heights.end(), 0);
        each_cell(d, start, [&](int32_t cell) {
          TableRecord& t = *table_of(d, start);
          CellSpan span = span_of(t, E(d, cell).data.cell);
          ElementBox box = {t.column_x[size_t(span.first_column)], top, t.column_x[size_t(span.end_column)], top};
          box.right -= cell_shrink(t);
          CellSize size = measure_cell(d, box, cell, LAYOUT_HEIGHTS, s->pass);
          TableRecord& after = *table_of(d, start);
          E(d, cell).data.cell.measured_height = size.height;
          size.height = std::max(size.height, cell_style(d, cell).height);
          int32_t part = share(size.height, span.end_row - span.first_row);
          for (int32_t r = span.first_row; r < span.end_row; ++r)
            after.row_heights[size_t(r)] = std::max(after.row_heights[size_t(r)], part);
        });
        tp = table_of(d, start);
        tp->row_y[0] = top;
        row_tops(*tp);
        if (s->mode == LAYOUT_HEIGHTS) {
          table_done(d, s, start, *tp);
          return;
        }
        state = TABLE_PASS_PLACE;
        break;
      }
      case TABLE_PASS_PLACE: {
        each_cell(d, start, [&](int32_t cell) {
          TableRecord& t = *table_of(d, start);
          CellData c = E(d, cell).data.cell;
          CellSpan span = span_of(t, c);
          ElementBox box = {t.column_x[size_t(span.first_column)], t.row_y[size_t(span.first_row)],
                            t.column_x[size_t(span.end_column)] - cell_shrink(t),
                            t.row_y[size_t(span.end_row)] - cell_shrink(t)};
          int32_t free = (box.bottom - box.top - (table_gap(t) - cell_shrink(t))) - c.measured_height;
          int32_t dy = 0;
          if (free > 0 && c.valign == ALIGN_BOTTOM) dy = free;
          if (free > 0 && c.valign == ALIGN_MIDDLE) dy = free / 2;
          ElementBox content = {box.left, box.top + dy, box.right, box.bottom + dy};
          measure_cell(d, content, cell, LAYOUT_REAL, s->pass);
          E(d, cell).box = box;
          E(d, cell).baseline = box.bottom;
          if (valid(d, c.end)) {
            E(d, c.end).box = box;
            E(d, c.end).baseline = box.bottom;
          }
        });
        tp = table_of(d, start);
        table_done(d, s, start, *tp);
        return;
      }
      default:
        state = TABLE_PASS_WIDEST;
        break;
    }
  }
}

// Joins the parts of runs that an earlier layout split, so a new layout
// breaks them afresh and the array does not fill with fragments. Tables
// are passed over: measure_cell joins each cell's own text.
void merge_splits(Document* d, int32_t from, int32_t stop) {
  for (int32_t i = from; valid(d, i) && i != stop;) {
    Element& e = E(d, i);
    // A table's cells are joined when they are measured.
    if (e.kind == EK_TABLE_START && ended(d, i)) {
      i = e.data.table_start.end;
      continue;
    }
    int32_t next = e.next;
    if (e.kind == EK_TEXT && valid(d, next) && next != stop) {
      Element& n = E(d, next);
      if (n.kind == EK_TEXT && (n.flags & EF_CONTINUED) && n.text == e.text + e.text_length &&
          size_t(e.text_length) + n.text_length <= ELEMENT_TEXT_MAX && n.style == e.style) {
        e.text_length = uint16_t(e.text_length + n.text_length);
        d->unlink(next);
        if (d->layout_state && d->layout_state->store) d->layout_state->store->spare.push_back(next);
        continue;  // the joined run may have more parts
      }
    }
    i = next;
  }
}

void reset_state(LayoutState* s, int32_t view_width, const StyleSheet* sheet) {
  LayoutStore* store = s->store;
  if (store) {
    store->line_starts.clear();
    store->widths.clear();
    store->resume.valid = false;
  }
  *s = LayoutState();
  s->store = store;
  s->left = sheet->margin;
  s->right = view_width - sheet->margin;
  s->previous_space = PREVIOUS_SPACE_START;
}

void append_line(Document* d, const LineRecord& line) {
  if (d->line_count >= int32_t(d->lines.size())) {
    size_t want = d->lines.empty() ? size_t(LINE_CAPACITY_START) : d->lines.size() * 2;
    d->lines.resize(want);
  }
  d->lines[size_t(d->line_count++)] = line;
}

bool linked(const Document* d, int32_t i) {
  if (!valid(d, i)) return false;
  const Element& e = E(d, i);
  return e.next != NO_ELEMENT || e.prev != NO_ELEMENT || d->last == i;
}

}  // namespace

void layout_state_release(LayoutState* state) {
  if (!state) return;
  delete state->store;
  delete state;
}

int32_t split_run(Document* d, int32_t element, int32_t offset) {
  if (!valid(d, element) || offset <= 0 || offset >= E(d, element).text_length) return NO_ELEMENT;
  int32_t copy = NO_ELEMENT;
  LayoutStore* store = d->layout_state ? d->layout_state->store : nullptr;
  if (store && !store->spare.empty()) {
    copy = store->spare.back();
    store->spare.pop_back();
  } else {
    copy = d->new_element();
  }
  if (copy == NO_ELEMENT) return NO_ELEMENT;
  Element& run = E(d, element);
  Element& c = E(d, copy);
  int32_t next = run.next;
  c = run;
  c.text = run.text + offset;
  c.text_length = uint16_t(run.text_length - offset);
  c.flags |= EF_CONTINUED;
  c.flags &= ~EF_NAMED;  // the anchor belongs to the first part
  c.name = -1;
  c.name_length = 0;
  c.control = nullptr;
  c.prev = element;
  c.next = next;
  run.text_length = uint16_t(offset);
  run.next = copy;
  if (next != NO_ELEMENT) E(d, next).prev = copy;
  return copy;
}

namespace {

void start_walk(LayoutState* s, LineWalk& w, int32_t x0) {
  w = LineWalk();
  w.x0 = x0;
  w.x = x0;
  s->bottom = s->top;
  s->baseline = -1;
  s->strut_ascent = s->strut_descent = 0;
  s->extra_space = 0;
  s->last = NO_ELEMENT;
  s->before_last = NO_ELEMENT;
}

// Walks the line on from `from`; the element where it ran into the end of
// what has arrived (the stop mark), or NO_ELEMENT when the line ended.
int32_t walk_line(Document* d, LayoutState* s, LineWalk& w, int32_t from) {
  for (int32_t i = from; valid(d, i);) {
    if (i == s->stop) break;
    uint8_t kind = E(d, i).kind;
    // The stop mark ends the walk as it stands: the word being walked may
    // go on past it in the next run.
    if (kind == EK_END) return i;
    Step step = line_item(d, s, w, i);
    if (kind != EK_TEXT) w.only_text = false;
    if (step == Step::EndWalk || step == Step::EndAfter) break;
    if (step == Step::EndBefore) {
      if (s->last == NO_ELEMENT) take(s, i);  // a line always takes something
      break;
    }
    i = E(d, i).next;
  }
  return NO_ELEMENT;
}

void end_walk(LayoutState* s, const LineWalk& w) {
  s->previous_space = w.items > 0 ? s->extra_space : s->extra_space + s->previous_space;
  if (s->previous_space > PREVIOUS_SPACE_START) s->previous_space = PREVIOUS_SPACE_START;
}

}  // namespace

int layout_line(Document* d, LayoutState* s, int32_t x0) {
  LineWalk w;
  start_walk(s, w, x0);
  walk_line(d, s, w, s->first);
  end_walk(s, w);
  return w.align ? 1 : 0;
}

namespace {

bool same_floats(const LayoutFloat* a, const LayoutFloat* b, int32_t count) {
  for (int32_t k = 0; k < count; ++k)
    if (a[k].saved_edge != b[k].saved_edge || a[k].new_edge != b[k].new_edge || a[k].bottom != b[k].bottom ||
        a[k].side != b[k].side)
      return false;
  return true;
}

// Whether a line starting from state b is laid out as one from state a.
bool same_start(const LayoutState& a, const LayoutState& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.level == b.level &&
         a.previous_space == b.previous_space && a.centering == b.centering &&
         a.right_aligning == b.right_aligning && a.clear == b.clear && a.max_right == b.max_right &&
         a.max_bottom == b.max_bottom && a.left_float_count == b.left_float_count &&
         a.right_float_count == b.right_float_count && a.mode == b.mode && a.stop == b.stop &&
         same_floats(a.left_floats, b.left_floats, a.left_float_count) &&
         same_floats(a.right_floats, b.right_floats, a.right_float_count);
}

// The kept walk of the line starting at `first` can be gone on with.
bool resumable_walk(const Document* d, const LineResume& r, int32_t first) {
  return r.valid && r.first == first && r.line == d->line_count && valid(d, r.at) && valid(d, r.walked.last) &&
         E(d, r.walked.last).next == r.at;
}

// One whole line of the document itself (as one_line), which while the
// page arrives goes on from the walk kept by the run before, and keeps its
// own walk for the next run when it runs into the end of what has arrived.
bool document_line(Document* d, LayoutState* s, const LayoutState& before, int32_t stop, int32_t* line_top,
                   bool may_resume) {
  LineResume& r = s->store->resume;
  const int32_t first = s->first;
  bool resume = may_resume && resumable_walk(d, r, first) && same_start(r.before, before);
  r.valid = false;
  LineWalk w;
  int32_t from = first, kept_last = NO_ELEMENT, kept_right = 0, kept_bottom = 0;
  if (resume) {
    LayoutStore* store = s->store;
    uint8_t pass = s->pass;
    int32_t last_line = s->last_line;
    *s = r.walked;
    s->store = store;
    s->pass = pass;
    s->last_line = last_line;
    w = r.walk;
    w.retracted = false;
    from = r.at;
    kept_last = s->last;
    kept_right = r.max_right;
    kept_bottom = r.max_bottom;
  } else {
    clear_floats(s);
    s->clear = CLEAR_NONE;
    s->float_count = 0;
    start_walk(s, w, d->sheet->indent_step * s->level + s->left);
  }
  *line_top = s->top;
  int32_t stopped = walk_line(d, s, w, from);
  if (resume && w.retracted) {
    // The line broke inside what was kept: lay it out afresh, as if it had
    // never been kept, with the pieces the break made joined again.
    *s = before;
    s->first = first;
    merge_splits(d, first, stop);
    return document_line(d, s, before, stop, line_top, false);
  }
  bool keep = stopped != NO_ELEMENT && !d->complete && w.only_text && !w.align && !s->centering &&
              !s->right_aligning && s->float_count == 0 && s->stop == NO_ELEMENT && s->mode == LAYOUT_REAL;
  if (keep) r.walked = *s;
  end_walk(s, w);
  if (s->last == NO_ELEMENT) return false;
  if (w.align) align_vertically(d, s);
  if (s->centering || s->right_aligning) align_horizontally(d, s, w.x0);
  if (resume && !w.align && !s->centering && !s->right_aligning) {
    // What was kept has not moved: only the new items add to the extent.
    s->max_right = std::max(s->max_right, kept_right);
    s->max_bottom = std::max(s->max_bottom, kept_bottom);
    if (s->last != kept_last) track_extent(d, s, from);
    else s->max_bottom = std::max(s->max_bottom, s->bottom);
  } else {
    track_extent(d, s, first);
  }
  if (keep) {
    r.valid = true;
    r.line = d->line_count;
    r.first = first;
    r.at = stopped;
    r.before = before;
    r.walk = w;
    r.max_right = s->max_right;
    r.max_bottom = s->max_bottom;
  }
  s->top = s->bottom;
  place_floats(d, s);
  return true;
}

}  // namespace

CellSize measure_cell(Document* d, const ElementBox& box, int32_t cell, uint32_t mode, uint8_t pass) {
  CellSize size = {2 * CELL_INSET, 2 * CELL_INSET};
  if (!valid(d, cell) || E(d, cell).kind != EK_CELL_START) return size;
  const TableRecord* table = table_record(d, E(d, cell).data.cell.table);
  const int32_t inset = table && table->padding >= 0 ? table->padding : CELL_INSET;
  LayoutState s;
  s.mode = mode;
  s.pass = pass;
  s.left = box.left + inset;
  s.top = box.top + inset;
  s.right = box.right;
  s.level = 0;
  s.previous_space = PREVIOUS_SPACE_START;
  s.stop = E(d, cell).data.cell.end;
  s.max_right = s.left;
  s.max_bottom = s.top;
  // Each pass breaks the cell's text afresh.
  merge_splits(d, E(d, cell).next, s.stop);
  for (int32_t i = E(d, cell).next; valid(d, i) && i != s.stop && E(d, i).kind != EK_END;) {
    s.first = i;
    int32_t line_top;
    if (!one_line(d, &s, &line_top)) break;
    i = E(d, s.last).next;
  }
  size.width = s.max_right + inset - box.left;
  size.height = s.max_bottom + inset - box.top;
  // The narrowest pass breaks at every blank; its pieces are only needed
  // for the measure, so they are joined again (and their slots reused)
  // before the next cell, instead of every cell of a big table holding a
  // run per word until the heights pass.
  if (mode == LAYOUT_NARROWEST) merge_splits(d, E(d, cell).next, s.stop);
  return size;
}

int32_t layout_document_in(Document* d, int32_t view_width, int32_t view_height) {
  if (!d || d->count() == 0) return -1;
  if (!d->layout_state) {
    d->layout_state = new (std::nothrow) LayoutState();
    if (!d->layout_state) {
      report_error(nullptr, TXT_NO_MEMORY_TASK);
      return -1;
    }
  }
  LayoutState* s = d->layout_state;
  if (!s->store) s->store = new (std::nothrow) LayoutStore();
  if (!s->store) {
    report_error(nullptr, TXT_NO_MEMORY_TASK);
    return -1;
  }
  // An earlier valid line (a resized image's) resumes from what the state
  // was when that line was made.
  int32_t valid_line = d->last_valid_line;
  if (valid_line >= 0 && s->last_line != valid_line) {
    size_t checkpoint = size_t((valid_line + 1) / LINE_CHECKPOINT);
    if (checkpoint == 0) {
      d->last_valid_line = -1;
    } else if (checkpoint < s->store->line_starts.size()) {
      LayoutStore* store = s->store;
      *s = store->line_starts[checkpoint];
      s->store = store;
      d->last_valid_line = int32_t(checkpoint) * LINE_CHECKPOINT - 1;
      s->last_line = d->last_valid_line;
    }
  }
  const StyleSheet* sheet = d->sheet ? d->sheet : style_sheet();
  if (!d->sheet) d->sheet = const_cast<StyleSheet*>(sheet);
  Rect view;
  view.right = view_width;
  view.bottom = view_height;
  bool same_rect = view.left == d->layout_rect.left && view.top == d->layout_rect.top &&
                   view.right == d->layout_rect.right && view.bottom == d->layout_rect.bottom;
  int32_t old_valid = d->last_valid_line;
  int32_t old_bottom = 0;
  if (old_valid >= 0 && old_valid < d->line_count) old_bottom = d->lines[size_t(old_valid)].bottom;
  // Resuming needs the last valid line's last element still in the chain.
  bool resumable = d->last_valid_line >= 0 && d->last_valid_line < d->line_count &&
                   linked(d, d->lines[size_t(d->last_valid_line)].last);
  if (!same_rect || !resumable || s->last_line != d->last_valid_line) {
    d->layout_rect = view;
    d->last_valid_line = -1;
    reset_state(s, view_width, sheet);
    d->line_count = 0;
    for (TableRecord& t : d->tables) {
      t.pass_state = TABLE_PASS_NEW;
      t.last_pass_a = t.last_pass_b = 0;
    }
    old_bottom = 0;
  }
  d->line_count = d->last_valid_line + 1;
  size_t kept = size_t(d->line_count / LINE_CHECKPOINT) + 1;
  if (s->store->line_starts.size() > kept) s->store->line_starts.resize(kept);
  int32_t start = d->last_valid_line < 0 ? d->first() : E(d, d->lines[size_t(d->last_valid_line)].last).next;

  int32_t stop = d->last;
  uint8_t stop_kind = valid(d, stop) ? E(d, stop).kind : EK_END;
  if (valid(d, stop)) E(d, stop).kind = EK_END;
  // A kept walk's part of the line holds no split runs: the walk that
  // kept it did not break the line.
  bool walk_kept = resumable_walk(d, s->store->resume, start);
  merge_splits(d, walk_kept ? s->store->resume.at : start, stop);

  s->pass = next_pass();
  s->mode = LAYOUT_REAL;
  s->stop = NO_ELEMENT;
  d->waiting_for_table = 0;
  LayoutState before = *s;
  int32_t laid_out = 0;
  for (int32_t i = start; valid(d, i) && E(d, i).kind != EK_END;) {
    Element& e = E(d, i);
    if (e.kind == EK_TABLE_START) {
      int32_t end = e.data.table_start.end;
      if (end <= 0 || !valid(d, end) || E(d, end).kind != EK_TABLE_END) {
        d->waiting_for_table = 1;
        break;
      }
    }
    before = *s;
    if (d->line_count % LINE_CHECKPOINT == 0) {
      std::vector<LayoutState>& starts = s->store->line_starts;
      size_t k = size_t(d->line_count / LINE_CHECKPOINT);
      if (starts.size() <= k) starts.resize(k + 1);
      starts[k] = before;
    }
    s->first = i;
    int32_t line_top;
    if (!document_line(d, s, before, stop, &line_top, laid_out == 0 && walk_kept)) break;
    append_line(d, {s->first, s->last, line_top, s->bottom});
    ++laid_out;
    i = E(d, s->last).next;
  }
  if (valid(d, stop)) E(d, stop).kind = stop_kind;

  d->width = d->line_count > 0 ? s->max_right : 0;
  d->height = d->line_count > 0 ? s->max_bottom : 0;
  d->last_valid_line = d->line_count - 1;
  if (!d->complete && laid_out > 0) {
    // The last line may still grow: lay it out again next time.
    --d->last_valid_line;
    *s = before;
  }
  s->last_line = d->last_valid_line;
  if (d->last_valid_line == old_valid && old_valid >= 0) return -1;
  return old_bottom;
}

void layout_document(BrowserWindow* window) {
  if (!window || !window->current_document || window->view_hwnd == NO_WINDOW) return;
  Document* d = window->current_document;
  if (d->count() == 0) return;
  Rect client = window_client_rect(window->view_hwnd);
  int32_t width = client.width() - layout_hooks.scroll_bar_width();
  int32_t changed = layout_document_in(d, width, client.height());
  layout_hooks.scroll_ranges(window);
  if (changed >= 0 && window->view_hwnd != NO_WINDOW) {
    Rect dirty = client;
    dirty.top = std::max(changed - window->scroll_y, 0);
    if (dirty.top < dirty.bottom) window_invalidate(window->view_hwnd, &dirty);
  }
}

void relayout_document(BrowserWindow* window) {
  if (!window || !window->current_document) return;
  window->current_document->last_valid_line = -1;
  layout_document(window);
}

int32_t layout_line_at(const Document* d, int32_t y) {
  int32_t lo = 0, hi = d->line_count;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (d->lines[size_t(mid)].bottom > y)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

int32_t layout_line_of(const Document* d, int32_t element) {
  for (int32_t l = 0; l < d->line_count; ++l) {
    const LineRecord& line = d->lines[size_t(l)];
    for (int32_t i = line.first; valid(d, i); i = E(d, i).next) {
      if (i == element) return l;
      if (i == line.last) break;
    }
  }
  return -1;
}

int find_resized_image(Document* d) {
  if (!d) return 0;
  for (int32_t l = 0; l < d->line_count; ++l) {
    const LineRecord& line = d->lines[size_t(l)];
    for (int32_t i = line.first; valid(d, i); i = E(d, i).next) {
      const Element& e = E(d, i);
      if (is_image(e.kind) && !is_docked(e) && e.data.image.image &&
          layout_hooks.image_complete(e.data.image.image)) {
        int32_t pw = 0, ph = 0;
        if (layout_hooks.image_size(e.data.image.image, &pw, &ph) && !element_box_fits_picture(e, pw, ph)) {
          // Everything from this line on is laid out again, so every table
          // from here down is measured afresh: the picture may be in one,
          // and later tables may hold pictures that changed too.
          for (int32_t j = line.first; valid(d, j); j = E(d, j).next) {
            const Element& t = E(d, j);
            if (t.kind == EK_TABLE_START && size_t(t.data.table_start.table) < d->tables.size())
              d->tables[size_t(t.data.table_start.table)].pass_state = TABLE_PASS_NEW;
          }
          d->last_valid_line = l - 1;
          return 1;
        }
      }
      if (i == line.last) break;
    }
  }
  return 0;
}

