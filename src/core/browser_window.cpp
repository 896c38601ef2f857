/*
 * Creates, lists and frees the browser windows. Each new one goes to the front of window_list, and
 * registered hooks let other modules act on it at creation and before it is freed; unlinking also
 * clears active_window if it pointed there.
 */
#include "core/browser_window.h"

#include <new>
#include <vector>

#include "core/errors.h"
#include "core/task.h"
#include "resources/strings.h"

BrowserWindow* window_list = nullptr;
BrowserWindow* active_window = nullptr;

namespace {
int32_t next_serial = 1;
struct Hooks {
  void (*on_new)(BrowserWindow*);
  void (*on_free)(BrowserWindow*);
};
std::vector<Hooks> hooks;
}  // namespace

BrowserWindow* browser_window_new(int16_t kind) {
  auto* w = new (std::nothrow) BrowserWindow;
  if (!w) {
    report_error(nullptr, TXT_NO_MEMORY_TASK);
    return nullptr;
  }
  w->kind = kind;
  w->alive_mark = BROWSER_WINDOW_ALIVE;
  // A context window takes no number: document, context, document use up only 1 and 2.
  if (kind != WINDOW_KIND_CONTEXT) w->window_serial = next_serial++;
  w->next = window_list;
  window_list = w;
  // The window is already linked here, so a hook can find it in window_list.
  for (const Hooks& h : hooks)
    if (h.on_new) h.on_new(w);
  return w;
}

void browser_window_unlink(BrowserWindow* w) {
  for (BrowserWindow** p = &window_list; *p; p = &(*p)->next)
    if (*p == w) {
      *p = w->next;
      break;
    }
  w->next = nullptr;
  if (active_window == w) active_window = nullptr;
}

void browser_window_free(BrowserWindow* w) {
  if (!w || w->alive_mark != BROWSER_WINDOW_ALIVE) return;
  // Runs in the reverse order of registration, while the window is still linked and its load and
  // view state still exist.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (it->on_free) it->on_free(w);
  browser_window_unlink(w);
  modal_semaphore_forget_window(w);
  progress_clear(w);
  delete w->load_state;
  delete w->view_state;
  w->alive_mark = BROWSER_WINDOW_DEAD;
  delete w;
}

bool browser_window_alive(const BrowserWindow* w) {
  if (!w) return false;
  // Compares addresses and reads only windows found in the list, so a pointer to a window already
  // freed can be asked about.
  for (BrowserWindow* p = window_list; p; p = p->next)
    if (p == w) return p->alive_mark == BROWSER_WINDOW_ALIVE;
  return false;
}

BrowserWindow* browser_window_of_frame(Window frame) {
  // Windows without a frame never match, even when the frame asked for is null.
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->frame == frame && frame) return w;
  return nullptr;
}

void register_window_hooks(void (*on_new)(BrowserWindow*), void (*on_free)(BrowserWindow*)) {
  hooks.push_back({on_new, on_free});
}
