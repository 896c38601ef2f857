/*
 * Runs the fields of a page's forms from their making to their submission. While a page is built,
 * form_control_made gives an element its FormControl and, where there is a view, a native window;
 * form_option_made, form_select_ended and form_textarea_ended then fill it in. Once layout has set
 * the boxes, place_controls moves the windows to them, and keys and commands lead to focus
 * changes, resets and submissions. Each window carries its element's index, and the Document's
 * controls list holds the elements that have a control. Loading and scrolling leave through
 * form_hooks. Controls may lack a window, and submission then falls back on the initial states
 * kept in FormControl.
 */
#include "html/forms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/keyed_table.h"
#include "core/strings.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/dtd.h"
#include "html/layout.h"
#include "load/charset.h"
#include "load/load_hooks.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "resources/strings.h"
#include "core/browser_window.h"

namespace {
void no_load(BrowserWindow*, FormLoad&&) {}
void no_scroll(BrowserWindow*, int32_t, int32_t) {}
std::string no_referer(BrowserWindow*) { return {}; }
}  // namespace

// The defaults do nothing, so the hooks can be called without a null check before others are set.
FormHooks form_hooks = {no_load, no_scroll, no_referer};

namespace {

// Shift is tracked by its own key-down and key-up, as the controls see
// them; one flag for the program, as one control has the keyboard.
bool shift_held = false;

// The scroll position place_controls last saw.
struct PlacedScroll {
  // Only compared with the window being placed, never followed, so it may outlive the window it
  // names.
  BrowserWindow* window = nullptr;
  int32_t x = 0, y = 0;
};
PlacedScroll placed_scroll;

// An attribute can be present without a value, and then its pointer is null. Code that needs the
// text asks here, while CHECKED looks at `present` alone.
bool has(const int32_t* present, const char* const* values, int32_t i) { return present[i] && values[i]; }


int32_t cap(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Does no range check: an index that did not come from the controls list has to pass valid()
// first.
Element& el(Document* d, int32_t i) { return d->elements[size_t(i)]; }
// Also answers false for a null document, so callers need no separate test for one.
bool valid(const Document* d, int32_t i) { return d && i >= 0 && i < d->count(); }

// A negative offset means no text was ever set and reads as empty. The result is a copy, so later
// additions to the pool do not affect it.
std::string text_of_element(const Document* d, const Element& e) {
  return e.text >= 0 ? d->pool.copy_out(e.text, e.text_length) : std::string();
}
std::string name_of_element(const Document* d, const Element& e) {
  return e.name >= 0 ? d->pool.copy_out(e.name, e.name_length) : std::string();
}

// A control's form number goes through this before use: a number out of range, or one that names
// another kind of element, counts as no form.
bool is_form_start(const Document* d, int32_t i) { return valid(d, i) && d->elements[size_t(i)].kind == EK_FORM_START; }

bool is_text_kind(uint8_t kind) { return kind == EK_INPUT_TEXT || kind == EK_INPUT_PASSWORD || kind == EK_TEXTAREA; }
bool is_list_kind(uint8_t kind) {
  return kind == EK_SELECT_DROPDOWN || kind == EK_SELECT_LIST || kind == EK_SELECT_MULTIPLE;
}

// The view a Builder's controls go into; none for window-less loads.
Window view_of(Builder* b) {
  if (!b->window || b->window->kind != WINDOW_KIND_DOCUMENT) return NO_WINDOW;
  return window_alive(b->window->view_hwnd) ? b->window->view_hwnd : NO_WINDOW;
}

// Goes by the control's direct parent, so a window nested deeper than one level below a view is
// not found.
BrowserWindow* window_of_control(Window control) {
  Window view = window_parent(control);
  if (!view) return nullptr;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->view_hwnd == view) return w;
  return nullptr;
}

MsgResult control_keys(Window control, uint32_t message, intptr_t a, intptr_t b);

// Makes the window of a new control and gives it the next id.
Window make_window(Builder* b, int32_t element, FieldKind kind, const std::string& text, uint32_t bars = 0) {
  Window view = view_of(b);
  if (!view) return NO_WINDOW;
  int id = b->document->next_control_id;
  // Commands carry the id in 16 bits.
  if (id > CONTROL_ID_MAX) return NO_WINDOW;
  // control_keys is handed to every field made here, which is how Tab, Escape and Return reach
  // this code.
  Window w = field_create(view, kind, id, text, control_keys, bars);
  if (!w) return NO_WINDOW;
  // The id is used up only once the window exists, so a failed creation leaves no gap and ids stay
  // unique within the document.
  ++b->document->next_control_id;
  // The window remembers an index, not a pointer to the element. form_element_of reads it back and
  // checks it against the element's control.
  window_set_data(w, reinterpret_cast<void*>(intptr_t(element)));
  return w;
}

void size_window(FormControl* c, int32_t width, int32_t height) {
  c->width = std::max(width, 0);
  c->height = std::max(height, 0);
  // INT32_MIN marks a control as not yet placed. place_controls then sees a changed position and
  // moves the window, and it also knows the control as one that may have to appear.
  c->placed_x = c->placed_y = INT32_MIN;
  if (c->window) window_move(c->window, 0, 0, c->width, c->height);
}

void make_text_input(Builder* b, int32_t element, const int32_t* present, const char* const* values,
                     FormControl* c) {
  Document* d = b->document;
  Element& e = el(d, element);
  int32_t columns = FORM_COLUMNS_DEFAULT, rows = 1;
  const char* size = has(present, values, ATTR_INPUT_SIZE) ? values[ATTR_INPUT_SIZE] : nullptr;
  // A text field's SIZE may hold columns and rows: "40,5" asks for 40 columns and 5 rows, before
  // the caps below. A password field never takes this path.
  if (size && e.kind == EK_INPUT_TEXT && std::strchr(size, ',')) {
    int cols_read = 0, rows_read = 0;
    // One number read is enough. "30," gives 30 columns and leaves rows at 1, "0,3" keeps the
    // default columns with 3 rows, and ",5" matches nothing and keeps both defaults.
    if (std::sscanf(size, "%d,%d", &cols_read, &rows_read) >= 1) {
      if (cols_read > 0) columns = cols_read;
      if (rows_read > 0) rows = rows_read;
    }
  } else if (size && str_to_int_clamped(size) > 0) {
    columns = str_to_int_clamped(size);
  }
  columns = cap(columns, 1, FORM_COLUMNS_MAX);
  rows = cap(rows, 1, FORM_ROWS_MAX);
  std::string value = text_of_element(d, e);
  FieldKind kind = e.kind == EK_INPUT_PASSWORD ? FieldKind::PasswordEdit : FieldKind::Edit;
  if (rows >= 2) {
    kind = FieldKind::MultiEdit;
    // Also tells control_keys to leave Return to the field, where it starts a new line instead of
    // submitting the form.
    c->multi_line = 1;
  }
  c->window = make_window(b, element, kind, value);
  if (c->window && has(present, values, ATTR_INPUT_MAXLENGTH)) {
    int32_t limit = str_to_int_clamped(values[ATTR_INPUT_MAXLENGTH]);
    // A MAXLENGTH of zero, below zero or without a number sets no limit.
    if (limit > 0) field_set_limit(c->window, limit);
  }
  FontMetrics m = control_font_metrics();
  // Two columns are added to the text width: 20 columns at an average width of 7 make 154 pixels.
  size_window(c, (columns + 2) * m.average_width, rows * m.height + EDIT_EXTRA_HEIGHT);
}

void make_button(Builder* b, int32_t element, const std::string& label, FormControl* c) {
  c->window = make_window(b, element, FieldKind::PushButton, label);
  size_window(c, control_text_width(label) + BUTTON_EXTRA_WIDTH, control_font_metrics().height + BUTTON_EXTRA_HEIGHT);
}

void make_input(Builder* b, int32_t element, const int32_t* present, const char* const* values, FormControl* c) {
  Document* d = b->document;
  uint8_t kind = el(d, element).kind;
  switch (kind) {
    case EK_INPUT_TEXT:
    case EK_INPUT_PASSWORD:
      make_text_input(b, element, present, values, c);
      break;
    case EK_CHECKBOX:
    case EK_RADIO: {
      // CHECKED counts by being there, whatever its value. The state is kept because reset_form
      // returns to it and a control without a window submits it.
      c->initial_check = present[ATTR_INPUT_CHECKED] ? 1 : 0;
      c->window = make_window(b, element, kind == EK_CHECKBOX ? FieldKind::CheckBox : FieldKind::Radio, "");
      if (c->window) field_set_check(c->window, c->initial_check != 0);
      GlyphSize g = check_box_glyph_size();
      size_window(c, g.width, g.height);
      break;
    }
    case EK_SUBMIT:
      make_button(b, element, text_of_element(d, el(d, element)), c);
      break;
    case EK_RESET: {
      // A RESET with an empty VALUE keeps its empty label; only an absent VALUE, or one without
      // text, takes the program's own string.
      std::string label = has(present, values, ATTR_INPUT_VALUE) ? values[ATTR_INPUT_VALUE] : load_text(TXT_RESET);
      make_button(b, element, label, c);
      break;
    }
    default:  // hidden fields and image buttons have no window
      break;
  }
}

void make_select(Builder* b, int32_t element, const int32_t* present, const char* const* values, FormControl* c) {
  Document* d = b->document;
  int32_t rows = has(present, values, ATTR_SELECT_SIZE) ? str_to_int_clamped(values[ATTR_SELECT_SIZE]) : 1;
  rows = cap(rows, 1, FORM_ROWS_MAX);
  // Made whether or not a window follows, since submission looks up the option values here even
  // for a page without a view.
  c->options = keyed_table_new();
  switch (el(d, element).kind) {
    case EK_SELECT_MULTIPLE:
      // SIZE was already raised to at least 1, so an absent, zero or negative SIZE also ends up
      // with SELECT_MULTIPLE_ROWS.
      if (rows == 1) rows = SELECT_MULTIPLE_ROWS;
      c->window = make_window(b, element, FieldKind::MultiListBox, "");
      // The width stays 0 until form_select_ended, when all options are known. The height is final
      // here and is kept then.
      size_window(c, 0, list_box_height(rows));
      break;
    case EK_SELECT_LIST:
      c->window = make_window(b, element, FieldKind::ListBox, "");
      size_window(c, 0, list_box_height(rows));
      break;
    default:
      c->window = make_window(b, element, FieldKind::DropDown, "");
      // The toolkit's drop-down keeps its open list apart from the closed
      // box, so the box is as high as the toolkit draws it closed.
      size_window(c, 0, dropdown_closed_height());
      break;
  }
}

void make_textarea(Builder* b, int32_t element, const int32_t* present, const char* const* values, FormControl* c) {
  int32_t rows = has(present, values, ATTR_TEXTAREA_ROWS) ? str_to_int_clamped(values[ATTR_TEXTAREA_ROWS]) : 0;
  int32_t columns = has(present, values, ATTR_TEXTAREA_COLS) ? str_to_int_clamped(values[ATTR_TEXTAREA_COLS]) : 0;
  // Zero and negative sizes take the default before the caps, so the caps in effect only hold down
  // large numbers. The box starts empty, and form_textarea_ended puts the text in.
  if (rows <= 0) rows = TEXTAREA_ROWS_DEFAULT;
  if (columns <= 0) columns = TEXTAREA_COLUMNS_DEFAULT;
  rows = cap(rows, 1, FORM_ROWS_MAX);
  columns = cap(columns, 1, FORM_COLUMNS_MAX);
  c->multi_line = 1;
  c->window = make_window(b, element, FieldKind::MultiEdit, "", FIELD_VSCROLL | FIELD_HSCROLL);
  FontMetrics m = control_font_metrics();
  size_window(c, columns * m.average_width, rows * m.height + TEXTAREA_EXTRA_HEIGHT);
}

// The first control after `from` in chain order (wrapping) that has a
// window; `backwards` walks the other way.
int32_t next_with_window(Document* d, int32_t from, bool backwards) {
  auto step = [&](int32_t i) {
    int32_t n = i == NO_ELEMENT ? NO_ELEMENT : (backwards ? el(d, i).prev : el(d, i).next);
    // Stepping off either end wraps round to the other. This is also why an invalid `from` starts
    // at the far end: the first step then lands on the first element, or on the last when going
    // backwards.
    if (n == NO_ELEMENT) n = backwards ? d->last : d->first();
    return n;
  };
  // The chain can hold more elements than the array when elements were
  // unlinked, never fewer; one lap is at most count() steps.
  int32_t i = valid(d, from) ? from : (backwards ? d->first() : d->last);
  for (int32_t n = 0; n <= d->count() && i != NO_ELEMENT; ++n) {
    i = step(i);
    if (!valid(d, i)) return NO_ELEMENT;
    const Element& e = el(d, i);
    if (e.control && e.control->window) return i;
    // Comes after the window test, so when the starting control is the only one with a window it
    // is returned itself.
    if (i == from) break;
  }
  return NO_ELEMENT;
}

void scroll_into_view(BrowserWindow* w, const Element& e) {
  if (!window_alive(w->view_hwnd)) return;
  Rect client = window_client_rect(w->view_hwnd);
  int x = w->scroll_x, y = w->scroll_y;
  // Bottom and right are handled before top and left, so for a control larger than the view the
  // top left corner wins. With a view 300 high at y 0, a box from 400 to 420 and a spare of 10, y
  // becomes 420 + 10 - 300 = 130.
  if (e.box.bottom + FOCUS_SPARE > y + client.height()) y = e.box.bottom + FOCUS_SPARE - client.height();
  if (e.box.top - FOCUS_SPARE < y) y = e.box.top - FOCUS_SPARE;
  if (e.box.right + FOCUS_SPARE > x + client.width()) x = e.box.right + FOCUS_SPARE - client.width();
  if (e.box.left - FOCUS_SPARE < x) x = e.box.left - FOCUS_SPARE;
  form_hooks.scroll_view_to(w, std::max(x, 0), std::max(y, 0));
}

// Returns 1 for keys dealt with here and 0 for those left to the control. Keys taken act on
// key-down only, but their other messages return 1 as well, so the control does not get half of a
// key press.
MsgResult control_keys(Window control, uint32_t message, intptr_t a, intptr_t b) {
  uint32_t key = uint32_t(a);
  uint32_t mods = uint32_t(b);
  if (key == KEY_SHIFT) {
    shift_held = message == MSG_KEY_DOWN;
    return 0;
  }
  // The key's own modifier bits are the truth; the tracked flag follows
  // them, so a Shift let go outside the control never sticks.
  shift_held = (mods & MOD_SHIFT) != 0;
  bool shift = shift_held;
  BrowserWindow* w = window_of_control(control);
  Document* d = w ? w->current_document : nullptr;
  int32_t element = form_element_of(d, control);
  // A control whose view or element is not part of the page now shown keeps its keys.
  if (!w || element == NO_ELEMENT) return 0;
  const Element& e = el(d, element);
  switch (key) {
    case KEY_TAB:
      if (message == MSG_KEY_DOWN) form_focus_next(w, element, shift);
      return 1;
    case KEY_ESCAPE:
      if (message == MSG_KEY_DOWN && !shift && window_alive(w->frame)) window_set_focus(w->frame);
      return 1;
    case KEY_RETURN: {
      // Return submits only from single-line text and password fields. With Shift held, or in any
      // other control, it is left alone.
      if (!(e.kind == EK_INPUT_TEXT || e.kind == EK_INPUT_PASSWORD) || e.control->multi_line || shift) return 0;
      if (message != MSG_KEY_DOWN) return 1;
      if (!is_form_start(d, e.control->form)) return 1;
      // A field with exactly this name sends its bare text as the query, without a name= in front.
      if (name_of_element(d, e) == "isindex") submit_index_query(w, element);
      else submit_form(w, element, nullptr);
      return 1;
    }
    default:
      return 0;
  }
}

// Appends one name=value pair with its separator, both in the page's
// character set.
void add_pair(std::string& out, bool& first, const std::string& charset, std::string_view name,
              std::string_view value) {
  if (!first) out.push_back('&');
  first = false;
  // Conversion to the page's character set must come before the escaping, because the escapes
  // stand for bytes of that set: é becomes %E9 on a Latin-1 page and %C3%A9 on a UTF-8 one.
  form_encode(out, text_encode(name, charset));
  out.push_back('=');
  form_encode(out, text_encode(value, charset));
}

// Goes from the position in the list to the table entry and from there to its key. Positions out
// of range and entries without a key give an empty string.
std::string option_key(const FormControl* c, int item) {
  if (!c->options || item < 0 || size_t(item) >= c->item_option.size()) return std::string();
  const char* key = keyed_table_key(c->options, c->item_option[size_t(item)]);
  return key ? key : "";
}

// Data 1 is the mark that form_option_made or form_select_ended put on an initially selected
// option.
bool option_marked(const FormControl* c, int32_t option) {
  return c->options && option >= 0 && keyed_table_data(c->options, option) == 1;
}

}  // namespace

