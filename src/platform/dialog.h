#pragma once
// Dialogs built from templates, message boxes, and their controls. A
// dialog is a Window; its procedure gets MSG_INIT_DIALOG (b: the parameter)
// and MSG_COMMAND (a: control id | notification << 16) and returns 1 for
// messages it handled.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

enum class ControlKind : uint8_t {
  Static,        // a text label
  PushButton,
  DefPushButton, // the button Enter presses
  CheckBox,
  Radio,
  GroupBox,
  Edit,          // single-line edit field
  PasswordEdit,
  MultiEdit,     // multi-line edit field
  ReadOnlyMultiEdit,
  ListBox,
  ComboBox,      // drop-down list
  ScrollBar,
  Picture,       // a picture file named by `text` (a path)
  // A horizontal track bar. What the user does with it reaches the
  // procedure as MSG_HSCROLL with a: a SCROLL_ code and b: the control id;
  // dialog_slider_pos tells where it now stands. Steps and page moves come
  // with SCROLL_END after them; a drag is SCROLL_THUMB_TRACK while it
  // moves, then SCROLL_THUMB_POSITION and SCROLL_END when it is let go.
  Slider,
  // A push button that shows the toolkit's own picture of a player
  // control, named by `text`: "play", "stop" or "pause" (also its tip).
  MediaButton,
};

// Control style bits.
enum : uint32_t { CTL_DISABLED = 1, CTL_HIDDEN = 2, CTL_CENTER = 4, CTL_RIGHT = 8, CTL_NO_TAB = 16 };

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  uint32_t style = 0;
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  std::vector<ControlTemplate> controls;
  bool centered = true;  // otherwise placed at (x, y) relative to the owner
  bool pixels = false;   // geometry is in pixels, not dialog units
  uint32_t background = 0xFFFFFFFF;  // 0x00BBGGRR fill of the client area; all ones: the default
};

// Notification codes in the high word of MSG_COMMAND.
enum : uint32_t { NOTIFY_CLICKED = 0, NOTIFY_SELECTION_CHANGE = 1, NOTIFY_DOUBLE_CLICK = 2, NOTIFY_CHANGE = 0x300 };
// Standard command ids.
enum : int { ID_OK = 1, ID_CANCEL = 2, ID_YES = 6, ID_NO = 7 };

using DialogProc = MsgResult (*)(Window dialog, uint32_t message, intptr_t a, intptr_t b);

// Runs a modal dialog; returns the value given to dialog_end, or -1 when
// the dialog could not be made.
int dialog_run_modal(const DialogTemplate& tmpl, Window owner, DialogProc proc, intptr_t param);
// Creates a modeless dialog (shown at once); NO_WINDOW on failure.
Window dialog_create_modeless(const DialogTemplate& tmpl, Window owner, DialogProc proc, intptr_t param);
// Ends a modal dialog with `result`, or destroys a modeless one.
void dialog_end(Window dialog, int result);
bool dialog_is_modal(Window dialog);
// Converts dialog units to pixels with the dialog font.
int dialog_units_x(int units);
int dialog_units_y(int units);

void dialog_set_item_text(Window dialog, int id, const std::string& text);
std::string dialog_item_text(Window dialog, int id);
void dialog_enable_item(Window dialog, int id, bool enable);
bool dialog_item_enabled(Window dialog, int id);
void dialog_show_item(Window dialog, int id, bool show);
void dialog_set_check(Window dialog, int id, bool checked);
bool dialog_checked(Window dialog, int id);
void dialog_set_focus_item(Window dialog, int id);
// Maximum number of characters an edit field accepts.
void dialog_set_text_limit(Window dialog, int id, int limit);
// List and combo boxes.
void dialog_list_clear(Window dialog, int id);
int dialog_list_add(Window dialog, int id, const std::string& text);
int dialog_list_selection(Window dialog, int id);
void dialog_list_select(Window dialog, int id, int index);
int dialog_list_count(Window dialog, int id);
std::string dialog_list_text(Window dialog, int id, int index);
// Track bars.
void dialog_slider_set_range(Window dialog, int id, int min, int max);
void dialog_slider_set_pos(Window dialog, int id, int pos);
int dialog_slider_pos(Window dialog, int id);
int dialog_slider_max(Window dialog, int id);
// Moves a track bar as the user would, through the toolkit's own paths:
// SCROLL_LINE_UP / DOWN and SCROLL_PAGE_UP / DOWN step it, SCROLL_THUMB_TRACK
// grips the thumb (if not yet held) and drags it to `pos`,
// SCROLL_THUMB_POSITION lets it go.
void dialog_slider_user_move(Window dialog, int id, int code, int pos = 0);
// Presses a control as a user's click would (used by keyboard shortcuts and tests).
void dialog_click_item(Window dialog, int id);

enum : uint32_t {
  MB_OK = 0, MB_OKCANCEL = 1, MB_YESNO = 4,
  MB_ICON_ERROR = 0x10, MB_ICON_QUESTION = 0x20, MB_ICON_WARNING = 0x30, MB_ICON_INFO = 0x40,
};
// Returns ID_OK, ID_CANCEL, ID_YES or ID_NO.
int message_box(Window owner, const std::string& text, const std::string& caption, uint32_t flags);

// Closes every dialog, message box, file dialog and pop-up menu the program
// shows, each as its Cancel (or Escape) would: modal loops return, modeless
// dialogs hear Cancel from their procedure. True when there was any.
bool platform_dismiss_dialogs();

// The caption a dialog draws inside itself (when no window manager draws
// it), empty when it draws none.
std::string dialog_drawn_title(Window dialog);

// Test hooks: a function that answers message boxes instead of the user,
// and one that is told about every modal dialog once it is shown (it may
// press its buttons with dialog_click_item).
void platform_set_message_box_answer(int (*answer)(const std::string& text, const std::string& caption,
                                                   uint32_t flags));
void platform_set_modal_dialog_hook(void (*hook)(Window dialog, int template_id));
int dialog_template_id(Window dialog);

// What a dialog shows of its labels and buttons, for checking templates:
// each text, whether the control is too small for it, and whether an "&"
// meant as a key mark is drawn as it stands.
struct DialogTextCheck {
  std::string text;
  bool cut = false;
  bool shows_ampersand = false;
};
std::vector<DialogTextCheck> dialog_check_texts(Window dialog);
