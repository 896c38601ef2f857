/*
 * Turns message numbers into text for a window's Errors dialog, a result code for a load that
 * another program drives, or a log line alone, and keeps a stack of progress entries for a window.
 * report_error is the gate: it formats and logs, then drops the message, stores a code or hands
 * the text to append_error_text, which picks the window. Text that finds no window waits in
 * pending_text and goes in front of the next text shown. Progress calls start at the top entry,
 * and reports reach progress_reporter only while the window has a progress_service; a report
 * answered with true cancels the window's tasks.
 */
#include "core/errors.h"

#include <cstring>

#include "core/log.h"
#include "core/strings.h"
#include "core/task.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/window.h"
#include "resources/dialogs.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "core/runtime.h"

ProgressReporter progress_reporter;

namespace {

constexpr size_t MESSAGE_LIMIT = 1024;
std::string pending_text;

// printf with only the %s conversions the message texts use; any other
// conversion is copied as it stands, so a text can never read arguments
// that are not there.
std::string fill(const char* format, const char* first, const char* second) {
  std::string out;
  const char* args[2] = {first, second};
  int used = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    if (p[1] == 's') {
      if (used < 2 && args[used]) out += args[used];
      ++used;
      ++p;
      continue;
    }
    out += *p;
  }
  return out;
}

// Prefers the active window, then the newest document window in the list. Null means there is no
// document window at all, which sends the text to pending_text.
BrowserWindow* first_document_window() {
  if (active_window && browser_window_alive(active_window) && active_window->kind == WINDOW_KIND_DOCUMENT)
    return active_window;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT) return w;
  return nullptr;
}

BrowserWindow* window_of_errors_dialog(Window dialog) {
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->errors_dialog == dialog) return w;
  return nullptr;
}

// The link is cleared first, so a message that reaches the dialog while it ends no longer finds
// this window. The frame was disabled when the dialog opened and must be enabled here, or it would
// stay dead to input.
void close_dialog_of(BrowserWindow* w) {
  Window dialog = w->errors_dialog;
  w->errors_dialog = NO_WINDOW;
  w->errors_text.clear();
  if (window_alive(w->frame)) window_enable(w->frame, true);
  if (window_alive(dialog)) dialog_end(dialog, ID_OK);
}

MsgResult errors_dialog_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  switch (message) {
    case MSG_INIT_DIALOG:
      return 1;
    case MSG_ACTIVATE:
      // On deactivation the field is cleared only if it still names this dialog; another dialog
      // may have been activated and entered itself already.
      startup.current_dialog = a ? dialog : (startup.current_dialog == dialog ? NO_WINDOW : startup.current_dialog);
      return 1;
    case MSG_COMMAND: {
      int id = int(a & 0xFFFF);
      if (id == ID_OK || id == ID_CANCEL) {
        // Normal closing goes through the window, so that its frame is enabled again. A dialog no
        // window claims any more is just ended.
        BrowserWindow* w = window_of_errors_dialog(dialog);
        if (w) close_dialog_of(w);
        else dialog_end(dialog, id);
        if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
      }
      return 1;
    }
    default:
      return 0;
  }
}

Window create_errors_dialog(BrowserWindow* w) {
  DialogTemplate t = errors_dialog_template();
  // One caption height plus a border lower, one caption button plus a
  // border further right than the template says.
  int border = system_border_height();
  // Centering is turned off so that the offset added below counts from the template's own
  // position. With a caption button 18 wide and a border of 1, the dialog moves 19 to the right;
  // its size stays the same.
  t.centered = false;
  Window owner = window_alive(w->frame) ? w->frame : NO_WINDOW;
  Window dialog = dialog_create_modeless(t, owner, errors_dialog_proc, 0);
  if (!dialog) return NO_WINDOW;
  Rect r = window_rect(dialog);
  window_move(dialog, r.left + caption_button_width() + border, r.top + caption_height() + border, r.width(),
              r.height());
  return dialog;
}

// Does nothing for a window without a progress_service or before a reporter is installed.
void report_status(BrowserWindow* w) {
  if (!w || w->progress_service.empty() || !progress_reporter.report) return;
  std::string text = status_text(w);
  int percent = progress_percent(w);
  if (progress_reporter.report(w, text.c_str(), percent)) task_cancel_window(w);
}

