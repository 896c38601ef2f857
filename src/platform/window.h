#pragma once
// Windows, window classes and messages. A Window is a checked id: a stale
// handle is detected and ignored, never dereferenced. Every window is
// backed by a toolkit widget that turns input into messages for the
// window's procedure.
#include <cstdint>
#include <string>

using Window = uint32_t;
constexpr Window NO_WINDOW = 0;

using MsgResult = intptr_t;
using WindowProc = MsgResult (*)(Window window, uint32_t message, intptr_t a, intptr_t b);

// Messages. Numbers from 1024 on are the program's own and keep the values
// the rest of the program uses.
enum : uint32_t {
  MSG_NULL = 0,
  MSG_CREATE = 1,        // b: the create parameter
  MSG_DESTROY = 2,
  MSG_MOVE = 3,          // a: x, b: y (client origin in screen coordinates)
  MSG_SIZE = 5,          // a: client width, b: client height
  MSG_ACTIVATE = 6,      // a: 1 active, 0 inactive
  MSG_SET_FOCUS = 7,
  MSG_KILL_FOCUS = 8,
  MSG_ENABLE = 10,       // a: 1 enabled
  MSG_PAINT = 15,        // a: DrawContext*, b: const Rect* (the dirty rectangle)
  MSG_CLOSE = 16,
  MSG_QUERY_END_SESSION = 17,
  MSG_QUIT = 18,
  MSG_ERASE_BACKGROUND = 20,  // a: DrawContext*; return 1 when erased
  MSG_SYSCOLOR_CHANGE = 21,
  MSG_SHOW = 24,         // a: 1 shown
  MSG_SET_CURSOR = 32,   // a: hit-test code; return 1 when the cursor was set
  MSG_MOUSE_ACTIVATE = 33,
  MSG_WINDOW_POS_CHANGING = 70,  // b: WindowPos*; clear WP_CHANGE_ORDER to keep the order
  MSG_NC_HIT_TEST = 132, // a: x, b: y (screen); return a HIT_ code
  MSG_KEY_DOWN = 256,    // a: key code (KEY_...), b: modifier bits (MOD_...)
  MSG_KEY_UP = 257,
  MSG_CHAR = 258,        // a: the character (Unicode), b: modifier bits
  MSG_INIT_DIALOG = 272, // b: the dialog parameter
  MSG_COMMAND = 273,     // a: command or control id | notification << 16, b: control window
  MSG_TIMER = 275,       // a: timer id
  MSG_HSCROLL = 276,     // a: code | position << 16
  MSG_VSCROLL = 277,
  MSG_ENTER_IDLE = 289,  // sent to the owner of a modal loop that is about to wait
  MSG_MOUSE_MOVE = 512,  // a: x | y << 16 (client, signed 16-bit), b: modifier bits
  MSG_LBUTTON_DOWN = 513,
  MSG_LBUTTON_UP = 514,
  MSG_LBUTTON_DBLCLK = 515,
  MSG_RBUTTON_DOWN = 516,
  MSG_RBUTTON_UP = 517,
  MSG_MOUSE_WHEEL = 522, // a: delta (120 a notch, positive away from the user)
  MSG_USER = 1024,
};

// Modifier bits of key and mouse messages.
enum : uint32_t { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4, MOD_LBUTTON = 8, MOD_RBUTTON = 16 };

// Key codes (the 8-bit values the program's key handling uses).
enum : uint32_t {
  KEY_BACK = 8, KEY_TAB = 9, KEY_RETURN = 13, KEY_SHIFT = 16, KEY_CONTROL = 17, KEY_MENU = 18,
  KEY_ESCAPE = 27, KEY_SPACE = 32, KEY_PRIOR = 33, KEY_NEXT = 34, KEY_END = 35, KEY_HOME = 36,
  KEY_LEFT = 37, KEY_UP = 38, KEY_RIGHT = 39, KEY_DOWN = 40, KEY_INSERT = 45, KEY_DELETE = 46,
  KEY_F1 = 112, KEY_F4 = 115, KEY_F5 = 116,
};

// Hit-test codes of MSG_NC_HIT_TEST / MSG_SET_CURSOR.
// HIT_ERROR: a button went down over a window that takes no input now (b:
// the button's message).
enum : int { HIT_ERROR = -2, HIT_NOWHERE = 0, HIT_CLIENT = 1, HIT_CAPTION = 2, HIT_BORDER = 18 };

// Window style bits.
enum : uint32_t {
  WS_CHILD = 1u << 0,
  WS_POPUP = 1u << 1,       // no caption, no frame decoration
  WS_OVERLAPPED = 1u << 2,  // a normal top-level window
  WS_VISIBLE = 1u << 3,
  WS_BORDER = 1u << 4,      // thin one-pixel border
  WS_TOPMOST = 1u << 5,
  WS_VSCROLL = 1u << 6,
  WS_HSCROLL = 1u << 7,
  WS_STAY_AT_BOTTOM = 1u << 8,
  WS_TOOL = 1u << 9,        // no task-bar entry
};

// Class style bits.
enum : uint32_t { CS_OWN_DC = 1, CS_DOUBLE_CLICKS = 2 };

enum : int { CURSOR_NONE = 0, CURSOR_ARROW = 1, CURSOR_WAIT = 2, CURSOR_LINK = 325, CURSOR_BUSY = 326 };

constexpr int USE_DEFAULT_POSITION = int(0x80000000u);

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

enum : uint32_t { WP_CHANGE_ORDER = 1 };
struct WindowPos {
  Window window = NO_WINDOW;
  uint32_t flags = 0;  // WP_ bits
  bool to_front = false;
};

