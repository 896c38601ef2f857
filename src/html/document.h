#pragma once
// The element model of a page: a Document is a growable array of Elements
// linked by index into one chain, with all of its text in a TextPool. The
// builder appends to it, layout fills in the geometry, drawing and forms
// read it. Nothing here knows about the toolkit.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/prefs.h"
#include "load/atom.h"
#include "platform/memory.h"
#include "platform/window.h"

struct BrowserWindow;
struct ImageEntry;
struct MapRecord;
struct FormControl;
struct LayoutState;
struct FontEntry;
struct DrawContext;

// Element kinds.
constexpr uint8_t EK_NONE = 0;
constexpr uint8_t EK_TEXT = 1;
constexpr uint8_t EK_IMAGE = 2;
constexpr uint8_t EK_SPACE = 3;
constexpr uint8_t EK_RULE = 4;
constexpr uint8_t EK_BREAK = 5;
constexpr uint8_t EK_LIST_START = 6;
constexpr uint8_t EK_LIST_END = 7;
constexpr uint8_t EK_INPUT_TEXT = 9;
constexpr uint8_t EK_INPUT_PASSWORD = 10;
constexpr uint8_t EK_CHECKBOX = 11;
constexpr uint8_t EK_RADIO = 12;
constexpr uint8_t EK_SUBMIT = 13;
constexpr uint8_t EK_RESET = 14;
constexpr uint8_t EK_SELECT_DROPDOWN = 15;
constexpr uint8_t EK_SELECT_LIST = 16;
constexpr uint8_t EK_TEXTAREA = 17;
constexpr uint8_t EK_INDENT = 18;
constexpr uint8_t EK_OUTDENT = 19;
constexpr uint8_t EK_FORM_START = 20;
constexpr uint8_t EK_FORM_END = 21;
constexpr uint8_t EK_SELECT_MULTIPLE = 22;
constexpr uint8_t EK_HIDDEN = 23;
constexpr uint8_t EK_TAB = 24;
constexpr uint8_t EK_ITEM_START = 25;
constexpr uint8_t EK_ITEM_END = 26;
constexpr uint8_t EK_INPUT_IMAGE = 27;
constexpr uint8_t EK_CENTER_ON = 29;
constexpr uint8_t EK_CENTER_OFF = 30;
constexpr uint8_t EK_CLEAR_LEFT = 31;
constexpr uint8_t EK_CLEAR_RIGHT = 32;
constexpr uint8_t EK_CLEAR_ALL = 33;
constexpr uint8_t EK_TABLE_START = 34;
constexpr uint8_t EK_TABLE_END = 35;
constexpr uint8_t EK_CELL_START = 36;
constexpr uint8_t EK_CELL_END = 37;
constexpr uint8_t EK_TABLE_DONE = 38;
constexpr uint8_t EK_RIGHT_ON = 39;
constexpr uint8_t EK_RIGHT_OFF = 40;
constexpr uint8_t EK_END = 255;

// Element flags.
constexpr uint32_t EF_LINK = 2;
constexpr uint32_t EF_NAMED = 4;
constexpr uint32_t EF_ISMAP = 8;
constexpr uint32_t EF_USEMAP = 0x10;
constexpr uint32_t EF_HIGHLIGHT = 0x20;
constexpr uint32_t EF_COLOUR = 0x40;
constexpr uint32_t EF_WIDTH_PERCENT = 0x100;
constexpr uint32_t EF_WIDTH_PIXELS = 0x200;
constexpr uint32_t EF_NOSHADE = 0x400;
constexpr uint32_t EF_CONTINUED = 0x800;
constexpr uint32_t EF_RAISED = 0x1000;   // text run in SUP: smaller, above the baseline
constexpr uint32_t EF_LOWERED = 0x2000;  // text run in SUB: smaller, below it

// Character attributes (font flags).
constexpr uint8_t FF_BOLD = 1;
constexpr uint8_t FF_ITALIC = 2;
constexpr uint8_t FF_UNDERLINE = 4;
constexpr uint8_t FF_MONOSPACE = 8;
constexpr uint8_t FF_STRIKE = 0x10;
constexpr uint8_t FF_HEADER = 0x20;