// Takes the percentage from the caller and clamps it, since mapped can give values outside 0 to
// 100.
void report_percent(BrowserWindow* w, int percent) {
  if (!w || w->progress_service.empty() || !progress_reporter.report) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  std::string text = status_text(w);
  if (progress_reporter.report(w, text.c_str(), percent)) task_cancel_window(w);
}

// Scales x from 0..range_total onto range_start..range_end. With a range of 20 to 80 and a total
// of 300, position 150 gives 150 * 60 / 300 + 20 = 50. The product is formed in 64 bits so large
// byte counts do not overflow, and the result is not clamped.
int mapped(const ProgressEntry* e, int x) {
  long long v = (long long)x * (e->range_end - e->range_start) / (e->range_total ? e->range_total : 1);
  return int(v + e->range_start);
}

void reevaluate_cursor(BrowserWindow* w) {
  // Setting the cursor to where it is makes the windows under it choose
  // their shape again for the new busy level.
  if (w && window_alive(w->view_hwnd)) send_message(w->view_hwnd, MSG_SET_CURSOR, HIT_CLIENT, 0);
}

// Above level 2 the override is dropped, so status_text falls back to the entry's own text.
void after_text_change(BrowserWindow* w) {
  if (w->progress && w->progress->busy_level > 2) w->status_override.clear();
  else report_status(w);
}

// Messages about the network itself rather than about a page.
bool is_network_message(int id) { return id == TXT_NO_ADDRESS || id == TXT_NETWORK_INIT_FAILED; }

}  // namespace

// A lone argument fills the first %s, whichever parameter it came in. With no argument the text is
// used raw, so a "%%" in it stays doubled. The result is cut to 1023 bytes.
std::string format_message(int id, const char* first, const char* second) {
  const char* format = text_of(id);
  std::string out;
  if (!first && !second) out = format;
  else if (first && !second) out = fill(format, first, nullptr);
  else if (!first && second) out = fill(format, second, nullptr);
  else out = fill(format, first, second);
  if (out.size() > MESSAGE_LIMIT - 1) out.resize(MESSAGE_LIMIT - 1);
  return out;
}

void report_error(BrowserWindow* window, int id, const char* first, const char* second) {
  // Joining needs both arguments non-null, as format_message would otherwise skip fill or leave
  // the raw text with its %s.
  if (id == TXT_JOIN) {
    if (!first) first = "";
    if (!second) second = "";
  }
  std::string message = format_message(id, first, second);
  // Logging comes before the quiet test, so a message that is kept from the user still leaves a
  // trace.
  int level = task_quiet_level(task_current());
  bool quiet = level == TASK_QUIET_ALL || (level == TASK_QUIET_NETWORK && is_network_message(id));
  log_event(level == TASK_QUIET_ALL ? "picture" : "error", message);
  if (quiet) return;
  // Nobody sits in front of a window-less load or one with an open transaction, so the failure is
  // left as a code in dde_error and no dialog opens. A later error overwrites the earlier code.
  if (window && browser_window_alive(window) && (window->kind == WINDOW_KIND_CONTEXT || window->dde_transaction)) {
    switch (id) {
      case TXT_NOT_FOUND:
      case TXT_NO_ADDRESS:
      case TXT_SERVER_PROBLEM:
        window->dde_error = DDE_ERROR_NOT_FOUND;
        break;
      case TXT_DISK_FULL:
        window->dde_error = DDE_ERROR_DISK_FULL;
        break;
      default:
        window->dde_error = DDE_ERROR_FAILED;
        break;
    }
    return;
  }
  // Without a window the current task's window is used. A dead one becomes null, which makes
  // append_error_text look for a document window instead.
  BrowserWindow* target = window ? window : task_window(task_current());
  if (target && !browser_window_alive(target)) target = nullptr;
  append_error_text(target, message);
}

