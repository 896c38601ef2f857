#pragma once
// The layout engine: gives every Element of a Document its box and baseline
// and cuts the element chain into lines for the width of a view.
//
// What layout leaves behind, for drawing, hit testing and scrolling:
// - Document::lines[0 .. line_count-1] (the vector is bigger; its size is
//   the capacity) hold the lines in order, top to bottom. A line runs along
//   the chain from `first` to `last` (both inclusive, follow Element::next)
//   and covers the document rows `top` (inclusive) to `bottom` (exclusive);
//   the next line's top is this line's bottom. A table is one line: its
//   line runs from the EK_TABLE_START to the EK_TABLE_END element and holds
//   every element of its cells.
// - Document::last_valid_line: lines up to it are final. Lines after it
//   may exist while the page arrives but are laid out again by the next run.
// - Element::box is in document coordinates (origin at the top-left of the
//   page, no scroll offset), left/top inclusive, right/bottom exclusive:
//   * EK_TEXT: the run's text is drawn with its top-left at (left, top);
//     `baseline` is the y of its baseline. A run split by wrapping becomes
//     two elements, the second flagged EF_CONTINUED.
//   * EK_IMAGE, EK_INPUT_IMAGE: the whole image with its border (the
//     picture is the box inset by `border` on each side). Floating images
//     (align 4, 5) are also listed in Document::floats and may lie below the
//     line that holds them. Docked images (align 6-9) get no box.
//   * EK_RULE: the full box of the rule's line; the bar is centred in it.
//   * EK_TABLE_START, EK_TABLE_END: the table from its first column edge and
//     first row edge to its last column edge and last row edge, caption
//     row included; TableRecord::column_x and row_y hold the edges in
//     document coordinates.
//   * EK_CELL_START, EK_CELL_END: the cell's outline (its column edges and
//     row edges).
//   * Form controls: where the control's child window goes; `align` is set
//     to ALIGN_MIDDLE or ALIGN_BOTTOM.
//   * Other kinds keep whatever box they had; do not draw them.
// - Document::width and height: the largest right and bottom of any element.
// - Element::level: the list level of list, item and indent elements.
#include <cstdint>
#include <string>
#include <vector>

#include "html/document.h"

struct BrowserWindow;
struct ImageEntry;
struct FormControl;
struct LayoutStore;

// LayoutState::mode.
constexpr uint32_t LAYOUT_REAL = 0;       // place for real
constexpr uint32_t LAYOUT_WIDEST = 1;     // measure the widest width: no wrapping
constexpr uint32_t LAYOUT_NARROWEST = 2;  // measure the narrowest width: every blank breaks
constexpr uint32_t LAYOUT_HEIGHTS = 3;    // measure heights in a given width

// LayoutState::clear.
constexpr int32_t CLEAR_NONE = 0;
constexpr int32_t CLEAR_LEFT = 1;
constexpr int32_t CLEAR_RIGHT = 2;
constexpr int32_t CLEAR_BOTH = 3;

// TableRecord::pass_state.
constexpr int32_t TABLE_PASS_NEW = 0;
constexpr int32_t TABLE_PASS_WIDEST = 1;
constexpr int32_t TABLE_PASS_HEIGHTS = 2;
constexpr int32_t TABLE_PASS_PLACE = 3;
constexpr int32_t TABLE_PASS_DONE = 4;
constexpr int32_t TABLE_PASS_PLACED = 5;  // placed and still valid where it stands
constexpr int32_t TABLE_PASS_NARROWEST = 6;

constexpr int32_t LAYOUT_FLOAT_MAX = 16;  // floats per side that move the margin
// Tables nested deeper than this take no room (layout recurses per level).
constexpr int32_t LAYOUT_TABLE_DEPTH_MAX = 100;
constexpr int32_t PREVIOUS_SPACE_START = 100000;
constexpr int32_t MEASURE_WIDEST_BOX = 32767;
// Largest width or height an image takes in layout, whatever the page asks.
constexpr int32_t IMAGE_LAYOUT_MAX = 16384;
constexpr int32_t CELL_INSET = 2;            // content of a cell starts this far in
constexpr int32_t LINE_CAPACITY_START = 20;  // Document::lines at first use
// Width taken off the view for its vertical scroll bar when the window code
// does not say otherwise (layout_hooks.scroll_bar_width).
constexpr int32_t DEFAULT_SCROLL_BAR_WIDTH = 16;

// One entry of a float stack: the margin before and after the float and
// the float's bottom; `side` is ALIGN_LEFT or ALIGN_RIGHT.
struct LayoutFloat {
  int32_t saved_edge;
  int32_t new_edge;
  int32_t bottom;
  int32_t side;
};

