#include "shell/idle_reset.h"

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/task.h"
#include "ext/security_modules.h"
#include "nav/load_manager.h"
#include "platform/dialog.h"
#include "platform/loop.h"
#include "platform/timer.h"
#include "shell/document_window.h"
#include "shell/lockdown.h"
#include "shell/startup.h"
#include "shell/subsystems.h"

namespace {

constexpr uint32_t IDLE_TIMER = 43971;
constexpr uint32_t IDLE_CHECK_MS = 1000;
constexpr int IDLE_MAX_SECONDS = 31 * 24 * 60 * 60;
// A page the person asked for is not taken away while it still arrives.
constexpr int64_t USER_LOAD_GRACE_MS = 30000;

bool resetting = false;
uint64_t input_at_last_reset = 0;

void idle_timer(Window, uint32_t) { idle_reset_check(); }

bool user_load_arriving() {
  if (platform_ms_since_input() >= USER_LOAD_GRACE_MS) return false;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && w->loading) return true;
  return false;
}

// The document window made first: the one that stays.
BrowserWindow* first_document_window() {
  BrowserWindow* first = nullptr;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && (!first || w->window_serial < first->window_serial)) first = w;
  return first;
}

// The start document for the next person; false when the user-name prompt
// was cancelled (then the program leaves, as it does at start-up).
bool next_start_document(std::string& document) {
  document = start_document_before_name();
  if (!startup.user_name_required && !prefs_terminal_flag("User_Name_Required")) return true;
  std::string extension = prefs_terminal_key("User_Name_Extension", ".html", 1024);
  return subsystem_user_name_prompt(document, extension);
}

// Once the first window has settled: how the program sees its screen, so
// an operator can tell that the browser fills it.
void note_display_once() {
  static bool noted = false;
  BrowserWindow* w = first_document_window();
  if (noted || !w || !window_alive(w->frame)) return;
  noted = true;
  Rect r = window_rect(w->frame);
  log_event("display", "screen " + std::to_string(screen_width()) + "x" + std::to_string(screen_height()) +
                           ", window " + std::to_string(r.width()) + "x" + std::to_string(r.height()));
}

}  // namespace

int idle_reset_seconds() { return prefs_terminal_number("Idle_Reset_Seconds", 0, 0, IDLE_MAX_SECONDS); }

void idle_reset_start() {
  input_at_last_reset = platform_input_count();
  if (hidden_window()) timer_start(hidden_window(), IDLE_TIMER, IDLE_CHECK_MS, idle_timer);
  platform_hide_pointer(prefs_terminal_switch("Hide_Cursor", false));
}

void idle_reset_check() {
  platform_hide_pointer(prefs_terminal_switch("Hide_Cursor", false));
  note_display_once();
  if (resetting || startup.exiting) return;
  int seconds = idle_reset_seconds();
  if (seconds <= 0) return;
  // Nobody has touched it since the last reset: it is as fresh as it gets.
  if (platform_input_count() == input_at_last_reset) return;
  if (platform_ms_since_input() < int64_t(seconds) * 1000) return;
  if (user_load_arriving()) return;
  idle_reset_now();
}

bool idle_reset_now() {
  if (resetting) return false;
  // Dialogs with loops of their own end first; the reset itself runs once
  // they have returned, so nothing is freed under a loop still running.
  if (platform_dismiss_dialogs() || platform_modal_depth() > 0) return false;
  BrowserWindow* keep = first_document_window();
  if (!keep) return false;
  resetting = true;
  log_event("reset", "no input for " + std::to_string(platform_ms_since_input() / 1000) + " seconds");
  for (BrowserWindow* w = window_list; w;) {
    BrowserWindow* next = w->next;
    if (w->kind == WINDOW_KIND_DOCUMENT) {
      task_cancel_window(w);
      close_errors_dialog(w);
      if (w != keep) close_document_window(w);
    }
    w = next;
  }
  subsystem_close_aux_windows();
  forget_window_pages(keep);
  // A password typed for a protected site must not let the next person in.
  forget_security_sessions();
  std::string home;
  if (!next_start_document(home)) {
    resetting = false;
    subsystem_user_name_cancelled();
    request_exit();
    return true;
  }
  prefs.home_page = home;
  if (browser_window_alive(keep)) navigate(keep, home.c_str(), NavigateOptions{.reload = true});
  input_at_last_reset = platform_input_count();
  resetting = false;
  return true;
}