void submit_image_button_at(BrowserWindow* w, int32_t element, int x, int y) {
  Document* d = w ? w->current_document : nullptr;
  if (!valid(d, element)) return;
  const Element& e = el(d, element);
  // The view gives the point inside the picture; submission wants it in
  // document coordinates.
  FormPoint p{x + e.border + e.box.left, y + e.border + e.box.top};
  // form_submission takes border and box off again: a click at 5 with border 2 and box left 100 is
  // passed as 107 and sent as 5.
  submit_form(w, element, &p);
}

void show_form_controls(Document* d, BrowserWindow* w, bool show) {
  // Placing comes before showing because new windows sit at the view's corner until then.
  // place_controls works on the window's current document, so it is skipped for any other.
  if (show && w && w->current_document == d) place_controls(w);
  show_controls(d, show);
}

void form_encode(std::string& out, std::string_view text) {
  static const char HEX[] = "0123456789ABCDEF";
  // Bytes are read unsigned so that the shift below gives an index from 0 to 15. "a b&c" becomes
  // "a+b%26c".
  for (unsigned char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
               c == '.' || c == '@' || c == '_') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
}

void form_control_made(Builder* b, int32_t element, int32_t tag, const int32_t* present, const char* const* values) {
  Document* d = b->document;
  if (!valid(d, element)) return;
  auto* c = new (std::nothrow) FormControl;
  if (!c) return;
  // The form is fixed at creation. Submission and reset go by this number and not only by the
  // place in the chain.
  c->form = b->current_form;
  Element& e = el(d, element);
  e.control = c;
  d->controls.push_back(element);
  // A password field starts with its VALUE like a text field does.
  if (tag == TAG_INPUT && e.kind == EK_INPUT_PASSWORD && e.text < 0 && has(present, values, ATTR_INPUT_VALUE)) {
    // Has to happen before make_input, which takes the field's first text from the element;
    // reset_form later returns to the same text. The cut is needed because the length is stored in
    // 16 bits.
    std::string_view value = values[ATTR_INPUT_VALUE];
    if (value.size() > ELEMENT_TEXT_MAX) value = value.substr(0, ELEMENT_TEXT_MAX);
    e.text = d->pool.used();
    e.text_length = uint16_t(d->pool.append(value));
  }
  if (tag == TAG_INPUT) make_input(b, element, present, values, c);
  else if (tag == TAG_SELECT) make_select(b, element, present, values, c);
  else if (tag == TAG_TEXTAREA) make_textarea(b, element, present, values, c);
}