// Puts the system error code in front of the formatted message, except for TXT_JOIN, whose two
// parts are simply concatenated. The finished text then travels as an argument of TXT_JOIN, so
// percent signs inside it are not interpreted a second time.
void report_system_error(BrowserWindow* window, int id, const char* first, const char* second) {
  std::string text;
  if (id == TXT_JOIN) {
    text = std::string(first ? first : "") + (second ? second : "");
  } else {
    char prefix[64];
    snprintf(prefix, sizeof prefix, text_of(TXT_ERROR_CODE_PREFIX), platform_last_error());
    text = prefix + format_message(id, first, second);
  }
  if (text.size() > MESSAGE_LIMIT - 1) text.resize(MESSAGE_LIMIT - 1);
  report_error(window, TXT_JOIN, text.c_str(), nullptr);
}

void append_error_text(BrowserWindow* window, const std::string& text) {
  // Only document and viewer windows carry an Errors dialog; for other kinds the text moves to a
  // document window, which is raised so the user notices it.
  if (window && window->kind != WINDOW_KIND_DOCUMENT && window->kind != WINDOW_KIND_VIEWER) window = nullptr;
  if (!window) {
    window = first_document_window();
    if (window && window_alive(window->frame)) window_raise(window->frame);
  }
  if (!window) {
    pending_text += text;
    pending_text += "\r\n";
    return;
  }
  if (window_alive(window->errors_dialog)) {
    if (window_enabled(window->errors_dialog)) window_activate(window->errors_dialog);
  } else {
    window->errors_dialog = create_errors_dialog(window);
    // If the dialog cannot be created, the text goes into a plain message box and pending_text is
    // kept for a later dialog.
    if (!window->errors_dialog) {
      message_box(window->frame, text, text_of(TXT_OUT_OF_MEMORY), MB_OK | MB_ICON_WARNING);
      return;
    }
    // A new dialog starts empty and disables its frame until close_dialog_of runs. An open dialog
    // skips this and collects further lines.
    window->errors_text.clear();
    if (window_alive(window->frame)) window_enable(window->frame, false);
  }
  window->errors_text += pending_text;
  pending_text.clear();
  window->errors_text += text;
  window->errors_text += "\r\n";
  dialog_set_item_text(window->errors_dialog, ERRORS_EDIT_ID, window->errors_text);
}

void flush_pending_errors(BrowserWindow* window) {
  if (pending_text.empty() || !window) return;
  // The pending text goes in front of this (empty) message.
  std::string text = pending_text;
  // Cleared before the call, because append_error_text would put the same text in front again and
  // show it twice. The trailing line breaks go too, as one is added back there. If no window can
  // take the text, it becomes pending again.
  pending_text.clear();
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  append_error_text(window, text);
}

const std::string& pending_error_text() { return pending_text; }

// Gives an empty string once the dialog is gone, even if errors_text still holds something.
std::string errors_dialog_text(BrowserWindow* window) {
  if (!window || !window_alive(window->errors_dialog)) return std::string();
  return window->errors_text;
}

void close_errors_dialog(BrowserWindow* window) {
  if (window && window->errors_dialog) close_dialog_of(window);
}

// A null text takes over the text of the entry below. The busy level never drops below that
// entry's: level 1 pushed on level 2 stays 2. Level -1 inherits, or means 1 on an empty stack.
void progress_push(BrowserWindow* w, int level, const char* text) {
  if (!w) return;
  // Tested before the depth is raised, so begin is called for the outermost entry only;
  // progress_pop calls the matching end.
  if (!w->progress_service.empty() && w->progress_depth == 0 && progress_reporter.begin)
    progress_reporter.begin(w, text ? text : "");
  w->progress_depth += 1;
  auto* e = new ProgressEntry;
  ProgressEntry* top = w->progress;
  e->text = text ? std::string(text) : (top ? top->text : std::string());
  if (level == -1) e->busy_level = top ? top->busy_level : 1;
  else e->busy_level = top && top->busy_level > level ? top->busy_level : level;
  e->next = top;
  // The entry must be on the stack before progress_set_range, which works on the top and maps
  // through the one below.
  w->progress = e;
  progress_set_range(w, 0, 100, 1);
  reevaluate_cursor(w);
  progress_refresh(w);
}