// Values of Element::align (images, rules, cells, controls).
constexpr uint8_t ALIGN_NONE = 0;
constexpr uint8_t ALIGN_TOP = 1;
constexpr uint8_t ALIGN_MIDDLE = 2;
constexpr uint8_t ALIGN_BOTTOM = 3;
constexpr uint8_t ALIGN_LEFT = 4;
constexpr uint8_t ALIGN_RIGHT = 5;
constexpr uint8_t ALIGN_DOCK_LEFT = 6;
constexpr uint8_t ALIGN_DOCK_TOP = 7;
constexpr uint8_t ALIGN_DOCK_RIGHT = 8;
constexpr uint8_t ALIGN_DOCK_BOTTOM = 9;
constexpr uint8_t ALIGN_CENTRE = 11;
constexpr uint8_t ALIGN_UNSET = 255;  // a row without its own alignment

// Element::method of a form start.
constexpr uint8_t FORM_METHOD_GET = 1;
constexpr uint8_t FORM_METHOD_POST = 2;

// Document::flags.
constexpr uint32_t DOC_BGCOLOR_GIVEN = 1;
constexpr uint32_t DOC_LINK_GIVEN = 4;
constexpr uint32_t DOC_TEXT_GIVEN = 0x10;
constexpr uint32_t DOC_TABLE_COLOURS = 0x100;  // some table, row or cell has a BGCOLOR


// Paragraph styles.
constexpr int STYLE_NORMAL = 0;
constexpr int STYLE_H1 = 1;  // H1 to H6 are 1 to 6
constexpr int STYLE_H7 = 7;
constexpr int STYLE_LISTING = 8;
constexpr int STYLE_XMP = 9;
constexpr int STYLE_PLAINTEXT = 10;
constexpr int STYLE_PRE = 11;
constexpr int STYLE_ADDRESS = 12;
constexpr int STYLE_BLOCKQUOTE = 13;
constexpr int STYLE_COUNT = 14;

// Font size indices: 1-7 come from FONT, 3 is normal text, 8-13 the headings.
constexpr uint8_t FONT_SIZE_NORMAL = 3;

constexpr int32_t NO_ELEMENT = -1;
constexpr int32_t FIRST_CONTROL_ID = 8192;

struct ElementBox {
  int32_t left, top, right, bottom;
};

// Kind data, one member per kind that has any.
struct TextRunData {
  Colour colour;  // with EF_COLOUR
  uint8_t size;   // font size index
  uint8_t font_flags;
  int16_t font;  // font cache index, -1 until first needed
};
struct ImageData {
  int16_t hspace, vspace;
  int16_t width, height;  // the page's WIDTH and HEIGHT, 0 when not given
  ImageEntry* image;
  MapRecord* map;  // counted reference (EF_USEMAP)
};
struct RuleData {
  int16_t width;  // EF_WIDTH_PERCENT or EF_WIDTH_PIXELS; 0 is full width
  int16_t size;   // thickness
};
struct TableStartData {
  int32_t table;    // index into Document::tables
  int32_t end;      // the EK_TABLE_END element
  int32_t caption;  // the caption's cell start element, 0 none
};
struct TableEndData {
  int32_t start;
};
struct CellData {
  int32_t end;    // the EK_CELL_END element
  int32_t table;  // the EK_TABLE_START element
  int16_t first_column, end_column, first_row, end_row;  // end = last + 1
  uint8_t halign;  // ALIGN_LEFT, ALIGN_RIGHT, ALIGN_CENTRE
  uint8_t valign;  // ALIGN_TOP, ALIGN_MIDDLE, ALIGN_BOTTOM, ALIGN_UNSET for a caption
  uint8_t saved_font_flags;
  uint8_t spare;
  int32_t measured_height;  // kept by layout between its passes
};

// One item of a page. The record is plain data: the builder zeroes new
// elements and the array may move when it grows, so keep indices, never
// pointers, across appends.
struct Element {
  ElementBox box;    // document coordinates, set by layout
  int32_t baseline;  // set by layout
  uint8_t kind;
  uint8_t style;   // paragraph style in force when made
  uint8_t count;   // EK_SPACE: blank lines
  uint8_t border;  // image border; table start and cells: 1 when drawn
  int32_t text;    // pool offset: run text, image ALT, control VALUE (-1 none)
  int32_t href;    // pool offset: link target; form start ACTION (-1 none)
  uint16_t text_length;
  uint16_t href_length;
  int32_t name;  // pool offset: anchor NAME (EF_NAMED) or control NAME (-1 none)
  uint32_t flags;
  uint16_t name_length;
  uint8_t method;  // form start
  uint8_t align;
  FormControl* control;  // owned; released through html_hooks.control_free
  int32_t next, prev;    // the chain, -1 at its ends
  int32_t level;         // list nesting, set by layout
  union {
    TextRunData run;
    ImageData image;
    RuleData rule;
    TableStartData table_start;
    TableEndData table_end;
    CellData cell;
  } data;
};