void form_option_made(Builder* b, int32_t select, const std::string& text, const std::string& key, bool selected) {
  Document* d = b->document;
  if (!valid(d, select) || !el(d, select).control) return;
  FormControl* c = el(d, select).control;
  if (!c->options) return;
  // Options with the same key share one table entry but still get an item each, so item_option can
  // hold the same entry twice.
  int32_t option = keyed_table_find(c->options, key.c_str());
  if (option < 0) option = keyed_table_insert(c->options, key.c_str(), nullptr, selected ? 1 : 0);
  if (option < 0) option = NO_OPTION;
  c->longest_key = std::max(c->longest_key, int32_t(key.size()));
  // Taken before the pushes, so it is the new option's index. item_option, item_initial and the
  // window's list must grow together, since one item number is used for all three.
  int item = int(c->item_option.size());
  c->item_option.push_back(option);
  c->item_initial.push_back(selected ? 1 : 0);
  if (!c->window) {
    // Overwritten by every selected option, so in a single-choice list the last one marked wins.
    if (selected && el(d, select).kind != EK_SELECT_MULTIPLE) c->initial_current = item;
    return;
  }
  field_list_add(c->window, text);
  if (!selected) return;
  if (el(d, select).kind == EK_SELECT_MULTIPLE) {
    field_list_set_selected(c->window, item, true);
  } else {
    field_list_set_current(c->window, item);
    c->initial_current = item;
  }
}