struct WindowClass {
  std::string name;
  WindowProc proc = nullptr;
  uint32_t style = 0;   // CS_ bits
  int cursor = CURSOR_ARROW;
  int icon = 0;
};

// Registering a name twice fails; unregistering unknown names is harmless.
bool window_class_register(const WindowClass& cls);
void window_class_unregister(const std::string& name);
bool window_class_exists(const std::string& name);

Window window_create(const std::string& class_name, const std::string& caption, uint32_t style, int x,
                     int y, int width, int height, Window parent = NO_WINDOW, void* create_param = nullptr);
// Destroys a window and its children (children first get MSG_DESTROY).
void window_destroy(Window window);
bool window_alive(Window window);
std::string window_class_name(Window window);
Window window_parent(Window window);

void window_set_data(Window window, void* data);
void* window_data(Window window);

void window_show(Window window);
void window_hide(Window window);
bool window_visible(Window window);
void window_minimize(Window window);
bool window_minimized(Window window);
void window_show_full_screen(Window window);
void window_move(Window window, int x, int y, int width, int height);
Rect window_rect(Window window);        // outer rectangle in screen coordinates
Rect window_client_rect(Window window); // 0, 0, width, height
// The client area in screen coordinates.
Rect window_client_screen_rect(Window window);
// Moves the outer top-left corner of a top-level window, keeping its size.
void window_move_to(Window window, int x, int y);
// Resizes a window so that its client area (without scroll bars and menu
// bar) is width x height, keeping its position.
void window_set_client_size(Window window, int width, int height);
// Resizes a top-level window to an outer size (its frame included),
// keeping its position.
void window_resize_outer(Window window, int width, int height);
void window_raise(Window window);
void window_lower(Window window);
void window_set_stay_at_bottom(Window window, bool on);
void window_enable(Window window, bool enable);
bool window_enabled(Window window);
void window_set_focus(Window window);
Window window_focus();
void window_activate(Window window);
Window window_active();
void window_set_caption(Window window, const std::string& caption);
std::string window_caption(Window window);
void window_invalidate(Window window, const Rect* rect = nullptr);
void window_update(Window window);  // paint now what is invalid
void window_set_cursor(int cursor);
// Hides the mouse pointer over every window of the program (touch screens),
// whatever shape the windows ask for, or shows it again.
void platform_hide_pointer(bool hide);
bool platform_pointer_hidden();
void window_capture_mouse(Window window);
void window_release_mouse();
// Top-level windows, front to back.
int window_top_levels(Window* out, int max);
// Every top-level window the toolkit shows now, the program's dialogs,
// message boxes and file dialogs included (not only those made here).
int window_shown_top_level_count();
Window window_find_by_class(const std::string& class_name);

// Messages. Posting queues the message on the toolkit's event queue, so
// modal loops deliver it too; sending calls the procedure at once.
bool post_message(Window window, uint32_t message, intptr_t a = 0, intptr_t b = 0);
MsgResult send_message(Window window, uint32_t message, intptr_t a = 0, intptr_t b = 0);
// What a procedure returns for messages it does not handle.
MsgResult default_window_proc(Window window, uint32_t message, intptr_t a, intptr_t b);

// Whether something draws captions around top-level windows: a window
// manager on X, the toolkit itself on Wayland; not on a bare X server or
// the offscreen platform (the usual kiosk session and the tests).
bool platform_window_manager_decorates();

// Screen and system metrics.
int screen_width();
int screen_height();
int system_border_height();
int caption_height();
int caption_button_width();
// The sizing frame a window manager draws around an overlapping window (0
// where nothing decorates windows), and the extent of window scroll bars.
int frame_border_width();
int frame_border_height();
int scroll_bar_width();
int scroll_bar_height();
// The screen's rows kept for minimised windows and panels (what the
// available area leaves out at the bottom), and the smallest height of a
// window with a caption.
int icon_spacing_height();
int minimum_window_height();
// Modifier keys held right now.
bool key_ctrl_down();
bool key_shift_down();
void beep();

// System colours as 0x00BBGGRR.
enum : int { SYSCOLOR_WINDOW = 5, SYSCOLOR_WINDOW_TEXT = 8, SYSCOLOR_BUTTON_FACE = 15 };
uint32_t system_colour(int which);

// Scroll bars of windows made with WS_VSCROLL / WS_HSCROLL. A bar whose
// range is empty is greyed. Its actions reach the window as MSG_VSCROLL or
// MSG_HSCROLL with a: code | position << 16.
enum : int { SCROLL_HORZ = 0, SCROLL_VERT = 1 };
enum : int {
  SCROLL_LINE_UP = 0, SCROLL_LINE_DOWN = 1, SCROLL_PAGE_UP = 2, SCROLL_PAGE_DOWN = 3,
  SCROLL_THUMB_POSITION = 4, SCROLL_THUMB_TRACK = 5, SCROLL_TOP = 6, SCROLL_BOTTOM = 7,
  SCROLL_END = 8,
};
void window_set_scroll_range(Window window, int bar, int min, int max);
void window_set_scroll_pos(Window window, int bar, int pos);
int window_scroll_pos(Window window, int bar);
// The part of the range in view, which sizes the thumb (0: a small thumb).
void window_set_scroll_page(Window window, int bar, int page);
int window_scroll_page(Window window, int bar);
// The range last set.
int window_scroll_max(Window window, int bar);
bool window_scroll_enabled(Window window, int bar);
bool window_scroll_bar_visible(Window window, int bar);

// The window system's own id of a top-level window (0 when it has none),
// so tests can compare what they see on a real display.
uint64_t window_native_id(Window window);