// A growable array of plain data (a page's elements, its text) that
// grows by remapping its pages rather than copying them: a page that
// streams in without a known length grows as cheaply as one whose size
// was reserved at the start. Only pages that are touched take memory.
template <typename T>
class BlockArray {
 public:
  BlockArray() = default;
  BlockArray(const BlockArray&) = delete;
  BlockArray& operator=(const BlockArray&) = delete;
  ~BlockArray() { memory_block_free(data_, capacity_ * sizeof(T)); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  // Room for n items; throws std::bad_alloc (the array kept) without.
  void reserve(size_t n) { resize_block(n > capacity_ ? n : capacity_); }
  // Gives back the room above n (never below the size).
  void shrink_to(size_t n) { resize_block(n > size_ ? n : size_); }
  void shrink_to_fit() { shrink_to(size_); }
  // A zeroed item at the end.
  T& emplace_back() {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 16);
    data_[size_] = T{};
    return data_[size_++];
  }
  void push_back(const T& e) { emplace_back() = e; }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  // A new size within the capacity (reserve first); items it adds hold
  // what was there before, so they are to be written.
  void resize_within(size_t n) { size_ = n < capacity_ ? n : capacity_; }
  // Appends n items, growing to just what they need.
  void append(const T* items, size_t n) {
    if (n == 0) return;
    reserve(size_ + n);
    std::memcpy(data_ + size_, items, n * sizeof(T));
    size_ += n;
  }

 private:
  void resize_block(size_t n);
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

using ElementArray = BlockArray<Element>;

// Text fields of Elements are 16-bit lengths; longer texts are cut or split.
constexpr size_t ELEMENT_TEXT_MAX = 65535;

// All text of one Document. Offsets stay valid for the Document's life.
struct TextPool {
  static constexpr size_t INITIAL_CAPACITY = 8192;
  BlockArray<char> data;
  std::string name;  // 32 characters, empty