void form_select_ended(Builder* b, int32_t select) {
  Document* d = b->document;
  if (!valid(d, select) || !el(d, select).control) return;
  FormControl* c = el(d, select).control;
  const Element& e = el(d, select);
  if (c->options && keyed_table_count(c->options) > 0) {
    bool any = false;
    for (uint8_t s : c->item_initial) any = any || s;
    // When no option was marked the first one becomes the initial choice. The table mark,
    // item_initial, initial_current and the window are all set, so that submission and reset agree
    // with what is shown.
    if (!any && !c->item_option.empty()) {
      if (c->item_option[0] >= 0) keyed_table_set_data(c->options, c->item_option[0], 1);
      c->item_initial[0] = 1;
      if (e.kind != EK_SELECT_MULTIPLE) c->initial_current = 0;
      if (c->window) {
        if (e.kind == EK_SELECT_MULTIPLE) field_list_set_selected(c->window, 0, true);
        else field_list_set_current(c->window, 0);
      }
    }
  }
  int32_t characters = std::max({b->longest_option, c->longest_key, SELECT_WIDTH_MIN});
  int32_t height = c->height;
  // Five characters are added to the longest text: 12 characters at an average width of 7 make (12
  // + 5) * 7 = 119 pixels.
  size_window(c, (characters + 5) * control_font_metrics().average_width, height);
  if (c->window && e.kind == EK_SELECT_DROPDOWN)
    field_set_dropdown_rows(c->window, std::min<int32_t>(int32_t(c->item_option.size()), DROPDOWN_ROWS_MAX));
}

