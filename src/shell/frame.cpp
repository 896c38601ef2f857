/*
 * Runs the full-screen frame around a document view and the About box opened from it.
 * create_frame_window passes the record as creation data, MSG_CREATE stores it on the window, and
 * later messages fetch it back through record_of, which can yield null. Size changes go to
 * place_view, keys and menu commands go on to the view, and closing either shuts one document
 * window or asks the whole program to exit. The About box is modeless, so a file-level handle
 * tracks it, and the other windows stay disabled until close_about runs.
 */
#include "shell/frame.h"

#include <string>

#include "core/errors.h"
#include "core/messages.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "core/task.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/picture.h"
#include "platform/profile.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "shell/document_window.h"
#include "shell/lockdown.h"
#include "shell/startup.h"
#include "shell/subsystems.h"

namespace {

// These defaults let the hooks be called without a null check. With no_handle in place,
// MSG_OPEN_URL falls through to bringing the existing frame forward.
void no_closing(BrowserWindow*) {}
bool no_handle(intptr_t, std::string*) { return false; }

Window about = NO_WINDOW;
constexpr const char* ABOUT_PICTURE = "splash.png";
constexpr int ABOUT_BUTTON_WIDTH = 90;
constexpr int ABOUT_BUTTON_HEIGHT = 26;
constexpr uint32_t LIGHT_GREY = 0x00C0C0C0;

BrowserWindow* record_of(Window frame) { return static_cast<BrowserWindow*>(window_data(frame)); }

int document_window_count() {
  int n = 0;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT) ++n;
  return n;
}

// Fits the view to the given client size. Both widths are read before the move, because a new
// width changes the line breaks and needs a full reformat, while a new height alone only affects
// scroll ranges and control positions. Going from 800x600 to 800x500 therefore keeps the layout.
void place_view(BrowserWindow* w, int width, int height) {
  if (!w || !window_alive(w->view_hwnd)) return;
  int old_width = window_client_rect(w->view_hwnd).width();
  Rect before = window_rect(w->view_hwnd);
  window_move(w->view_hwnd, 0, 0, width, height);
  int new_width = window_client_rect(w->view_hwnd).width();
  // The client width can change while the outer width does not, for instance when a scroll bar
  // comes or goes, so both are compared.
  if (new_width != old_width || before.width() != width) {
    w->reformat_pending = true;
    window_invalidate(w->view_hwnd);
  } else {
    view_update_scroll_ranges(w);
    view_hooks.place_controls(w);
  }
}

MsgResult copyright_proc(Window dialog, uint32_t message, intptr_t a, intptr_t) {
  if (message == MSG_INIT_DIALOG) {
    dialog_set_item_text(dialog, COPYRIGHT_EDIT_ID, copyright_text());
    return 1;
  }
  if (message == MSG_COMMAND) {
    // The control id is in the low 16 bits of the first argument.
    int id = int(a & 0xFFFF);
    if (id == ID_OK || id == ID_CANCEL) dialog_end(dialog, id);
    return 1;
  }
  return 0;
}

void show_copyright(Window owner) {
  DialogTemplate t;
  t.id = DIALOG_COPYRIGHT;
  t.caption = "Copyright Acknowledgement";
  t.width = 300;
  t.height = 180;
  t.controls = {
      {COPYRIGHT_EDIT_ID, ControlKind::ReadOnlyMultiEdit, "", 6, 6, 288, 146},
      {ID_OK, ControlKind::DefPushButton, "OK", 125, 158, 50, 14},
  };
  // A negative result means the dialog could not be made; otherwise the result is the button id
  // given to dialog_end.
  if (dialog_run_modal(t, owner, copyright_proc, 0) < 0)
    report_error(nullptr, TXT_JOIN, format_message(TXT_CANNOT_CREATE_DIALOG, t.caption.c_str(), nullptr).c_str());
}

// Undoes what show_about_box set up: the handle is cleared so the box can be opened again, and the
// windows disabled for it are enabled. Every way of closing the box must come through here, or
// they would stay disabled.
void close_about(Window dialog) {
  if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
  about = NO_WINDOW;
  dialog_end(dialog, ID_OK);
  set_windows_enabled(1, 1);
}

