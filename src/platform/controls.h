#pragma once
// Fill-in controls that live as child windows inside another window (a
// document view): edit fields, check boxes, radio buttons, push buttons,
// list boxes and drop-down lists. Each is a Window with a checked handle.
//
// A control is created hidden at size 0 and is moved and shown with the
// ordinary window functions (window_move, window_show, window_set_focus,
// window_set_data ...). Clicks on check boxes, radio buttons and push
// buttons reach the parent as MSG_COMMAND with a = id | NOTIFY_CLICKED << 16
// and b = the control. Keys pressed in a control go first to the control's
// key procedure (MSG_KEY_DOWN / MSG_KEY_UP with a = KEY_ code, b = MOD_
// bits); when it returns nonzero the control never sees the key. Tab with
// Shift arrives as KEY_TAB with MOD_SHIFT.
//
// Text is 8-bit ISO-8859-1. Multi-line fields give their line ends as
// CR LF and take any of CR LF, LF CR, LF or CR as one line end.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/font.h"
#include "platform/window.h"

enum class FieldKind : uint8_t {
  Edit,          // one line, bordered, scrolls sideways as the user types
  PasswordEdit,  // one line, every character shown as a mask
  MultiEdit,     // several lines, Enter makes a new line; scroll bars as asked
  CheckBox,      // checks and unchecks itself when clicked
  Radio,         // checked only by the program (field_set_check)
  PushButton,
  ListBox,       // one selected item, vertical scroll bar
  MultiListBox,  // extended selection, vertical scroll bar
  DropDown,      // a drop-down list without editing
};

// Scroll bars of a MultiEdit.
enum : uint32_t { FIELD_VSCROLL = 1, FIELD_HSCROLL = 2 };

// Longest text an edit field accepts when nothing smaller was asked for.
constexpr int FIELD_TEXT_LIMIT_MAX = 32767;

// NO_WINDOW when the toolkit is not running or the control cannot be made.
Window field_create(Window parent, FieldKind kind, int id, const std::string& text, WindowProc keys,
                    uint32_t scroll_bars = 0);
// Destroys the control: its handle is dead at once, the toolkit's object
// goes at the next pump (it may be inside its own key or click).
void field_destroy(Window control);
bool field_is_control(Window control);
int field_id(Window control);
// Until the user comes near a control (pointer, focus, click) or the
// program needs its toolkit widget, a control is only a picture of itself
// holding its values; this says whether the widget has been made.
bool field_realized(Window control);
// The control that has the keyboard focus, or else window_focus().
Window field_focus();
// Shows or hides many controls at once, faster than one by one.
void field_show_many(const std::vector<Window>& controls, bool show);

void field_set_text(Window control, const std::string& text);
std::string field_text(Window control);
// Largest number of characters an edit field accepts (0: the maximum).
void field_set_limit(Window control, int characters);
void field_set_check(Window control, bool checked);
bool field_checked(Window control);

// Lists and drop-downs. Items are added in order; adding many in a row is
// cheap (they reach the toolkit in one batch).
int field_list_add(Window control, const std::string& text);
int field_list_count(Window control);
std::string field_list_text(Window control, int index);
// The current item of a single list or drop-down (-1 none).
void field_list_set_current(Window control, int index);
int field_list_current(Window control);
// Selection of a multiple list (also works on single lists).
void field_list_set_selected(Window control, int index, bool selected);
bool field_list_selected(Window control, int index);
std::vector<int> field_list_selection(Window control);
void field_list_clear_selection(Window control);
// How many items a drop-down shows when open.
void field_set_dropdown_rows(Window control, int rows);
void field_open_dropdown(Window control);
void field_close_dropdown(Window control);
bool field_dropdown_open(Window control);

// What controls are sized from: the default control font, the extent of a
// text in it, the standard check-box glyph and the height of a closed
// drop-down list.
FontMetrics control_font_metrics();
int32_t control_text_width(const std::string& text);
struct GlyphSize {
  int32_t width, height;
};
GlyphSize check_box_glyph_size();
int32_t dropdown_closed_height();
// The height of a list box that shows `rows` whole rows: the toolkit's own
// row height (taller than the font's) times rows, plus its frame.
int32_t list_box_height(int rows);
// How many rows of a list box are wholly in view, as its toolkit widget
// lays them out.
int field_list_rows_in_view(Window control);

// Synthetic input for tests and scripts, delivered through the window
// system's key path to the focus window (a control inside `target`'s
// top-level window receives it when it has the focus).
void platform_press_key(uint32_t key, uint32_t modifiers, Window target = NO_WINDOW);
void platform_type_text(const std::string& text, Window target = NO_WINDOW);
// Presses a control as a user's click would (buttons click, others take
// the focus).
void platform_click_control(Window control);
// A left click at (x, y) in a window's client area, through the window
// system's mouse path: the pointer moves there, the button goes down and up.
void platform_click_at(Window window, int x, int y);
