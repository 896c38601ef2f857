#include "shell/lockdown.h"

#include "core/prefs.h"
#include "core/strings.h"
#include "core/url.h"
#include "platform/dialog.h"
#include "platform/dialog_close.h"
#include "platform/session.h"
#include "resources/dialogs_lockdown.h"
#include "shell/startup.h"

namespace {

// What the start document may grow to, without its NUL.
constexpr size_t START_DOCUMENT_MAX = START_DOCUMENT_SIZE - 1;

struct UserNamePrompt {
  int limit = 1;      // characters the field takes
  size_t room = 0;    // characters the name may take in the start document
  std::string name;
};

// A name must stay one segment of the start document's path, and fit.
bool name_acceptable(const UserNamePrompt& prompt) {
  const std::string& name = prompt.name;
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.find_first_not_of('.') == std::string::npos) return false;
  return url_escape(name, ESC_XALPHA).size() <= prompt.room;
}

MsgResult user_name_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  switch (message) {
    case MSG_INIT_DIALOG: {
      auto* prompt = reinterpret_cast<UserNamePrompt*>(b);
      window_set_data(dialog, prompt);
      dialog_enable_item(dialog, ID_OK, false);
      dialog_set_text_limit(dialog, USER_NAME_EDIT_ID, prompt->limit);
      // Centred across, its middle a third of the way down the screen.
      Rect r = window_rect(dialog);
      int x = (screen_width() - r.width()) / 2;
      int y = screen_height() / 3 - r.height() / 2;
      window_move(dialog, x, y, window_client_rect(dialog).width(), window_client_rect(dialog).height());
      if (is_system_shell()) dialog_enable_item(dialog, ID_CANCEL, false);
      dialog_route_close(dialog);
      dialog_set_focus_item(dialog, USER_NAME_EDIT_ID);
      startup.current_dialog = dialog;
      return 1;
    }
    case MSG_ACTIVATE:
      if (a) startup.current_dialog = dialog;
      else if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
      return 0;
    case MSG_COMMAND: {
      auto* prompt = static_cast<UserNamePrompt*>(window_data(dialog));
      int id = int(a & 0xFFFF);
      uint32_t notification = uint32_t(a) >> 16;
      if (id == USER_NAME_EDIT_ID && notification == NOTIFY_CHANGE) {
        prompt->name = dialog_item_text(dialog, USER_NAME_EDIT_ID);
        str_cut(prompt->name, size_t(prompt->limit) + 1);
        dialog_enable_item(dialog, ID_OK, name_acceptable(*prompt));
        return 1;
      }
      if (id == ID_OK && notification == NOTIFY_CLICKED) {
        if (name_acceptable(*prompt)) dialog_end(dialog, 1);
        return 1;
      }
      if (id == ID_CANCEL && notification == NOTIFY_CLICKED) {
        dialog_end(dialog, 0);
        return 1;
      }
      return 0;
    }
    case MSG_CLOSE:
      // Closing always cancels, even with Cancel greyed for the shell.
      dialog_end(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int is_system_shell() {
  std::string upper = app_short_name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return str_starts_with_nocase(platform_system_shell(), upper) ? 1 : 0;
}

bool log_user_off() { return platform_log_off(); }

int ask_user_name(std::string& start_document, const std::string& extension) {
  // The name, a "/" and the extension must fit with the start document;
  // the field takes no more than what will be used.
  long room = long(START_DOCUMENT_MAX) - long(start_document.size()) - long(extension.size());
  UserNamePrompt prompt;
  prompt.limit = room - 1 > 0 ? int(room - 1) : 1;
  prompt.room = room - 1 > 0 ? size_t(room - 1) : 0;

  int result = dialog_run_modal(user_name_dialog_template(), NO_WINDOW, user_name_proc, intptr_t(&prompt));
  if (startup.current_dialog != NO_WINDOW && !window_alive(startup.current_dialog))
    startup.current_dialog = NO_WINDOW;
  if (result != 1 || !name_acceptable(prompt)) return 0;

  if (start_document.empty() || start_document.back() != '/') start_document += '/';
  start_document += url_escape(prompt.name, ESC_XALPHA);
  start_document += extension;
  str_cut(start_document, START_DOCUMENT_SIZE);
  return 1;
}

bool exit_allowed() { return startup.exit_allowed && !prefs_terminal_flag("No_Exit"); }

bool home_allowed() { return prefs_terminal_flag("Home_Allowed"); }

namespace {

bool has_focus(Window frame) {
  for (Window w = window_focus(); w != NO_WINDOW; w = window_parent(w))
    if (w == frame) return true;
  return window_active() == frame;
}

}  // namespace

void lockdown_frame_painted(Window frame) {
  if (!window_alive(frame) || key_ctrl_down() || has_focus(frame)) return;
  window_lower(frame);
}

void lockdown_frame_order_changing(WindowPos* pos) {
  if (!pos || !(pos->flags & WP_CHANGE_ORDER) || key_ctrl_down()) return;
  if (pos->to_front) {
    pos->flags &= ~WP_CHANGE_ORDER;
    window_lower(pos->window);
  }
}

void lockdown_frame_clicked(Window frame) {
  if (!window_alive(frame)) return;
  if (key_ctrl_down()) window_raise(frame);
  else window_lower(frame);
}

bool lockdown_key_refused(uint32_t key, uint32_t modifiers) {
  return key == KEY_F4 && (modifiers & MOD_ALT) && !exit_allowed();
}

bool lockdown_frame_destroyed() {
  // A session that is ending is not logged off again; whether the log-off
  // works or not, the program goes with it.
  if (!is_system_shell() || startup.session_ending) return true;
  return log_user_off();
}