void form_textarea_ended(Builder* b, int32_t textarea) {
  Document* d = b->document;
  if (!valid(d, textarea) || !el(d, textarea).control) return;
  FormControl* c = el(d, textarea).control;
  // The text stays in the element too, where reset_form finds it again.
  if (c->window) field_set_text(c->window, text_of_element(d, el(d, textarea)));
}

// Frees the window, the option table and the control itself. It does not clear the element's
// control pointer or the Document's list, so the caller must not use either for this control
// afterwards.
void form_control_free(FormControl* c) {
  if (!c) return;
  if (c->window) field_destroy(c->window);
  if (c->options) keyed_table_free(c->options);
  delete c;
}

void form_control_size(const FormControl* c, int32_t* width, int32_t* height) {
  // A control without a window is not drawn, so it takes no room.
  *width = c && c->window ? c->width : 0;
  *height = c && c->window ? c->height : 0;
}

void show_controls(Document* d, bool show) {
  if (!d) return;
  // Collected first so that all windows change in one call.
  std::vector<Window> windows;
  for (int32_t i : d->controls)
    if (FormControl* c = el(d, i).control; c && c->window) windows.push_back(c->window);
  field_show_many(windows, show);
}

void place_controls(BrowserWindow* w) {
  Document* d = w ? w->current_document : nullptr;
  if (!d) return;
  // A drop-down left open would hang in the air once the page moved.
  if (w->scroll_x != placed_scroll.x || w->scroll_y != placed_scroll.y || w != placed_scroll.window) {
    Window focus = field_focus();
    // Only a drop-down in this window's own view is closed; one in another window is left open.
    if (focus && window_parent(focus) == w->view_hwnd && field_dropdown_open(focus)) field_close_dropdown(focus);
    placed_scroll = {w, w->scroll_x, w->scroll_y};
  }
  std::vector<Window> appearing;
  for (int32_t i : d->controls) {
    const Element& e = el(d, i);
    FormControl* c = e.control;
    if (!c || !c->window) continue;
    // Boxes are in document coordinates and windows in view coordinates: a box at left 50 with the
    // page scrolled by 20 goes to x 30.
    int32_t x = e.box.left - w->scroll_x, y = e.box.top - w->scroll_y;
    // An unmoved control is skipped, which makes repeated calls cheap. size_window resets the
    // stored position, so a resized control is always moved again.
    if (x == c->placed_x && y == c->placed_y) continue;
    // Controls of the page on show appear as soon as layout has placed
    // them, while the rest of the page is still arriving.
    if (c->placed_x == INT32_MIN && e.box.right > e.box.left && !window_visible(c->window))
      appearing.push_back(c->window);
    c->placed_x = x;
    c->placed_y = y;
    window_move(c->window, x, y, c->width, c->height);
  }
  // Shown after the moves, so that no control appears in the corner first.
  if (!appearing.empty()) field_show_many(appearing, true);
}