  TextPool() { data.reserve(INITIAL_CAPACITY); }
  int32_t used() const { return int32_t(data.size()); }
  int32_t length() const { return used(); }
  // Appends and returns the number of bytes appended; the new text starts
  // at used() as it was before the call.
  int32_t append(const char* bytes, size_t length);
  int32_t append(std::string_view text) { return append(text.data(), text.size()); }
  // Grows the capacity (by half, or to the next multiple of 8192 above the
  // need) so that `length` more bytes fit; false when they never can.
  bool make_room(size_t length);
  // Copies out a range, cut to the pool.
  std::string copy_out(int32_t offset, int32_t length) const;
  std::string_view view(int32_t offset, int32_t length) const;
  // True when the byte at offset is a blank (space, tab, line end).
  bool is_blank(int32_t offset) const;
  // strncmp-like comparison of text with a range: 0 when equal.
  int compare(std::string_view text, int32_t offset, int32_t length) const;
  // Width in pixels of a range drawn in a font of the font cache.
  int32_t width(int32_t offset, int32_t length, int16_t font) const;
  // Draws a range at (x, y) in the context's font and colours, cut to
  // `clip` when one is given.
  void draw(DrawContext* dc, int32_t offset, int32_t length, int x, int y, const Rect* clip) const;
  // Bytes the pool holds in memory (its capacity).
  size_t memory() const { return data.capacity(); }
};

struct ParagraphStyle {
  int32_t wrap;      // lines may break
  int32_t collapse;  // white space collapses; 0 is preformatted
  int32_t space_before, space_after;  // blank lines
  int32_t indent;                     // indent steps
  uint8_t size;                       // font size index
  uint8_t font_flags;
};

// The one screen style sheet; all numbers are pixels.
struct StyleSheet {
  int32_t margin = 10;
  int32_t bottom_margin = 20;
  int32_t unnamed_1 = 4;
  int32_t control_gap = 4;
  int32_t line_unit = 12;
  int32_t indent_step = 20;
  int32_t unnamed_2 = 30;
  int32_t unnamed_3 = 2;
  int32_t dpi = 72;
  int32_t tab_width = 20;  // "12345678" in the default monospace font
  ParagraphStyle styles[STYLE_COUNT];
};

// The shared sheet. tab_width is measured the first time fonts can be made.
StyleSheet* style_sheet();

struct LineRecord {
  int32_t first, last, top, bottom;
};

// What a page asks of one cell beyond its place in the grid.
struct CellStyle {
  Colour background = NO_COLOUR;  // its own BGCOLOR, else its row's, else the table's
  int32_t width = 0;              // WIDTH in pixels, or in percent of the table with width_percent
  bool width_percent = false;
  int32_t height = 0;             // HEIGHT in pixels
};

// Table grid built by the builder and sized by layout.
struct TableRecord {
  std::vector<int32_t> column_x;  // left edge of each column and one more
  std::vector<int32_t> row_y;     // top of each row and one more
  std::vector<int32_t> min_widths, max_widths;
  std::vector<int32_t> row_heights;
  int32_t column_count = 0, row_count = 0;
  int32_t reserved = 0;
  int32_t origin_x = 0, origin_y = 0;
  int32_t pass_state = 0;
  // Rows still covered by a ROWSPAN in each column; a first entry of
  // SPAN_TOP_CAPTION marks a top caption.
  std::vector<int32_t> spans;
  int32_t current_column = 0;
  int32_t current_row = -1;
  int32_t row_state = 0;  // TABLE_ROW_NONE, TABLE_ROW_CLOSED, TABLE_ROW_OPEN
  uint8_t row_halign = ALIGN_UNSET, row_valign = ALIGN_UNSET;
  uint8_t frame = 0;  // TABLE_FRAME_*
  uint8_t last_pass_a = 0, last_pass_b = 0;
  // Builder bookkeeping: the caption cell start (0 none), whether it goes
  // below the rows, the table start element and every cell start of this
  // table (not of tables inside it).
  int32_t caption = 0;
  bool bottom_caption = false;
  int32_t start = 0;
  std::vector<int32_t> cells;
  // What the page asks of the table (NO_COLOUR or -1: not given, so the
  // grid keeps its plain spacing), and of each cell, beside `cells`.
  Colour background = NO_COLOUR;
  Colour row_background = NO_COLOUR;  // of the row being built
  int32_t padding = -1, spacing = -1;
  int32_t width = 0;  // pixels, or percent of the room with width_percent
  bool width_percent = false;
  std::vector<CellStyle> cell_styles;
  // Percent widths of single-column cells, per column (layout).
  std::vector<int32_t> column_percent;
};
// Page-given sizes of tables, cells and pictures are cut to this (pixels),
// paddings and spacings to TABLE_GAP_MAX.
constexpr int32_t PAGE_SIZE_MAX = 16384;
constexpr int32_t TABLE_GAP_MAX = 256;
// Largest grid the builder makes: cells beyond it are folded into the last
// column or row, so a hostile COLSPAN or ROWSPAN cannot size an allocation.
constexpr int32_t TABLE_MAX_COLUMNS = 1000;
constexpr int32_t TABLE_MAX_ROWS = 32000;
constexpr int32_t SPAN_TOP_CAPTION = -1;
constexpr int32_t TABLE_ROW_NONE = 0;
constexpr int32_t TABLE_ROW_CLOSED = 1;
constexpr int32_t TABLE_ROW_OPEN = 2;
constexpr uint8_t TABLE_FRAME_DEFAULT = 0;
constexpr uint8_t TABLE_FRAME_ALL = 1;
constexpr uint8_t TABLE_FRAME_NONE = 2;
constexpr uint8_t TABLE_FRAME_FRAME = 3;
// A cell's end_column before the table end fills in the caption's width.
constexpr int16_t COLUMNS_ALL = 0x7fff;

struct Document {
  static constexpr size_t INITIAL_ELEMENTS = 1024;

  std::string url;
  std::string title;  // empty when the page has none
  TextPool pool;
  int32_t max_scroll_x = 0, max_scroll_y = 0;
  int32_t scroll_scale = 1;
  int32_t width = 0, height = 0;
  int32_t last = NO_ELEMENT;  // last element appended
  ElementArray elements;
  std::vector<int32_t> table_stack;  // open table and cell starts, innermost last
  std::vector<TableRecord> tables;
  int32_t waiting_for_table = 0;
  std::vector<LineRecord> lines;  // size() is the line capacity
  int32_t scroll_element = 0;
  int32_t line_count = 0;
  int32_t last_valid_line = -1;
  LayoutState* layout_state = nullptr;  // released through html_hooks.layout_state_free
  int32_t in_use = 0;
  Rect layout_rect;
  int32_t next_control_id = FIRST_CONTROL_ID;
  int32_t saved_scroll_x = 0, saved_scroll_y = 0;
  StyleSheet* sheet = nullptr;
  int32_t complete = 0;
  Colour link_colour = 0, text_colour = 0;
  uint32_t flags = 0;  // DOC_*_GIVEN
  Colour background_colour = 0;
  ImageEntry* background = nullptr;  // counted reference
  Atom charset = NO_ATOM;
  // The character set the page's bytes were read in (its text is UTF-8);
  // forms are sent in it. Empty until the parser has decided.
  std::string encoding;
  uint8_t base_size = 9;
  int32_t screen_dpi = 96;
  std::vector<int32_t> floats;  // left and right floating images
  // Elements that own a FormControl, in element order: what places, shows
  // and finds the controls walks, so a page of text pays nothing for them.
  std::vector<int32_t> controls;