void progress_pop(BrowserWindow* w) {
  if (!w || !w->progress) return;
  w->progress_depth -= 1;
  if (w->progress_depth <= 0) {
    w->progress_depth = 0;
    // Leaving the outermost entry ends the reporting: the service name is cleared, so the refresh
    // below no longer reaches the reporter.
    if (!w->progress_service.empty()) {
      if (progress_reporter.end) progress_reporter.end(w);
      w->progress_service.clear();
    }
  }
  ProgressEntry* e = w->progress;
  w->progress = e->next;
  delete e;
  reevaluate_cursor(w);
  progress_refresh(w);
}

// Frees the whole stack without calling the reporter or updating the cursor.
void progress_clear(BrowserWindow* w) {
  if (!w) return;
  while (ProgressEntry* e = w->progress) {
    w->progress = e->next;
    delete e;
  }
  w->progress_depth = 0;
}

void progress_set_range(BrowserWindow* w, int start, int end, int total) {
  if (!w || !w->progress) return;
  ProgressEntry* e = w->progress;
  if (start < 0) start = 0;
  if (start > 99) start = 99;
  // A nested start is mapped through the entry below: start 0 above an entry that runs from 20 to
  // 80 becomes 20. An end before the start or beyond 100 becomes 100, and a total of 0 becomes 1
  // to keep the division valid.
  e->range_start = e->next ? mapped(e->next, start) : start;
  e->range_end = (end < e->range_start || end > 100) ? 100 : end;
  e->range_total = total == 0 ? 1 : total;
  e->position = 0;
}

void progress_set_subrange(BrowserWindow* w, int start, int end, int total) {
  progress_set_range(w, start, end, total);
  if (w && w->progress) report_percent(w, mapped(w->progress, w->progress->position));
}

void progress_advance(BrowserWindow* w, int position) {
  if (!w || !w->progress) return;
  ProgressEntry* e = w->progress;
  int now = mapped(e, position);
  // Progress only moves forward, and only by whole percents. With range 0 to 100 and total 1000,
  // going from 500 to 505 stays at 50 and is ignored, position included; 510 gives 51 and is
  // reported.
  if (now > mapped(e, e->position)) {
    e->position = position;
    report_percent(w, now);
  }
}

void progress_set_text(BrowserWindow* w, int level, const char* text) {
  if (!w || !w->progress) return;
  w->progress->text = text ? text : "";
  report_status(w);
  // The level is set as given, without the minimum progress_push takes from the entry below; -1
  // leaves it alone.
  if (level != -1) w->progress->busy_level = level;
  if (w->progress->busy_level > 2) w->status_override.clear();
  else reevaluate_cursor(w);
}

// Changes the top count entries, or fewer when the stack ends first.
void progress_set_levels(BrowserWindow* w, int level, int count) {
  if (!w) return;
  ProgressEntry* e = w->progress;
  for (int i = 0; i < count && e; ++i, e = e->next) e->busy_level = level;
  if (w->progress && w->progress->busy_level > 2) w->status_override.clear();
  else report_status(w);
  reevaluate_cursor(w);
}

// With an empty stack this reports 0 percent and whatever override is set.
void progress_refresh(BrowserWindow* w) {
  if (!w) return;
  if (w->progress) {
    report_percent(w, mapped(w->progress, w->progress->position));
    after_text_change(w);
  } else {
    report_status(w);
  }
}

int busy_level(BrowserWindow* w) { return w && w->progress ? w->progress->busy_level : 0; }

int progress_percent(BrowserWindow* w) {
  if (!w || !w->progress) return 0;
  int p = mapped(w->progress, w->progress->position);
  return p < 0 ? 0 : (p > 100 ? 100 : p);
}

// The override wins over the top entry's text.
std::string status_text(BrowserWindow* w) {
  if (!w) return std::string();
  if (!w->status_override.empty()) return w->status_override;
  if (w->progress) return w->progress->text;
  return std::string();
}

void set_status_override(BrowserWindow* w, const char* text) {
  if (!w) return;
  std::string t = text ? text : "";
  // Cut before comparing, so that setting the same long text again matches the stored one and
  // causes no second report. Null clears the override.
  str_cut(t, 256);
  if (t == w->status_override) return;
  w->status_override = t;
  report_status(w);
}