// For GET the result is the whole address to load, for POST just the body. It is empty when the
// element has no control or its control has no form.
std::string form_submission(BrowserWindow* w, int32_t element, const FormPoint* click) {
  Document* d = w ? w->current_document : nullptr;
  if (!valid(d, element) || !el(d, element).control) return std::string();
  int32_t form = el(d, element).control->form;
  if (!is_form_start(d, form)) return std::string();
  const Element& start = el(d, form);
  std::string out;
  if (start.method == FORM_METHOD_GET) {
    // A form without an action goes to the page's own address. An action of "/find" and a field q
    // holding "a b" give "/find?q=a+b".
    out = start.href >= 0 && start.href_length ? d->pool.copy_out(start.href, start.href_length) : d->url;
    out.push_back('?');
  }
  bool first = true;
  // Following the chain puts the pairs in page order.
  for (int32_t i = start.next; valid(d, i); i = el(d, i).next) {
    const Element& e = el(d, i);
    if (e.kind == EK_FORM_END || e.kind == EK_END) break;
    const FormControl* c = e.control;
    // A FORM left open by the page is ended by the next one: each control
    // goes with the form it was made in.
    if (!c || c->form != form) continue;
    std::string name = name_of_element(d, e);
    switch (e.kind) {
      case EK_INPUT_TEXT:
      case EK_INPUT_PASSWORD:
      case EK_TEXTAREA:
        // Text fields are sent even when empty. Without a window there is no typed text, and the
        // value goes out empty.
        add_pair(out, first, d->encoding, name, c->window ? field_text(c->window) : std::string());
        break;
      case EK_CHECKBOX:
      case EK_RADIO:
        if (c->window ? field_checked(c->window) : c->initial_check) add_pair(out, first, d->encoding, name, text_of_element(d, e));
        break;
      case EK_SELECT_DROPDOWN:
      case EK_SELECT_LIST: {
        int current = c->window ? field_list_current(c->window) : c->initial_current;
        // A list with nothing chosen adds no pair at all.
        if (current >= 0) add_pair(out, first, d->encoding, name, option_key(c, current));
        break;
      }
      case EK_SELECT_MULTIPLE:
        if (c->window) {
          // Each chosen item gets a pair of its own under the same name.
          for (int item : field_list_selection(c->window)) add_pair(out, first, d->encoding, name, option_key(c, item));
        } else {
          for (size_t item = 0; item < c->item_initial.size(); ++item)
            if (c->item_initial[item]) add_pair(out, first, d->encoding, name, option_key(c, int(item)));
        }
        break;
      case EK_HIDDEN:
        add_pair(out, first, d->encoding, name, text_of_element(d, e));
        break;
      default:
        break;
    }
  }
  const Element& cause = el(d, element);
  // Only the button that caused the submission adds its pair, and it comes after all the fields.
  // The loop above passes over submit buttons.
  if (cause.kind == EK_SUBMIT) {
    std::string name = name_of_element(d, cause), label = text_of_element(d, cause);
    if (!name.empty() && !label.empty()) add_pair(out, first, d->encoding, name, label);
  }
  if (click && cause.kind == EK_INPUT_IMAGE) {
    long x = long(click->x) - cause.border - cause.box.left;
    long y = long(click->y) - cause.border - cause.box.top;
    std::string name = name_of_element(d, cause);
    std::string prefix;
    form_encode(prefix, text_encode(name, d->encoding));
    // A button named "map" clicked at 12,7 sends "map.x=12&map.y=7"; without a name it sends
    // "x=12&y=7".
    if (!name.empty()) prefix.push_back('.');
    if (!first) out.push_back('&');
    first = false;
    out += prefix + str_format("x=%ld", x) + "&" + prefix + str_format("y=%ld", y);
  }
  return out;
}