  // An empty page at `url` with colours, base size and character set from
  // the preferences.
  explicit Document(std::string_view url = {});
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int32_t count() const { return int32_t(elements.size()); }
  int32_t capacity() const { return int32_t(elements.capacity()); }
  // Appends a zeroed element (text, href and name -1, unlinked) and returns
  // its index, or NO_ELEMENT when the array cannot grow.
  int32_t new_element();
  // Sizes the element array and pool for a page of about `bytes` bytes, so
  // a page whose length is known is not copied while it grows.
  void reserve_for_input(size_t bytes);
  // Gives back a growth reserve of more than a quarter once the page is
  // complete.
  void trim_reserve();
  // Removes an element from the chain; it stays unused in the array.
  void unlink(int32_t index);
  // First element of the chain (NO_ELEMENT when empty).
  int32_t first() const;
  // Bytes held by the element array, pool and tables (for the memory goal).
  size_t memory() const;
};

// Font size in points for the builder's base size (Display_Text_Size).
uint8_t base_size_for_text_size(int display_text_size);

// Index of the first EF_NAMED element whose name is exactly `name`, or -1.
int32_t find_named_element(const Document* document, std::string_view name);

// The size an image element shows its picture at, given the picture's own
// size (0 when not known yet): the page's WIDTH and HEIGHT, or one of them
// with the other keeping the picture's aspect, else the picture's own.
// Each side is cut to PAGE_SIZE_MAX. False when neither is known.
bool element_picture_size(const Element& element, int32_t picture_width, int32_t picture_height, int32_t* width,
                          int32_t* height);
// Whether an image element's box, less its border, has that size: only
// then is the picture drawn into it.
bool element_box_fits_picture(const Element& element, int32_t picture_width, int32_t picture_height);

// The record of a table start element, or null.
const TableRecord* table_record(const Document* document, int32_t table_start);
// The page's wishes for a cell start element (a plain style when it has none).
const CellStyle& cell_style(const Document* document, int32_t cell);
// The colour of the innermost coloured table cell around an element (what
// lies behind it there), or NO_COLOUR.
Colour table_colour_behind(const Document* document, int32_t element);

// What the window lists call a document window, at most 48 characters
// (a shared buffer, valid until the next call).
const char* display_title(BrowserWindow* window);
// An address shortened to at most 48 characters (a shared buffer).
const char* short_address(const char* address);

// Calls into parts that are built on top of the document model. Each starts
// as a harmless default; the owning part sets its own when it starts.
struct Request;
struct HtmlHooks {
  // Layout: lay out the window's current Document from its last valid line.
  void (*layout_document)(BrowserWindow* window);
  // Layout: scroll so the element is at the top; false when not possible yet.
  bool (*scroll_to_element)(BrowserWindow* window, int32_t element);
  // Global history: the page at url got its title (default: the load
  // path's global-history hook).
  void (*history_set_title)(const char* url, const char* title);
  // Inline images: an ImageEntry for src (width and height 0 when not
  // given), later drawn into `element` of `document` (-1 none).
  ImageEntry* (*image_request)(const char* src, int32_t width, int32_t height, Document* document,
                               int32_t element);
  void (*image_release)(ImageEntry* image);
  // Image maps: a counted reference to the map at an address, and its release.
  MapRecord* (*map_reference)(const char* address);
  void (*map_release)(MapRecord* map);
  // Form controls: free one element's control (and its window).
  void (*control_free)(FormControl* control);
  // Layout state kept between incremental layouts.
  void (*layout_state_free)(LayoutState* state);
  // Resolves a link against a base address (default: resolve_link).
  std::string (*resolve_url)(const char* base, const char* relative);
  // The Document a Request's page is built into, entered in the window's
  // document cache and made current; null when memory is short (default:
  // none, nothing is built).
  Document* (*create_document)(BrowserWindow* window, Request* request);
};
extern HtmlHooks html_hooks;

// The default of resolve_url.
std::string html_default_resolve(const char* base, const char* relative);
