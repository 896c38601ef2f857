#pragma once
// Fill-in forms: the FormControl behind each INPUT, SELECT and TEXTAREA
// element, its child window in the view, submission by GET or POST, reset,
// radio groups, and the keys a control hands to the view (Tab, Shift+Tab,
// Esc, Enter).
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

struct BrowserWindow;
struct Builder;
struct Document;
struct KeyedTable;

// Caps on what a page may ask for, so a hostile SIZE cannot make a window
// the toolkit cannot handle.
constexpr int32_t FORM_COLUMNS_DEFAULT = 20;
constexpr int32_t FORM_COLUMNS_MAX = 500;
constexpr int32_t FORM_ROWS_MAX = 100;
constexpr int32_t TEXTAREA_COLUMNS_DEFAULT = 40;
constexpr int32_t TEXTAREA_ROWS_DEFAULT = 4;
constexpr int32_t SELECT_MULTIPLE_ROWS = 4;
constexpr int32_t SELECT_WIDTH_MIN = 10;    // characters
constexpr int32_t DROPDOWN_ROWS_MAX = 16;   // items a drop-down shows at once
constexpr int32_t BUTTON_EXTRA_WIDTH = 10;  // pixels around a button's label
constexpr int32_t BUTTON_EXTRA_HEIGHT = 7;
constexpr int32_t EDIT_EXTRA_HEIGHT = 10;
constexpr int32_t TEXTAREA_EXTRA_HEIGHT = 26;
constexpr int32_t FOCUS_SPARE = 2;  // pixels kept free around a control scrolled into view
// Largest control id a command can carry; later controls get no window.
constexpr int32_t CONTROL_ID_MAX = 0xFFFF;
// A list item that stands for an option the options table did not take.
constexpr int32_t NO_OPTION = -1;

struct FormControl {
  int32_t reserved = 0;
  int32_t form = 0;  // the EK_FORM_START element (meaningful only when it is one)
  KeyedTable* options = nullptr;  // SELECT: key -> data 1 when initially selected
  int32_t initial_check = 0;
  Window window = NO_WINDOW;  // none for hidden fields and image buttons
  int32_t multi_line = 0;

  // The window's size from the sizing rules (what layout places).
  int32_t width = 0, height = 0;
  // SELECT: for every list item, its entry in `options` (two options with
  // the same value share one entry), whether the page selected it, and
  // the widest key; the item the page left current in a single list.
  std::vector<int32_t> item_option;
  std::vector<uint8_t> item_initial;
  int32_t longest_key = 0;
  int32_t initial_current = -1;
  // Where place_controls last put the window in the view, so a layout of
  // a page with thousands of controls moves only those that moved.
  int32_t placed_x = INT32_MIN, placed_y = INT32_MIN;
};

// What a form does beyond the page: loading a submission into the window
// (always fetched again, never taken from the window's memory), scrolling
// the view to a control, and the referer of the window's page.
struct FormLoad {
  std::string url;
  bool is_post = false;
  std::string post_data;
  std::string referer;  // empty: none
};
struct FormHooks {
  void (*load)(BrowserWindow* window, FormLoad&& load);
  void (*scroll_view_to)(BrowserWindow* window, int32_t x, int32_t y);
  std::string (*window_referer)(BrowserWindow* window);
};
extern FormHooks form_hooks;

// Builder actions (the builder calls them through builder_hooks).
void form_control_made(Builder* builder, int32_t element, int32_t tag, const int32_t* present,
                       const char* const* values);
void form_option_made(Builder* builder, int32_t select, const std::string& text, const std::string& key,
                      bool selected);
void form_select_ended(Builder* builder, int32_t select);
void form_textarea_ended(Builder* builder, int32_t textarea);
void form_control_free(FormControl* control);

// The size layout gives a control's element.
void form_control_size(const FormControl* control, int32_t* width, int32_t* height);

void show_controls(Document* document, bool show);
void place_controls(BrowserWindow* window);
// The form controls of a Document shown or hidden in the window.
void show_form_controls(Document* document, BrowserWindow* window, bool show);
// Submits the form of an image button clicked at (x, y) inside the image.
void submit_image_button_at(BrowserWindow* window, int32_t element, int x, int y);
// `click` is a point in document coordinates (image buttons), or null.
struct FormPoint {
  int32_t x, y;
};
void submit_form(BrowserWindow* window, int32_t element, const FormPoint* click);
void submit_index_query(BrowserWindow* window, int32_t field);
void reset_form(BrowserWindow* window, int32_t element);
void click_radio(Document* document, int32_t radio);

// What submit_form would send: for GET the whole address, for POST the
// body (tests and the submission itself).
std::string form_submission(BrowserWindow* window, int32_t element, const FormPoint* click);
// Appends a name or value in the form encoding.
void form_encode(std::string& out, std::string_view text);

// A control's command (its id, 8192 and above) from the view; false when
// no control of the current Document has that id.
bool form_command(BrowserWindow* window, int command, int notification);
// The element of a control window, or -1.
int32_t form_element_of(const Document* document, Window control);
// Moves the focus to the next (or previous) control with a window after
// `element` in element order, wrapping, and scrolls it into view; false
// when the page has none.
bool form_focus_next(BrowserWindow* window, int32_t element, bool backwards);