// Kept with its Document between incremental runs; a local one measures
// each table cell. Text is measured with the fonts of the font cache, so
// there is no device context to keep.
struct LayoutState {
  int32_t last_line = -1;  // last_valid_line when this state was saved
  int32_t first = NO_ELEMENT, last = NO_ELEMENT;  // the line being made
  int32_t before_last = NO_ELEMENT;
  int32_t left = 0;  // left edge available to lines (moved by left floats)
  int32_t top = 0;   // top of the line being made
  int32_t right = 0; // right edge available (moved by right floats)
  int32_t bottom = 0;
  int32_t baseline = -1;
  // Ascent and descent of the paragraph's own font where the line's text
  // is in another (0: none): the line is at least that tall around its
  // baseline.
  int32_t strut_ascent = 0, strut_descent = 0;
  int32_t extra_space = 0;  // blank space added below the line by EK_SPACE
  int32_t previous_space = PREVIOUS_SPACE_START;  // blank space already above
  int32_t level = 0;        // list and indent level
  int32_t centering = 0, right_aligning = 0;
  int32_t float_count = 0;  // floats met on this line
  int32_t left_float_count = 0;
  LayoutFloat left_floats[LAYOUT_FLOAT_MAX];
  int32_t right_float_count = 0;
  LayoutFloat right_floats[LAYOUT_FLOAT_MAX];
  int32_t clear = CLEAR_NONE;
  uint32_t mode = LAYOUT_REAL;
  uint8_t pass = 0;  // number of the layout run
  // The cell end that closes the content being measured (NO_ELEMENT for
  // the document), and the largest right and bottom placed so far.
  int32_t stop = NO_ELEMENT;
  int32_t max_right = 0, max_bottom = 0;
  // What the Document's state keeps across runs (the state before each
  // line, so a later run can resume after any valid line; widths of long
  // runs; array slots of joined run parts). Owned by the Document's state,
  // shared by its copies, none for cells.
  LayoutStore* store = nullptr;
};

struct CellSize {
  int32_t width;
  int32_t height;
};

// Lays out the window's current Document for its view from last_valid_line
// on, then recomputes the scroll ranges and invalidates what changed.
// Nothing happens for a window without a view.
void layout_document(BrowserWindow* window);
// Lays the whole Document out again (last_valid_line -1).
void relayout_document(BrowserWindow* window);
// The same without a window, for a view of `view_width` pixels with the
// scroll bar already taken off (tools, tests, benchmarks). Returns the y in
// document coordinates from which the page looks different (-1 when
// nothing changed).
int32_t layout_document_in(Document* document, int32_t view_width, int32_t view_height);

// 1 when some fully decoded image's size (plus its border) differs from its
// box; last_valid_line then points to the line before that image's line
// and tables on that line will be measured again. Else 0.
int find_resized_image(Document* document);

// Lays out one line from state->first, starting at x0; returns 1 when the
// line needs vertical alignment. state->last is its last element.
int layout_line(Document* document, LayoutState* state, int32_t x0);

// Lays out the content of a cell (between its start and end elements) in
// `box` with a fresh state in `mode`; the content's width and height, each
// with the cell's inset on both sides.
CellSize measure_cell(Document* document, const ElementBox& box, int32_t cell, uint32_t mode, uint8_t pass);

// Splits a text run at `offset` bytes: a copy holding the rest, flagged
// EF_CONTINUED, is linked right after it. Returns the copy's index, or
// NO_ELEMENT when the array cannot grow.
int32_t split_run(Document* document, int32_t element, int32_t offset);

// Index of the first line whose bottom is below y (the line that shows
// document row y), or line_count when there is none.
int32_t layout_line_at(const Document* document, int32_t y);
// Index of the line that holds an element, or -1.
int32_t layout_line_of(const Document* document, int32_t element);

// Calls into parts built on top of layout, with harmless defaults until
// those parts set their own.
struct LayoutHooks {
  // Image cache: the size to lay an image out with (decoded, or asked for
  // by WIDTH and HEIGHT); false when not known yet.
  bool (*image_size)(const ImageEntry* image, int32_t* width, int32_t* height);
  // Image cache: the picture is fully decoded.
  bool (*image_complete)(const ImageEntry* image);
  // Forms: the size of a control's child window.
  void (*control_size)(const FormControl* control, int32_t* width, int32_t* height);
  // The document window: recompute the scroll ranges after a layout.
  void (*scroll_ranges)(BrowserWindow* window);
  // The document window: width of the view's vertical scroll bar.
  int32_t (*scroll_bar_width)();
};
extern LayoutHooks layout_hooks;

// Frees the state an incremental layout keeps in a Document.
void layout_state_release(LayoutState* state);