MsgResult about_proc(Window dialog, uint32_t message, intptr_t a, intptr_t) {
  switch (message) {
    case MSG_INIT_DIALOG:
      return 1;
    case MSG_ACTIVATE:
      // The box registers itself as the current dialog while active. On losing activation it
      // clears the entry only if it is still its own, so a dialog that has taken over meanwhile is
      // not wiped out.
      if (a) startup.current_dialog = dialog;
      else if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
      return 1;
    case MSG_COMMAND: {
      int id = int(a & 0xFFFF);
      if (id == ID_OK || id == ID_CANCEL) close_about(dialog);
      else if (id == ABOUT_COPYRIGHT_ID) show_copyright(dialog);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

FrameHooks frame_hooks = {no_closing, no_handle};

// Joins the texts in id order and stops at the first that would bring the total to the limit. With
// 4000 bytes so far, a part of 95 is added but one of 96 ends the loop, and later, shorter parts
// are not tried.
std::string copyright_text() {
  std::string text;
  for (int id = TXT_COPYRIGHT_FIRST; id <= TXT_COPYRIGHT_LAST; ++id) {
    std::string part = text_of(id);
    if (text.size() + part.size() >= COPYRIGHT_TEXT_LIMIT) break;
    text += part;
  }
  return text;
}

Window about_box() { return window_alive(about) ? about : NO_WINDOW; }

void show_about_box(Window owner) {
  // Only one About box exists at a time; a second request activates the open one.
  if (window_alive(about)) {
    window_activate(about);
    return;
  }
  std::string picture_path = startup.exe_dir + ABOUT_PICTURE;
  // The picture is loaded here just to measure it, then freed; the dialog control gets the path
  // instead. Without a picture the layout assumes 200x100, giving a box of 302x130 pixels with the
  // button column at x = 206.
  Picture* picture = picture_load(picture_path);
  int pw = picture ? picture_width(picture) : 200, ph = picture ? picture_height(picture) : 100;
  picture_free(picture);
  // From here on each way out must enable the windows again: close_about does it for a box that
  // opened, the failure branch below for one that did not.
  if (!set_windows_enabled(0, 1)) return;
  DialogTemplate t;
  t.id = DIALOG_ABOUT;
  t.caption = format_message(TXT_ABOUT_CAPTION, app_name, nullptr);
  t.pixels = true;
  t.background = LIGHT_GREY;
  t.width = pw + ABOUT_BUTTON_WIDTH + 12;
  t.height = ph + 30;
  std::string version = profile_read_text(ini_path, "Version", "Version", app_version, 127);
  int bx = pw + 6;
  t.controls = {
      {ABOUT_PICTURE_ID, ControlKind::Picture, picture_path, 0, 0, pw, ph},
      {ID_OK, ControlKind::DefPushButton, "OK", bx, 6, ABOUT_BUTTON_WIDTH, ABOUT_BUTTON_HEIGHT},
      {ABOUT_COPYRIGHT_ID, ControlKind::PushButton, "&Copyright...", bx, ABOUT_BUTTON_HEIGHT + 12,
       ABOUT_BUTTON_WIDTH, ABOUT_BUTTON_HEIGHT},
      {ABOUT_VERSION_ID, ControlKind::Static, format_message(TXT_ABOUT_VERSION, version.c_str(), nullptr), bx,
       ph - ABOUT_BUTTON_HEIGHT + 34 - 30, ABOUT_BUTTON_WIDTH, ABOUT_BUTTON_HEIGHT},
      {ABOUT_SUPPORT_ID, ControlKind::PushButton, "&Support...", bx, 2 * ABOUT_BUTTON_HEIGHT + 18,
       ABOUT_BUTTON_WIDTH, ABOUT_BUTTON_HEIGHT, CTL_HIDDEN | CTL_DISABLED},
  };
  about = dialog_create_modeless(t, owner, about_proc, 0);
  if (!about) {
    set_windows_enabled(1, 1);
    report_error(nullptr, TXT_JOIN, format_message(TXT_CANNOT_CREATE_DIALOG, t.caption.c_str(), nullptr).c_str());
  }
}

// The record travels as creation data, so the window procedure can attach it before window_create
// returns.
int create_frame_window(BrowserWindow* w) {
  std::string cls = class_name("%s_Frame");
  prefs.window_x = USE_DEFAULT_POSITION;
  prefs.window_y = 0;
  Window frame = window_create(cls, "", WS_POPUP | WS_STAY_AT_BOTTOM, 0, 0, screen_width(), screen_height(),
                               NO_WINDOW, w);
  if (!frame) {
    report_error(nullptr, TXT_CANNOT_CREATE_WINDOW, cls.c_str());
    return 0;
  }
  w->frame = frame;
  return 1;
}

void frame_show(BrowserWindow* w) {
  if (!w || !window_alive(w->frame)) return;
  // The frame is shown before its client area is measured, so the view gets the full-screen size.
  // Focus goes to the frame, not the view, because the frame handles the keys.
  window_show_full_screen(w->frame);
  Rect client = window_client_rect(w->frame);
  place_view(w, client.width(), client.height());
  window_set_focus(w->frame);
  // The splash stays in front while it lasts; a kiosk session often has no
  // window manager to honour "top-most" by itself.
  if (window_alive(splash_window())) window_raise(splash_window());
}

void forward_to_view(Window frame, int command) {
  BrowserWindow* w = record_of(frame);
  if (!w || !window_alive(w->view_hwnd)) {
    // The command appears in hexadecimal: CMD_HOME, 22, is reported as 16.
    report_error(w, TXT_JOIN, format_message(TXT_CANNOT_FORWARD, str_format("%x", command).c_str(), nullptr).c_str());
    return;
  }
  view_command(w, command, NO_WINDOW, 0);
}

void frame_command(Window frame, int command) {
  switch (command) {
    case CMD_EXIT:
      if (confirm_exit()) request_exit();
      return;
    case CMD_HOME:
    case CMD_RELOAD:
      forward_to_view(frame, command);
      return;
    case CMD_ABOUT:
      show_about_box(frame);
      return;
    default:
      return;
  }
}

// Picks the cursor from the busy level first and the link state second. False leaves the choice to
// the caller, which happens for a null record, a disabled frame, or an idle window with the
// pointer over a link.
bool frame_cursor_request(BrowserWindow* w) {
  if (!w) return false;
  if (window_alive(w->frame) && !window_enabled(w->frame)) return false;
  int level = busy_level(w);
  if (level >= BUSY_MODAL) {
    window_set_cursor(CURSOR_WAIT);
    return true;
  }
  if (level == BUSY_BUSY) {
    window_set_cursor(w->over_link ? CURSOR_LINK : CURSOR_BUSY);
    return true;
  }
  if (!w->over_link) {
    window_set_cursor(CURSOR_ARROW);
    return true;
  }
  return false;
}

MsgResult frame_window_proc(Window frame, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_CREATE) {
    auto* w = reinterpret_cast<BrowserWindow*>(b);
    // Messages that arrive before this point find no record, so the handlers below must cope with
    // a null one.
    window_set_data(frame, w);
    if (w) w->frame = frame;
    return 0;
  }
  BrowserWindow* w = record_of(frame);
  switch (message) {
    case MSG_DESTROY:
      if (!lockdown_frame_destroyed()) {
        // The log-off was refused: the program stays, and the next start
        // of it gets a window again.
        startup.exiting = false;
        return 0;
      }
      if (document_window_count() == 0) post_quit_message(0);
      return 0;
    case MSG_SIZE:
      // A minimized frame has no useful client size; passing it on would reformat the page for
      // nothing.
      if (!window_minimized(frame)) place_view(w, int(a), int(b));
      return 0;
    case MSG_ACTIVATE:
      if (a && w) active_window = w;
      return 0;
    case MSG_PAINT:
      lockdown_frame_painted(frame);
      return 0;
    case MSG_CLOSE:
      if (document_window_count() <= 1) {
        // The frames have no caption: only the keyboard or the window
        // system can ask, and a terminal that may not be left ignores it.
        if (!exit_allowed()) return 0;
        // Confirmation is asked only while tasks are running; an idle program exits at once.
        if (task_any() && !confirm_exit()) return 0;
        request_exit();
      } else if (w) {
        // With other documents still open, only this window closes and the program goes on.
        close_document_window(w);
      }
      return 0;
    case MSG_SET_CURSOR:
      return frame_cursor_request(w) ? 1 : 0;
    case MSG_WINDOW_POS_CHANGING:
      // The structure is handed over by pointer while the change is still pending, so the order
      // can be altered before it takes effect.
      lockdown_frame_order_changing(reinterpret_cast<WindowPos*>(b));
      return 0;
    case MSG_KEY_DOWN:
      // The lockdown check comes first so that a refused key reaches neither the Alt+F4 branch nor
      // the view.
      if (lockdown_key_refused(uint32_t(a), uint32_t(b))) return 0;
      if (uint32_t(a) == KEY_F4 && (uint32_t(b) & MOD_ALT)) {
        // Alt+F4 closes the frame as its close box would.
        send_message(frame, MSG_CLOSE);
        return 0;
      }
      view_key_down(w, uint32_t(a), uint32_t(b));
      return 0;
    case MSG_COMMAND:
      frame_command(frame, int(a & 0xFFFF));
      return 0;
    case MSG_ENTER_IDLE:
      // Keeps loads and other tasks moving while a modal dialog or menu runs its own loop.
      pump_tasks_while_idle();
      return 0;
    case MSG_OPEN_URL: {
      std::string url;
      if (b && frame_hooks.string_of_handle(b, &url)) {
        // The address is cut before use, since it arrives in a message. Afterwards the first
        // document in the list with a living frame is activated, whatever the load returned.
        str_cut(url, 1025);
        open_document_window(url.c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
        for (BrowserWindow* d = window_list; d; d = d->next)
          if (d->kind == WINDOW_KIND_DOCUMENT && window_alive(d->frame)) {
            window_activate(d->frame);
            break;
          }
      } else {
        if (window_minimized(frame)) window_show(frame);
        window_activate(frame);
      }
      return 1;
    }
    case MSG_FILE_TYPE_ANSWER: {
      Rect client = window_client_rect(frame);
      // The client size is usually unchanged here, so this mostly refreshes the scroll ranges and
      // control positions.
      place_view(w, client.width(), client.height());
      return 0;
    }
    default:
      return default_window_proc(frame, message, a, b);
  }
}
