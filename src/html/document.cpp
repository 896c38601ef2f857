/*
 * Stores a page as an array of elements chained by index, with their text in one growing pool, and
 * answers lookups on it. new_element and TextPool::append report lack of memory through NO_ELEMENT
 * or 0 instead of throwing. Images, maps, controls and layout state belong to other modules and
 * are reached through html_hooks, whose defaults do little or nothing. The lookups for cells and
 * colours depend on each table's cells being sorted by element index, and the two title functions
 * return shared buffers.
 */
#include "html/document.h"

#include "core/strings.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <new>
#include <type_traits>

#include "html/font_cache.h"
#include "load/load_hooks.h"
#include "core/url.h"
#include "platform/draw.h"
#include "platform/font.h"
#include "platform/memory.h"
#include "resources/strings.h"
#include "core/browser_window.h"

namespace {

void no_layout(BrowserWindow*) {}
bool no_scroll(BrowserWindow*, int32_t) { return false; }
void history_title(const char* url, const char* title) {
  load_hooks.global_history_add(url ? url : "", title ? title : "", time(nullptr));
}
ImageEntry* no_image(const char*, int32_t, int32_t, Document*, int32_t) { return nullptr; }
void no_image_release(ImageEntry*) {}
MapRecord* no_map(const char*) { return nullptr; }
void no_map_release(MapRecord*) {}
void no_control_free(FormControl*) {}
void no_layout_state_free(LayoutState*) {}

constexpr size_t SHORT_ADDRESS_MAX = 48;
constexpr size_t TITLE_SHOWN_MAX = 48;
// 45 characters and the three dots make up the 48 that are shown.
constexpr size_t TITLE_CUT = 45;

// 48 characters of up to four UTF-8 bytes each.
constexpr size_t SHARED_BYTES = 4 * SHORT_ADDRESS_MAX + 1;
// Each buffer is overwritten by the next call that uses it, so callers must copy what they want to
// keep. They are separate because display_title copies from the result of short_address.
char shared_title[SHARED_BYTES];
char shared_address[SHARED_BYTES];

void put_shared(char* buffer, std::string_view text) {
  // Cuts by characters, not bytes, and leaves room for the closing zero.
  size_t n = std::min(utf8_prefix_bytes(text, SHORT_ADDRESS_MAX), SHARED_BYTES - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

Document* no_document(BrowserWindow*, Request*) { return nullptr; }

}  // namespace

HtmlHooks html_hooks = {no_layout,        no_scroll,     history_title, no_image,
                        no_image_release, no_map,        no_map_release,   no_control_free,
                        no_layout_state_free, html_default_resolve, no_document};

bool TextPool::make_room(size_t length) {
  // Offsets are 32-bit: a pool never grows past what they can address.
  if (data.size() + length > size_t(INT32_MAX)) return false;
  // Grows by half to keep repeated small appends cheap: a full block of 1000 bytes goes to 1500.
  // If that much cannot be had, a smaller step just past the need is tried.
  if (data.size() + length > data.capacity()) {
    size_t need = data.size() + length;
    size_t want = data.capacity() + data.capacity() / 2;
    try {
      data.reserve(want > need ? want : need);
    } catch (const std::bad_alloc&) {
      try {
        data.reserve((need + INITIAL_CAPACITY) / INITIAL_CAPACITY * INITIAL_CAPACITY);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
  }
  return true;
}

// Stores everything or nothing. A result of 0 means nothing was added, which run_append uses to
// keep its length right.
int32_t TextPool::append(const char* bytes, size_t length) {
  if (!bytes || length == 0 || !make_room(length)) return 0;
  data.append(bytes, length);
  return int32_t(length);
}

// A bad offset gives an empty view and a length that runs past the end is cut. An append may move
// the bytes, so do not hold a view across one.
std::string_view TextPool::view(int32_t offset, int32_t length) const {
  if (offset < 0 || length <= 0 || size_t(offset) >= data.size()) return {};
  size_t n = std::min(size_t(length), data.size() - size_t(offset));
  return std::string_view(data.data() + offset, n);
}

std::string TextPool::copy_out(int32_t offset, int32_t length) const { return std::string(view(offset, length)); }

// Looks at one byte only; trimmable checks that the run is one byte long.
bool TextPool::is_blank(int32_t offset) const {
  if (offset < 0 || size_t(offset) >= data.size()) return false;
  unsigned char c = static_cast<unsigned char>(data[size_t(offset)]);
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The sign is that of the pooled range against text: -1 when the range sorts first.
int TextPool::compare(std::string_view text, int32_t offset, int32_t length) const {
  std::string_view range = view(offset, length);
  return range.compare(text) == 0 ? 0 : (range < text ? -1 : 1);
}

int32_t TextPool::width(int32_t offset, int32_t length, int16_t font) const {
  const FontEntry* entry = font_cache_entry(font);
  std::string_view range = view(offset, length);
  if (!entry || range.empty()) return 0;
  return font_text_width(entry->font, range.data(), range.size());
}

void TextPool::draw(DrawContext* dc, int32_t offset, int32_t length, int x, int y, const Rect* clip) const {
  std::string_view range = view(offset, length);
  if (!dc || range.empty()) return;
  if (clip)
    draw_text_clipped(dc, x, y, *clip, range.data(), range.size());
  else
    draw_text(dc, x, y, range.data(), range.size());
}

// All documents share this one sheet, so a change to it shows in each of them.
StyleSheet* style_sheet() {
  static StyleSheet sheet = [] {
    StyleSheet s;
    s.styles[STYLE_NORMAL] = {1, 1, 0, 0, 0, FONT_SIZE_NORMAL, 0};
    // Headings 1 to 6 use their level as the style index and get sizes 8 to 13.
    for (int h = 1; h <= 6; ++h) s.styles[h] = {1, 1, 1, 1, 0, uint8_t(7 + h), FF_BOLD | FF_HEADER};
    s.styles[STYLE_H7] = {1, 1, 1, 1, 0, FONT_SIZE_NORMAL, 0};
    s.styles[STYLE_LISTING] = {0, 0, 0, 0, 0, FONT_SIZE_NORMAL, FF_MONOSPACE};
    s.styles[STYLE_XMP] = {1, 0, 0, 0, 0, FONT_SIZE_NORMAL, FF_MONOSPACE};
    s.styles[STYLE_PLAINTEXT] = {1, 0, 0, 0, 0, FONT_SIZE_NORMAL, FF_MONOSPACE};
    // A blank line before and after a code block, as around a paragraph:
    // two blocks in a row, or a block and the text about it, stay apart.
    s.styles[STYLE_PRE] = {0, 0, 1, 1, 0, FONT_SIZE_NORMAL, FF_MONOSPACE};
    s.styles[STYLE_ADDRESS] = {1, 1, 0, 0, 0, FONT_SIZE_NORMAL, 0};
    s.styles[STYLE_BLOCKQUOTE] = {1, 1, 0, 0, 1, FONT_SIZE_NORMAL, FF_ITALIC};
    return s;
  }();
  // Measured again once real fonts can be made, if the first time was
  // before the toolkit started.
  static bool measured = false;
  if (!measured) {
    // Stays false while no fonts can be made, so the next call measures again.
    measured = fonts_available();
    int16_t mono = font_default_monospace(base_size_for_text_size(prefs.display_text_size),
                                          intern_atom("iso-8859-1"), screen_vertical_dpi());
    const FontEntry* entry = font_cache_entry(mono);
    if (entry && entry->font) {
      // A tab is as wide as eight characters of the default monospace font; a width of 0 leaves
      // the earlier value.
      int32_t w = font_text_width(entry->font, "12345678", 8);
      if (w > 0) sheet.tab_width = w;
    }
  }
  return &sheet;
}

// Settings outside 0 to 4 get the same size as 2.
uint8_t base_size_for_text_size(int display_text_size) {
  switch (display_text_size) {
    case 0: return 6;
    case 1: return 8;
    case 2: return 9;
    case 3: return 14;
    case 4: return 18;
    default: return 9;
  }
}

// Takes the preferences as they are now; changing them later does not alter this document's
// copies.
Document::Document(std::string_view address) : url(address) {
  elements.reserve(INITIAL_ELEMENTS);
  link_colour = prefs.anchor_color;
  text_colour = prefs.text_color;
  background_colour = prefs.background_color;
  base_size = base_size_for_text_size(prefs.display_text_size);
  charset = intern_atom(prefs.default_charset.empty() ? std::string_view("iso-8859-1")
                                                      : std::string_view(prefs.default_charset));
  screen_dpi = screen_vertical_dpi();
  sheet = style_sheet();
}

template <typename T>
void BlockArray<T>::resize_block(size_t n) {
  // The block is resized as raw bytes, with no constructors run, so T must bear being copied that
  // way.
  static_assert(std::is_trivially_copyable_v<T>);
  if (n == capacity_) return;
  // Keeps n * sizeof(T) from wrapping round to a small size.
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void* block = memory_block_resize(data_, capacity_ * sizeof(T), n * sizeof(T));
  // Thrown before data_ and capacity_ are touched, so they still describe the old block.
  if (!block) throw std::bad_alloc();
  data_ = static_cast<T*>(block);
  capacity_ = n;
}
// The template's body is in this file, so a new element type needs its own line here.
template class BlockArray<Element>;
template class BlockArray<char>;

Document::~Document() {
  // Walks the array rather than the chain, so that what unlinked elements hold is released too.
  for (Element& e : elements) {
    if (e.control) html_hooks.control_free(e.control);
    // data.image has meaning for these kinds alone, so the kind is checked before it is read.
    if (e.kind == EK_IMAGE || e.kind == EK_INPUT_IMAGE) {
      if (e.data.image.image) html_hooks.image_release(e.data.image.image);
      if (e.data.image.map) html_hooks.map_release(e.data.image.map);
    }
  }
  if (background) html_hooks.image_release(background);
  if (layout_state) html_hooks.layout_state_free(layout_state);
}

// new_element relies on value-initialisation zeroing an Element.
static_assert(std::is_trivially_copyable_v<Element> && std::is_aggregate_v<Element>);

// Only makes the element and returns its index; linking it into the chain is left to the caller.
// References to other elements may be invalid afterwards.
int32_t Document::new_element() {
  if (elements.size() >= size_t(INT32_MAX / 2)) return NO_ELEMENT;
  if (elements.size() == elements.capacity()) {
    // Grows by half but by at least 100: 1000 becomes 1500, while 100 becomes 200. If that fails,
    // a step of 100 is tried.
    size_t want = elements.capacity() + elements.capacity() / 2;
    if (want < elements.size() + 100) want = elements.size() + 100;
    try {
      elements.reserve(want);
    } catch (const std::bad_alloc&) {
      try {
        elements.reserve(elements.size() + 100);
      } catch (const std::bad_alloc&) {
        return NO_ELEMENT;
      }
    }
  }
  // Value-initialised, so every field and the whole kind data are zero.
  Element& e = elements.emplace_back();
  // -1 marks "no text", since 0 is a valid pool offset.
  e.text = e.href = e.name = -1;
  e.next = e.prev = NO_ELEMENT;
  return int32_t(elements.size() - 1);
}

void Document::reserve_for_input(size_t bytes) {
  // Typical pages give an element for every 30 to 50 bytes and keep most
  // of their bytes as text; what is not needed is the growth reserve.
  constexpr size_t BYTES_PER_ELEMENT = 40;
  constexpr size_t LARGEST_GUESS = size_t(64) << 20;
  bytes = std::min(bytes, LARGEST_GUESS);
  // Only a guess: without the memory the page simply grows as it goes.
  try {
    // An input of 400,000 bytes reserves 10,000 elements and 360,000 bytes of text.
    if (bytes / BYTES_PER_ELEMENT > elements.capacity()) elements.reserve(bytes / BYTES_PER_ELEMENT);
    if (bytes * 9 / 10 > pool.data.capacity()) pool.data.reserve(bytes * 9 / 10);
  } catch (const std::bad_alloc&) {
  }
}

void Document::trim_reserve() {
  try {
    // Layout splits runs into new elements right after this: a quarter is
    // left free for them, so the array does not grow again at once.
    size_t keep = elements.size() + elements.size() / 4;
    // With 1000 elements in room for 2000, the spare 1000 exceeds 500 and the array shrinks to
    // 1250. The gap between the two limits keeps small reserves from being moved for little gain.
    if (elements.capacity() - elements.size() > elements.size() / 2 && elements.size() > INITIAL_ELEMENTS) {
      elements.shrink_to(keep);
    }
    if (pool.data.capacity() - pool.data.size() > pool.data.size() / 4 &&
        pool.data.size() > TextPool::INITIAL_CAPACITY)
      pool.data.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // Keeping the larger blocks is fine.
  }
}

// Takes the element out of the chain but not out of the array, so no index changes. A bad index is
// ignored.
void Document::unlink(int32_t index) {
  if (index < 0 || index >= count()) return;
  Element& e = elements[size_t(index)];
  if (e.prev != NO_ELEMENT) elements[size_t(e.prev)].next = e.next;
  if (e.next != NO_ELEMENT) elements[size_t(e.next)].prev = e.prev;
  if (last == index) last = e.prev;
  e.next = e.prev = NO_ELEMENT;
}

int32_t Document::first() const {
  // The chain starts at the first element still linked; unlinked ones have
  // no neighbours, and a lone first element has none either.
  for (int32_t i = 0; i < count(); ++i) {
    const Element& e = elements[size_t(i)];
    if (e.prev == NO_ELEMENT && (e.next != NO_ELEMENT || i == last)) return i;
  }
  return NO_ELEMENT;
}

size_t Document::memory() const {
  // Counts capacity rather than size, since the growth reserve takes up memory too.
  size_t n = elements.capacity() * sizeof(Element) + pool.memory() + table_stack.capacity() * sizeof(int32_t) +
             (floats.capacity() + controls.capacity()) * sizeof(int32_t) + lines.capacity() * sizeof(LineRecord);
  for (const TableRecord& t : tables)
    n += sizeof(TableRecord) + (t.column_x.capacity() + t.row_y.capacity() + t.min_widths.capacity() +
                                t.max_widths.capacity() + t.row_heights.capacity() + t.spans.capacity()) *
                                   sizeof(int32_t);
  return n;
}

// The first match in array order wins when a name is used twice, and letter case matters.
int32_t find_named_element(const Document* document, std::string_view name) {
  if (!document) return -1;
  for (int32_t i = 0; i < document->count(); ++i) {
    const Element& e = document->elements[size_t(i)];
    if ((e.flags & EF_NAMED) && e.name_length == name.size() && document->pool.view(e.name, e.name_length) == name)
      return i;
  }
  return -1;
}

bool element_picture_size(const Element& e, int32_t pw, int32_t ph, int32_t* width, int32_t* height) {
  int32_t w = e.data.image.width, h = e.data.image.height;
  bool known = pw > 0 && ph > 0;
  // Keeps the picture's proportions, rounding to the nearest pixel: width 100 for a 300 by 200
  // picture gives (20000 + 150) / 300 = 67. The product is taken in 64 bits, and the result is at
  // least 1.
  if (w > 0 && h <= 0 && known) h = int32_t(std::max<int64_t>((int64_t(w) * ph + pw / 2) / pw, 1));
  if (h > 0 && w <= 0 && known) w = int32_t(std::max<int64_t>((int64_t(h) * pw + ph / 2) / ph, 1));
  // Reached with a side still missing only if neither was given or the picture's size is unknown;
  // the latter fails.
  if (w <= 0 || h <= 0) {
    if (!known) return false;
    w = pw;
    h = ph;
  }
  *width = std::min(w, PAGE_SIZE_MAX);
  *height = std::min(h, PAGE_SIZE_MAX);
  return true;
}

bool element_box_fits_picture(const Element& e, int32_t pw, int32_t ph) {
  int32_t w = 0, h = 0;
  if (!element_picture_size(e, pw, ph, &w, &h)) return false;
  int b = e.border;
  // The box includes the border on both sides, so it is taken off twice.
  return e.box.right - e.box.left - 2 * b == w && e.box.bottom - e.box.top - 2 * b == h;
}

// Null for an index that is not a table start, so callers may pass one they have not checked.
const TableRecord* table_record(const Document* d, int32_t start) {
  if (!d || start < 0 || start >= d->count() || d->elements[size_t(start)].kind != EK_TABLE_START) return nullptr;
  int32_t t = d->elements[size_t(start)].data.table_start.table;
  return t >= 0 && size_t(t) < d->tables.size() ? &d->tables[size_t(t)] : nullptr;
}

const CellStyle& cell_style(const Document* d, int32_t cell) {
  // Returned whenever no style is found, so the caller gets a valid reference with default values.
  static const CellStyle plain;
  if (!d || cell < 0 || cell >= d->count() || d->elements[size_t(cell)].kind != EK_CELL_START) return plain;
  const TableRecord* t = table_record(d, d->elements[size_t(cell)].data.cell.table);
  if (!t) return plain;
  // Relies on open_cell adding cells in rising order of index.
  auto at = std::lower_bound(t->cells.begin(), t->cells.end(), cell);
  if (at == t->cells.end() || *at != cell) return plain;
  size_t i = size_t(at - t->cells.begin());
  return i < t->cell_styles.size() ? t->cell_styles[i] : plain;
}

Colour table_colour_behind(const Document* d, int32_t element) {
  if (!d || !(d->flags & DOC_TABLE_COLOURS)) return NO_COLOUR;
  // Cells lie in the array in page order, each holding the indices up to
  // its end, so the innermost coloured cell is the latest coloured start
  // before the element whose end is after it.
  int32_t best = -1;
  Colour colour = NO_COLOUR;
  for (const TableRecord& t : d->tables) {
    // Cells of one table do not nest: only its latest start can hold it.
    auto at = std::lower_bound(t.cells.begin(), t.cells.end(), element);
    if (at == t.cells.begin()) continue;
    size_t i = size_t(at - t.cells.begin()) - 1;
    int32_t cell = t.cells[i];
    // A start at or before the best one so far cannot lie deeper, so it is skipped.
    if (cell <= best || i >= t.cell_styles.size() || t.cell_styles[i].background == NO_COLOUR) continue;
    int32_t end = d->elements[size_t(cell)].data.cell.end;
    // A cell still being built has end 0, which the first test lets through as open around the
    // element.
    if (end > cell && end < element) continue;  // closed before it
    best = cell;
    colour = t.cell_styles[i].background;
  }
  return colour;
}

// Falls back from the title to the shortened address and then to a fixed text.
const char* display_title(BrowserWindow* window) {
  Document* d = window ? window->current_document : nullptr;
  if (!d) {
    put_shared(shared_title, load_text(TXT_NO_DOCUMENT));
  } else if (!d->title.empty()) {
    if (utf8_count(d->title) <= TITLE_SHOWN_MAX)
      put_shared(shared_title, d->title);
    else
      put_shared(shared_title, d->title.substr(0, utf8_prefix_bytes(d->title, TITLE_CUT)) + "...");
  } else if (!d->url.empty()) {
    put_shared(shared_title, short_address(d->url.c_str()));
  } else {
    put_shared(shared_title, load_text(TXT_UNTITLED));
  }
  return shared_title;
}

const char* short_address(const char* address) {
  std::string_view a = address ? address : "";
  // Measured in bytes, so an address with multi-byte characters may be shortened a little early.
  if (a.size() <= SHORT_ADDRESS_MAX) {
    put_shared(shared_address, a);
    return shared_address;
  }
  std::string prefix = url_parse(a, std::string_view(), URL_SCHEME | URL_HOST | URL_PUNCT);
  std::string path = url_parse(a, std::string_view(), URL_PATH);
  if (!prefix.empty() && !path.empty() && prefix.size() < SHORT_ADDRESS_MAX) {
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] != '/') continue;
      size_t tail = path.size() - i;
      // The 4 is the length of "/...". The first slash that fits leaves the longest tail: a prefix
      // of 18 bytes takes a tail of up to 26.
      if (prefix.size() + tail + 4 <= SHORT_ADDRESS_MAX) {
        put_shared(shared_address, prefix + "/..." + path.substr(i));
        return shared_address;
      }
    }
  }
  // Keeps the last 45 bytes, starting at a whole character; the length exceeds 48 here, so the
  // subtraction cannot wrap.
  put_shared(shared_address, "..." + std::string(a.substr(utf8_char_start(a, a.size() - 45))));
  return shared_address;
}

std::string html_default_resolve(const char* base, const char* relative) {
  // resolve_link takes the link first and the base second, the reverse of this function's order.
  return resolve_link(relative ? relative : "", base ? base : "");
}