void submit_form(BrowserWindow* w, int32_t element, const FormPoint* click) {
  Document* d = w ? w->current_document : nullptr;
  if (!valid(d, element) || !el(d, element).control || !is_form_start(d, el(d, element).control->form)) return;
  const Element& start = el(d, el(d, element).control->form);
  std::string referer = d->url;
  std::string data = form_submission(w, element, click);
  // With GET the data is already the full address and the body stays empty; with POST the action
  // is the address and the data travels as the body.
  if (start.method == FORM_METHOD_GET) {
    form_hooks.load(w, FormLoad{data, false, {}, referer});
  } else {
    std::string action = start.href >= 0 && start.href_length ? d->pool.copy_out(start.href, start.href_length) : d->url;
    form_hooks.load(w, FormLoad{action, true, std::move(data), referer});
  }
}

void submit_index_query(BrowserWindow* w, int32_t field) {
  Document* d = w ? w->current_document : nullptr;
  if (!valid(d, field) || !el(d, field).control) return;
  const FormControl* c = el(d, field).control;
  std::string url = d->url;
  if (is_form_start(d, c->form)) {
    const Element& start = el(d, c->form);
    if (start.href >= 0 && start.href_length) url = d->pool.copy_out(start.href, start.href_length);
  }
  size_t query = url.find('?');
  // An old query is cut off so that a new search replaces it: "/idx?old" with "new word" typed
  // gives "/idx?new+word".
  if (query != std::string::npos) url.resize(query);
  url.push_back('?');
  form_encode(url, text_encode(c->window ? field_text(c->window) : std::string(), d->encoding));
  form_hooks.load(w, FormLoad{url, false, {}, form_hooks.window_referer(w)});
}

