/*
 * Writes a short HTML text and sends it through the converter used for HTML pages, so that a
 * notice becomes a Document of the window like any other. The key it is cached under starts with a
 * prefix for its kind, and that prefix is how a notice is recognised afterwards. For an
 * unreachable GET a timer is started on the view; when it fires, the window is looked up again,
 * and the address is loaded only if the notice is still showing.
 */
#include "nav/notice_page.h"

#include "core/browser_window.h"
#include "core/log.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "core/url.h"
#include "html/builder.h"
#include "html/document.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "platform/timer.h"

namespace {

// The timer of a window's view that tries an unreachable page again.
constexpr uint32_t RETRY_TIMER = 43970;
constexpr int RETRY_DEFAULT_SECONDS = 30;
constexpr int RETRY_MAX_SECONDS = 24 * 60 * 60;

// Notice pages sit in the document cache under keys no address makes, so
// a navigation never finds one there instead of loading the page.
const char* key_prefix(Notice notice) {
  return notice == Notice::Unreachable ? "tarvo-notice:unreachable:" : "tarvo-notice:refused:";
}

// Each character is looked at once, so the "&" of an entity just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c".
std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The password is hidden before the address is escaped and put in the page. For an unreachable
// page, was_post outranks `seconds`, since a form is not sent again by the timer and the text must
// not promise it.
std::string page_text(Notice notice, const std::string& address, int seconds, bool was_post) {
  std::string a = "<B>" + html_escaped(url_hide_password(address)) + "</B>";
  if (notice == Notice::Refused)
    return "<TITLE>Not available on this terminal</TITLE>\n"
           "<H1>This page is not available here</H1>\n"
           "<P>" + a + " is not one of the pages this terminal shows.</P>\n";
  std::string again = was_post ? "<P>The form was not sent. Send it again once the network is back.</P>\n"
                      : seconds > 0
                          ? "<P>The browser tries again every " + std::to_string(seconds) +
                                " seconds and shows the page as soon as it answers.</P>\n"
                          : "<P>Choose Reload to try again.</P>\n";
  return "<TITLE>Page not reachable</TITLE>\n"
         "<H1>This page cannot be reached right now</H1>\n"
         "<P>" + a + " could not be reached: the network or its server is not answering.</P>\n" + again;
}

// The timer knows only its view, and the window may have closed since. Windows without a view hold
// NO_WINDOW, so that value must not count as a match.
BrowserWindow* window_of_view(Window view) {
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->view_hwnd == view && view != NO_WINDOW) return w;
  return nullptr;
}

void retry(BrowserWindow* w) {
  if (!w || !showing_notice_page(w, Notice::Unreachable)) return;
  // Copied, because the navigation replaces the current Document, which owns this string.
  std::string address = w->current_document->url;
  log_event("retry", address);
  navigate(w, address.c_str(), NavigateOptions{.reload = true});
}

void retry_timer(Window view, uint32_t id) {
  // Stopped before the retry, so each start of the timer gives one try; another notice starts its
  // own.
  timer_stop(view, id);
  retry(window_of_view(view));
}

}  // namespace

int retry_seconds() { return prefs_terminal_number("Retry_Seconds", RETRY_DEFAULT_SECONDS, 0, RETRY_MAX_SECONDS); }

// The Document does not know that it is a notice; its key in the window's cache tells. A current
// Document that is not in the cache counts as an ordinary page.
bool showing_notice_page(BrowserWindow* w, Notice notice) {
  if (!w || !w->current_document) return false;
  LoadWindowState* st = load_state(w);
  std::string prefix = key_prefix(notice);
  for (const CachedDocument& c : st->document_cache)
    if (c.document == w->current_document) return c.key.compare(0, prefix.size(), prefix) == 0;
  return false;
}

void show_notice_page(BrowserWindow* w, Notice notice, const std::string& address, bool was_post) {
  if (!w) return;
  // A refused address gets 0, as waiting would not change the answer.
  int seconds = notice == Notice::Unreachable ? retry_seconds() : 0;
  log_event(notice == Notice::Unreachable ? "unreachable" : "refused", address);
  TargetUrl* target = target_url_new((key_prefix(notice) + address).c_str());
  Request* r = request_new();
  if (!target || !r) {
    target_url_free(target);
    request_free(r);
    return;
  }
  r->target = target;
  // The page stands for the address: Reload and its links start from there.
  w->url_override = address;
  Stream* s = html_converter(w, r, nullptr, intern_atom(TYPE_HTML), intern_atom(FORMAT_PRESENT), nullptr);
  if (s) {
    std::string text = page_text(notice, address, seconds, was_post);
    stream_put_block(s, text.data(), int32_t(text.size()));
    stream_end(s);
  }
  // The override is meant for this one Document; left set, it would give the next page built in
  // the window the wrong address.
  w->url_override.clear();
  // Detached first, so that the target is released by the call below and not through the request.
  r->target = nullptr;
  request_free(r);
  target_url_free(target);
  if (w->view_hwnd == NO_WINDOW) return;
  if (html_hooks.layout_document) html_hooks.layout_document(w);
  window_invalidate(w->view_hwnd);
  // The timer counts in milliseconds: the default 30 becomes 30000, and the longest wait, 86400
  // seconds, becomes 86400000, which still fits in 32 bits.
  if (notice == Notice::Unreachable && seconds > 0 && !was_post)
    timer_start(w->view_hwnd, RETRY_TIMER, uint32_t(seconds) * 1000u, retry_timer);
}

void retry_notice_now(BrowserWindow* w) {
  // Stopped first, or the timer would fire later for a try already made.
  if (w && w->view_hwnd != NO_WINDOW) timer_stop(w->view_hwnd, RETRY_TIMER);
  retry(w);
}