void reset_form(BrowserWindow* w, int32_t element) {
  Document* d = w ? w->current_document : nullptr;
  if (!valid(d, element) || !el(d, element).control) return;
  int32_t form = el(d, element).control->form;
  if (!is_form_start(d, form)) return;
  for (int32_t i = el(d, form).next; valid(d, i); i = el(d, i).next) {
    const Element& e = el(d, i);
    if (e.kind == EK_FORM_END || e.kind == EK_END) break;
    FormControl* c = e.control;
    // Controls of another form and those without a window are passed over; the latter have no
    // state a user could have changed.
    if (!c || c->form != form || !c->window) continue;
    if (is_text_kind(e.kind)) {
      field_set_text(c->window, text_of_element(d, e));
    } else if (e.kind == EK_CHECKBOX || e.kind == EK_RADIO) {
      field_set_check(c->window, c->initial_check != 0);
    } else if (e.kind == EK_SELECT_MULTIPLE) {
      // The old selection is cleared first, as the loop only adds the initial items. This case
      // must stay ahead of is_list_kind, which accepts the multiple list too.
      field_list_clear_selection(c->window);
      for (size_t item = 0; item < c->item_initial.size(); ++item)
        if (c->item_initial[item]) field_list_set_selected(c->window, int(item), true);
    } else if (is_list_kind(e.kind)) {
      int current = c->initial_current;
      // With no initial item recorded, the first option marked in the table is used.
      if (current < 0) {
        for (size_t item = 0; item < c->item_option.size() && current < 0; ++item)
          if (option_marked(c, c->item_option[item])) current = int(item);
      }
      field_list_set_current(c->window, current);
    }
  }
}

void click_radio(Document* d, int32_t radio) {
  if (!valid(d, radio)) return;
  const Element& clicked = el(d, radio);
  // A radio button without a name compares as an empty one, so unnamed buttons switch each other
  // off.
  std::string_view name = clicked.name >= 0 ? d->pool.view(clicked.name, clicked.name_length) : std::string_view();
  for (int32_t i : d->controls) {
    const Element& e = el(d, i);
    if (e.kind != EK_RADIO || !e.control || !e.control->window || i == radio) continue;
    std::string_view other = e.name >= 0 ? d->pool.view(e.name, e.name_length) : std::string_view();
    if (other == name) field_set_check(e.control->window, false);
  }
  if (clicked.control && clicked.control->window) field_set_check(clicked.control->window, true);
}

int32_t form_element_of(const Document* d, Window control) {
  if (!d || !control) return NO_ELEMENT;
  intptr_t i = reinterpret_cast<intptr_t>(window_data(control));
  if (i < 0 || i >= d->count()) return NO_ELEMENT;
  const Element& e = d->elements[size_t(i)];
  // The stored index alone proves nothing, as the window may belong to another document whose
  // indices overlap. Only the element whose control owns this very window is accepted.
  return e.control && e.control->window == control ? int32_t(i) : NO_ELEMENT;
}

bool form_command(BrowserWindow* w, int command, int notification) {
  Document* d = w ? w->current_document : nullptr;
  if (!d) return false;
  for (int32_t i : d->controls) {
    const Element& e = el(d, i);
    if (!e.control || !e.control->window || field_id(e.control->window) != command) continue;
    // Other notifications of a known control still count as handled, so the result tells whether
    // the id belongs to this page, not whether anything was done.
    if (notification != int(NOTIFY_CLICKED)) return true;
    if (e.kind == EK_RADIO) click_radio(d, i);
    else if (e.kind == EK_SUBMIT) submit_form(w, i, nullptr);
    else if (e.kind == EK_RESET) reset_form(w, i);
    return true;
  }
  return false;
}

bool form_focus_next(BrowserWindow* w, int32_t element, bool backwards) {
  Document* d = w ? w->current_document : nullptr;
  if (!d) return false;
  int32_t next = next_with_window(d, element, backwards);
  if (next == NO_ELEMENT) return false;
  // Scrolls first so that the control is in view when it gets the focus.
  scroll_into_view(w, el(d, next));
  window_set_focus(el(d, next).control->window);
  return true;
}

