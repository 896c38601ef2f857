/*
 * Runs the window in which a document is shown, from opening it through painting, scrolling, mouse
 * and keys to closing it. view_window_proc receives the messages, finds the BrowserWindow that
 * owns the view and passes each message to a helper. Pointer positions arrive in view coordinates
 * and become document coordinates by adding scroll_x and scroll_y; element_at then finds the
 * element beneath. Scroll limits are stored in the Document and must be refreshed by
 * view_update_scroll_ranges after a layout, because scroll_view_to clamps to the stored values.
 * Drawing, image maps and form controls are reached through view_hooks.
 */
#include "shell/document_window.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "core/task.h"
#include "html/document.h"
#include "html/layout.h"
#include "html/render.h"
#include "nav/load_manager.h"
#include "platform/draw.h"
#include "platform/menu.h"
#include "platform/timer.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "shell/frame.h"
#include "shell/lockdown.h"
#include "shell/startup.h"

namespace {

// Defaults for view_hooks, so that callers need no null test. Their answers matter:
// image_not_loaded returns false, which makes image maps report that the picture is not loaded,
// and no_form_command returns false, which sends a control's command on to the error report in
// view_command.
void no_draw(BrowserWindow*, const Rect&) {}
std::string no_map(BrowserWindow*, int32_t, int, int) { return std::string(); }
void no_submit(BrowserWindow*, int32_t, int, int) {}
bool no_form_command(BrowserWindow*, int, int) { return false; }
void no_place(BrowserWindow*) {}
bool image_not_loaded(BrowserWindow*, int32_t) { return false; }

// The mouse state of the view that has the button; one for the program, as
// only one view can hold the pointer.
struct MouseState {
  // Null when no press is under way. It is compared with the window at hand before a press is
  // ended, so a release or a destroyed view cannot end a press that began in another view.
  BrowserWindow* window = nullptr;  // the view that saw the press
  // Press and last positions are in view coordinates, before scrolling is added. With the mouse
  // captured they can be negative or lie beyond the view.
  int press_x = 0, press_y = 0;
  int last_x = 0, last_y = 0;
  // Set once the pointer has moved far enough from the press and kept until the press ends. Moving
  // back to the start does not turn the drag into a click again.
  bool dragged = false;
  bool button_down = false;
  // Index of an element in the document under the pointer, used to avoid setting the same cursor
  // and status text on every move.
  int32_t hovered = NO_ELEMENT;
};
MouseState mouse;

BrowserWindow* window_of_view(Window view) {
  // The test for a non-null view matters because a window has no view handle until its view is
  // created; a null handle would otherwise match such a window.
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->view_hwnd == view && view) return w;
  return nullptr;
}

int client_height(BrowserWindow* w) { return window_client_rect(w->view_hwnd).height(); }
int client_width(BrowserWindow* w) { return window_client_rect(w->view_hwnd).width(); }

// Left and top belong to the box, right and bottom do not. A box from 10 to 20 holds 10 to 19, so
// neighbours never share a point and an empty box holds none.
bool boxes_contain(const ElementBox& b, int x, int y) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; }

// Decides what counts as something to click. Pictures with a map count even without a link flag,
// and input images count whatever their flags are, since a click submits their form.
bool is_link_element(const Element& e) {
  if (e.flags & EF_LINK) return true;
  if ((e.kind == EK_IMAGE || e.kind == EK_INPUT_IMAGE) && (e.flags & (EF_USEMAP | EF_ISMAP))) return true;
  return e.kind == EK_INPUT_IMAGE;
}

// The first element under a document point that can be followed: found
// through the line records, so a move over a long page stays cheap.
int32_t element_at(const Document* doc, int x, int y, bool links_only) {
  // Searches the lines first and the floats after them, so where the two overlap the element in a
  // line wins.
  if (!doc) return NO_ELEMENT;
  auto consider = [&](int32_t i) {
    const Element& e = doc->elements[size_t(i)];
    if (!boxes_contain(e.box, x, y)) return false;
    if (!links_only) return true;
    return is_link_element(e);
  };
  int count = std::min<int>(doc->line_count, int(doc->lines.size()));
  // Only lines that layout has finished are searched. With 50 lines and last_valid_line 19, count
  // becomes 20. A negative value sets no limit here.
  if (doc->last_valid_line >= 0) count = std::min(count, doc->last_valid_line + 1);
  // Lines are in ascending order of their tops.
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (doc->lines[size_t(mid)].bottom <= y) lo = mid + 1;
    else hi = mid;
  }
  for (int l = lo; l < count && doc->lines[size_t(l)].top <= y; ++l) {
    const LineRecord& line = doc->lines[size_t(l)];
    // Follows the element chain from first to last inclusive. The last element is tested before
    // the break, and the index checks end the walk if the chain runs out early.
    for (int32_t i = line.first; i != NO_ELEMENT && i >= 0 && i < doc->count(); i = doc->elements[size_t(i)].next) {
      if (consider(i)) return i;
      if (i == line.last) break;
    }
  }
  for (int32_t f : doc->floats)
    if (f >= 0 && f < doc->count() && consider(f)) return f;
  return NO_ELEMENT;
}

// A negative href means the element has no address. The empty result is what follow_click takes as
// nothing to follow.
std::string element_href(const Document* doc, const Element& e) {
  if (e.href < 0) return std::string();
  return doc->pool.copy_out(e.href, e.href_length);
}

void clear_hover(BrowserWindow* w) {
  // Acts only when there is a hover to undo, so moving across plain text does not reset the cursor
  // and status line each time.
  if (mouse.hovered != NO_ELEMENT || w->over_link) {
    window_set_cursor(CURSOR_ARROW);
    w->over_link = false;
    set_status_override(w, nullptr);
  }
  mouse.hovered = NO_ELEMENT;
}

// Updates cursor and status line for the pointer position, or measures the drag while the button
// is held. It does nothing while the window is busy at modal level or serves a DDE transaction.
void hover_at(BrowserWindow* w, int vx, int vy) {
  Document* doc = w->current_document;
  if (!doc || busy_level(w) >= BUSY_MODAL || w->dde_transaction) return;
  if (mouse.button_down) {
    int dx = vx - mouse.press_x, dy = vy - mouse.press_y;
    // Compares squares and so needs no root: a move of 3 across and 4 down gives 25. The distance
    // must exceed the limit, not just reach it.
    if (dx * dx + dy * dy > DRAG_DISTANCE_SQUARED) mouse.dragged = true;
    return;
  }
  int x = vx + w->scroll_x, y = vy + w->scroll_y;
  int32_t hit = element_at(doc, x, y, true);
  if (hit == NO_ELEMENT) {
    clear_hover(w);
    return;
  }
  const Element& e = doc->elements[size_t(hit)];
  // Maps come before the test for an unchanged element, because the target can change while the
  // pointer stays inside one picture. Behind that test the status line would keep the first target
  // found.
  if ((e.kind == EK_IMAGE || e.kind == EK_INPUT_IMAGE) && (e.flags & EF_USEMAP)) {
    if (!view_hooks.image_loaded(w, hit)) {
      set_status_override(w, text_of(TXT_LINK_IMAGE_MAP));
      mouse.hovered = hit;
      return;
    }
    // Map coordinates start inside the border. With the box at 50, a border of 2 and the pointer
    // at 60, the map is asked about 8.
    int b = e.border;
    std::string target = view_hooks.map_target(w, hit, x - e.box.left - b, y - e.box.top - b);
    if (!target.empty()) {
      window_set_cursor(CURSOR_LINK);
      w->over_link = true;
      set_status_override(w, (std::string(text_of(TXT_LINK_PREFIX)) + target).c_str());
    } else {
      window_set_cursor(CURSOR_ARROW);
      w->over_link = false;
      set_status_override(w, text_of(TXT_NO_LINK));
    }
    mouse.hovered = hit;
    return;
  }
  if (hit == mouse.hovered) return;
  mouse.hovered = hit;
  window_set_cursor(CURSOR_LINK);
  w->over_link = true;
  // The joined string is a temporary that lives only until this call returns.
  set_status_override(w, (std::string(text_of(TXT_LINK_PREFIX)) + element_href(doc, e)).c_str());
}

// Turns a click into a form submission, an error report or a navigation. Input images are settled
// first, whatever map flags they carry, and a picture with both map kinds uses EF_USEMAP.
void follow_click(BrowserWindow* w, int vx, int vy) {
  Document* doc = w->current_document;
  int x = vx + w->scroll_x, y = vy + w->scroll_y;
  int32_t hit = element_at(doc, x, y, true);
  if (hit == NO_ELEMENT) return;
  const Element& e = doc->elements[size_t(hit)];
  int b = e.border;
  std::string target;
  if (e.kind == EK_INPUT_IMAGE) {
    view_hooks.submit_image_button(w, hit, x - e.box.left - b, y - e.box.top - b);
    return;
  }
  if (e.kind == EK_IMAGE && (e.flags & EF_USEMAP)) {
    if (!view_hooks.image_loaded(w, hit)) {
      report_error(w, TXT_IMAGE_MAP_NOT_LOADED);
      return;
    }
    target = view_hooks.map_target(w, hit, x - e.box.left - b, y - e.box.top - b);
    if (target.empty()) return;
  } else if (e.kind == EK_IMAGE && (e.flags & EF_ISMAP)) {
    if (!view_hooks.image_loaded(w, hit)) {
      report_error(w, TXT_IMAGE_MAP_NOT_LOADED);
      return;
    }
    // The server works out the target from the point: an href of /map clicked at 8,5 inside the
    // border becomes /map?8,5.
    target = element_href(doc, e) + str_format("?%d,%d", x - e.box.left - b, y - e.box.top - b);
  } else {
    target = element_href(doc, e);
  }
  if (target.empty()) return;
  // A copy, so the referer stays valid throughout navigate even if the document is replaced
  // meanwhile.
  std::string referer = doc->url;
  navigate(w, target.c_str(), NavigateOptions{.referer = referer.c_str(), .user_link = true});
}

// Ends a press: capture, timer and flags go together. w may be null and its view may already be
// gone. The dragged flag is cleared here, so a caller that needs it must read it first.
void end_mouse_mode(BrowserWindow* w) {
  window_release_mouse();
  if (w && window_alive(w->view_hwnd)) timer_stop(w->view_hwnd, AUTO_SCROLL_TIMER);
  if (w) w->dragging = false;
  mouse.button_down = false;
  mouse.dragged = false;
  mouse.window = nullptr;
}

void erase_background(BrowserWindow* w, DrawContext* dc) {
  Rect r = window_client_rect(w->view_hwnd);
  Document* doc = w->current_document;
  if (doc) {
    RenderTarget target{dc, w->scroll_x, w->scroll_y, r.width(), r.height()};
    // The page's own background wins; the plain colour is used when there is no document or
    // draw_page_background returns false.
    if (draw_page_background(doc, target, r)) return;
  }
  draw_fill_rect(dc, r, prefs.use_system_colors ? system_colour(SYSCOLOR_WINDOW) : prefs.background_color);
}

void paint_view(BrowserWindow* w, DrawContext* dc, const Rect& dirty) {
  if (w->reformat_pending) {
    // Cleared before the layout runs, so a request raised during it stays pending for the next
    // paint. However many requests come between two paints, they cost one layout, and it comes
    // before the drawing that depends on it.
    w->reformat_pending = false;
    if (w->current_document && html_hooks.layout_document) {
      relayout_document(w);
    }
  }
  // Set only while the hook draws, as the context belongs to this one paint message.
  w->paint_dc = dc;
  view_hooks.draw_document(w, dirty);
  w->paint_dc = nullptr;
}

constexpr int SCROLL_BAR_LIMIT = 32767;

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Turns a scroll code into a target position for either axis and leaves the move to
// scroll_view_to. Unknown codes change nothing.
void scroll_by_code(BrowserWindow* w, int bar, int code, int thumb) {
  Document* doc = w->current_document;
  if (!doc) return;
  bool vertical = bar == SCROLL_VERT;
  int extent = vertical ? client_height(w) : client_width(w);
  // A step is an eighth of the view and a page is the rest. At 600 pixels that gives 75 and 525,
  // so 75 pixels of the old view stay visible after a page step.
  int line = extent / 8, page = extent - extent / 8;
  int old = vertical ? w->scroll_y : w->scroll_x;
  int max = vertical ? doc->max_scroll_y : doc->max_scroll_x;
  int unit = doc->scroll_scale > 0 ? doc->scroll_scale : 1;
  int pos = old;
  switch (code) {
    case SCROLL_LINE_UP: pos = old - line; break;
    case SCROLL_LINE_DOWN: pos = old + line; break;
    case SCROLL_PAGE_UP: pos = old - page; break;
    case SCROLL_PAGE_DOWN: pos = old + page; break;
    case SCROLL_THUMB_POSITION:
    // The vertical bar counts in units of scroll_scale pixels: thumb 1000 with a scale of 2 means
    // pixel 2000. Horizontal positions are plain pixels.
    case SCROLL_THUMB_TRACK: pos = vertical ? thumb * unit : thumb; break;
    case SCROLL_TOP: pos = 0; break;
    case SCROLL_BOTTOM: pos = max; break;
    default: return;
  }
  pos = clamp(pos, 0, std::max(0, max));
  if (pos == old) return;
  if (vertical) scroll_view_to(w, w->scroll_x, pos);
  else scroll_view_to(w, pos, w->scroll_y);
}

}  // namespace

// A named element's top becomes the top of the view (clamped to what the
// page can scroll). False while that is not possible yet: layout has not
// reached the element, or a page still arriving is too short below it.
bool view_scroll_to_element(BrowserWindow* w, int32_t element) {
  Document* doc = w ? w->current_document : nullptr;
  if (!doc || element < 0 || element >= doc->count()) return false;
  if (layout_line_of(doc, element) < 0) return false;
  // The page may have grown since the limits were last set; with old limits the scroll below could
  // stop short.
  view_update_scroll_ranges(w);
  int top = doc->elements[size_t(element)].box.top;
  scroll_view_to(w, 0, top);
  // While loading, success means the exact position was reached. With an element at 900 and a
  // limit of 500 the view stops at 500 and the answer is false. Once the document is complete, the
  // clamped position is final and the answer is true.
  return doc->complete || w->scroll_y == top;
}


ViewHooks view_hooks = {no_draw, no_map, no_submit, no_form_command, no_place, image_not_loaded};

// The page lies beside the program. No separator is added here, so exe_dir has to end with one.
std::string fallback_start_url() { return local_path_url(startup.exe_dir + text_of(TXT_FALLBACK_PAGE)); }

void view_update_scroll_ranges(BrowserWindow* w) {
  if (!w || !window_alive(w->view_hwnd)) return;
  Document* doc = w->current_document;
  Rect client = window_client_rect(w->view_hwnd);
  if (doc) {
    // The page can scroll until its last element, plus the bottom margin,
    // sits at the bottom of the view.
    doc->max_scroll_y = std::max(0, doc->height + style_sheet()->bottom_margin - client.height());
    doc->max_scroll_x = std::max(0, doc->width - client.width());
    // Scroll bar positions are 16-bit: tall pages scroll in coarser units.
    doc->scroll_scale = std::max(1, (doc->max_scroll_y + SCROLL_BAR_LIMIT - 1) / SCROLL_BAR_LIMIT);
  }
  int unit = doc && doc->scroll_scale > 0 ? doc->scroll_scale : 1;
  int max_y = doc ? doc->max_scroll_y : 0;
  int max_x = doc ? doc->max_scroll_x : 0;
  // Range and position must use the same divisor. A limit of 32767 keeps a scale of 1, while 32768
  // gives 2. A limit of 70000 gives 3, and the bar then runs to 23333.
  window_set_scroll_range(w->view_hwnd, SCROLL_VERT, 0, max_y / unit);
  // A page that became shorter pulls the position back within its limits. The fields are set
  // directly, without shifting the window's contents as scroll_view_to does.
  w->scroll_y = clamp(w->scroll_y, 0, max_y);
  w->scroll_x = clamp(w->scroll_x, 0, max_x);
  window_set_scroll_pos(w->view_hwnd, SCROLL_VERT, w->scroll_y / unit);
  // Form controls: a layout has moved the elements they stand on.
  view_hooks.place_controls(w);
}

void scroll_view_to(BrowserWindow* w, int x, int y) {
  if (!w) return;
  Document* doc = w->current_document;
  int max_x = doc ? std::max(0, doc->max_scroll_x) : 0, max_y = doc ? std::max(0, doc->max_scroll_y) : 0;
  x = clamp(x, 0, max_x);
  y = clamp(y, 0, max_y);
  // Old minus new: scrolling down by 100 gives dy = -100, which moves the contents up.
  int dx = w->scroll_x - x, dy = w->scroll_y - y;
  if (!dx && !dy) return;
  // Stored before the window calls below, so anything they cause to be drawn uses the new
  // position.
  w->scroll_x = x;
  w->scroll_y = y;
  if (window_alive(w->view_hwnd)) {
    window_scroll_contents(w->view_hwnd, dx, dy);
    int unit = doc && doc->scroll_scale > 0 ? doc->scroll_scale : 1;
    window_set_scroll_pos(w->view_hwnd, SCROLL_VERT, y / unit);
    view_hooks.place_controls(w);
    window_update(w->view_hwnd);
  }
}

void scroll_view_vertical(BrowserWindow* w, int code, int thumb) { scroll_by_code(w, SCROLL_VERT, code, thumb); }
void scroll_view_horizontal(BrowserWindow* w, int code, int thumb) { scroll_by_code(w, SCROLL_HORZ, code, thumb); }

void view_key_down(BrowserWindow* w, uint32_t key, uint32_t modifiers) {
  if (!w) return;
  // Tested before the busy check, so Escape can cancel work that blocks the other keys.
  if (key == KEY_ESCAPE) {
    task_cancel_window(w);
    return;
  }
  if (busy_level(w) >= BUSY_MODAL) return;
  switch (key) {
    case KEY_PRIOR: scroll_view_vertical(w, SCROLL_PAGE_UP, 0); break;
    case KEY_NEXT: scroll_view_vertical(w, SCROLL_PAGE_DOWN, 0); break;
    case KEY_HOME: scroll_view_vertical(w, SCROLL_TOP, 0); break;
    case KEY_END: scroll_view_vertical(w, SCROLL_BOTTOM, 0); break;
    case KEY_UP: scroll_view_vertical(w, SCROLL_LINE_UP, 0); break;
    case KEY_DOWN: scroll_view_vertical(w, SCROLL_LINE_DOWN, 0); break;
    case KEY_LEFT: scroll_view_horizontal(w, SCROLL_LINE_UP, 0); break;
    case KEY_RIGHT: scroll_view_horizontal(w, SCROLL_LINE_DOWN, 0); break;
    default: break;
  }
}

void view_popup_menu(BrowserWindow* w, int screen_x, int screen_y) {
  if (busy_level(w) >= BUSY_BUSY) {
    beep();
    return;
  }
  // Also over an empty page or one that failed to load: the menu is the
  // only way to try again or to leave.
  window_set_cursor(CURSOR_ARROW);
  w->over_link = false;
  std::vector<MenuItem> items;
  if (home_allowed()) items.push_back({CMD_HOME, "Go to Home Page"});
  items.push_back({CMD_RELOAD, "Reload"});
  items.push_back({0, ""});
  items.push_back({CMD_ABOUT, str_format("&About %s...", app_name)});
  items.push_back({CMD_EXIT, "E&xit", !exit_allowed()});
  // Kept because a menu choice may close the window. After menu_popup only this handle is used,
  // not w.
  Window view = w->view_hwnd;
  menu_popup(w->frame, items, screen_x, screen_y);
  if (window_alive(view)) window_set_focus(view);
}

void view_command(BrowserWindow* w, int command, Window control, int notification) {
  switch (command) {
    case CMD_HOME: {
      // The operator's home page, often a local file: no page asked for
      // it, so none is named as its referer.
      std::string home = home_page_url();
      if (navigate(w, home.c_str()) < 0) {
        std::string fallback = fallback_start_url();
        // When the home page is already the fallback page, a second try would only repeat the same
        // load.
        if (!str_equal_nocase(fallback, home)) navigate(w, fallback.c_str());
      }
      return;
    }
    case CMD_RELOAD:
      reload_current(w);
      return;
    default:
      if (command >= FIRST_CONTROL_ID && view_hooks.form_command(w, command, notification)) return;
      report_error(w, TXT_JOIN,
                   format_message(TXT_NOT_IMPLEMENTED, "GDOC_OnCommand", std::to_string(command).c_str()).c_str());
  }
}

MsgResult view_window_proc(Window view, uint32_t message, intptr_t a, intptr_t b) {
  BrowserWindow* w = window_of_view(view);
  // Handled before the null test below: view_hwnd is assigned after window_create returns, so a
  // message sent during creation finds no window.
  if (message == MSG_CREATE) {
    auto* created = reinterpret_cast<BrowserWindow*>(b);
    if (created) window_set_data(view, created);
    return 0;
  }
  if (!w) return default_window_proc(view, message, a, b);
  // The signed casts keep positions left of or above the view negative: 0xFFFB becomes -5 and not
  // 65531.
  int16_t x = int16_t(a & 0xFFFF), y = int16_t((a >> 16) & 0xFFFF);
  switch (message) {
    case MSG_ERASE_BACKGROUND:
      erase_background(w, reinterpret_cast<DrawContext*>(a));
      return 1;
    case MSG_PAINT:
      paint_view(w, reinterpret_cast<DrawContext*>(a), *reinterpret_cast<const Rect*>(b));
      return 0;
    case MSG_SET_FOCUS:
      // Keys belong to the frame; form controls take the focus themselves.
      if (window_alive(w->frame)) window_set_focus(w->frame);
      return 0;
    case MSG_VSCROLL:
      scroll_view_vertical(w, int(a & 0xFFFF), int((uint32_t(a) >> 16) & 0xFFFF));
      return 0;
    case MSG_HSCROLL:
      scroll_view_horizontal(w, int(a & 0xFFFF), int((uint32_t(a) >> 16) & 0xFFFF));
      return 0;
    case MSG_MOUSE_WHEEL: {
      // Every whole 120 counts as a notch of three line steps: 240 scrolls up six times, -120
      // scrolls down three times.
      int notches = int(a) / 120;
      for (int i = 0; i < (notches < 0 ? -notches : notches) * 3; ++i)
        scroll_view_vertical(w, notches > 0 ? SCROLL_LINE_UP : SCROLL_LINE_DOWN, 0);
      return 0;
    }
    case MSG_SET_CURSOR:
      return frame_cursor_request(w) ? 1 : 0;
    case MSG_LBUTTON_DOWN:
    case MSG_LBUTTON_DBLCLK:
      // Comes before the busy test, so the lockdown code hears of clicks that are refused with a
      // beep as well.
      if (window_alive(w->frame)) lockdown_frame_clicked(w->frame);
      if (busy_level(w) >= BUSY_MODAL) {
        beep();
        return 0;
      }
      window_capture_mouse(view);
      w->dragging = true;
      mouse.window = w;
      mouse.press_x = mouse.last_x = x;
      mouse.press_y = mouse.last_y = y;
      mouse.dragged = false;
      mouse.button_down = true;
      timer_start(view, AUTO_SCROLL_TIMER, AUTO_SCROLL_MS);
      return 0;
    case MSG_MOUSE_MOVE:
      mouse.last_x = x;
      mouse.last_y = y;
      hover_at(w, x, y);
      return 0;
    case MSG_TIMER:
      if (uint32_t(a) != AUTO_SCROLL_TIMER) return 0;
      // Stops a timer left running after the press has ended.
      if (!mouse.button_down) {
        timer_stop(view, AUTO_SCROLL_TIMER);
        return 0;
      }
      {
        Rect r = window_client_rect(view);
        if (mouse.last_x < 0 || mouse.last_y < 0 || mouse.last_x >= r.right || mouse.last_y >= r.bottom)
          hover_at(w, mouse.last_x, mouse.last_y);
      }
      return 0;
    case MSG_LBUTTON_UP: {
      // Ignores a release whose press was not seen by this view, or whose press has already been
      // ended.
      if (mouse.window != w) return 0;
      bool dragged = mouse.dragged;
      // Done before the busy test, so capture and timer end even when the click itself is refused.
      end_mouse_mode(w);
      if (busy_level(w) >= BUSY_MODAL) {
        beep();
        return 0;
      }
      w->over_link = false;
      if (dragged || !w->current_document) return 0;
      if (window_alive(w->frame)) window_set_focus(w->frame);
      follow_click(w, x, y);
      return 0;
    }
    case MSG_RBUTTON_UP: {
      Rect r = window_rect(view);
      view_popup_menu(w, r.left + x, r.top + y);
      return 0;
    }
    case MSG_KEY_DOWN:
      view_key_down(w, uint32_t(a), uint32_t(b));
      return 0;
    case MSG_COMMAND:
      view_command(w, int(a & 0xFFFF), Window(b), int((uint32_t(a) >> 16) & 0xFFFF));
      return 0;
    case MSG_DESTROY:
      if (mouse.window == w) end_mouse_mode(w);
      timer_stop(view, AUTO_SCROLL_TIMER);
      return 0;
    default:
      return default_window_proc(view, message, a, b);
  }
}

// Creates the record, then the frame, then the view inside it, and only then loads. Each failure
// undoes the steps before it. A negative result means failure; any other comes from navigate.
int open_document_window(const char* address, const char* referer, int32_t dde_transaction, int reload,
                         int reload_images, const char* post_data, const char* progress_client) {
  BrowserWindow* w = browser_window_new(WINDOW_KIND_DOCUMENT);
  if (!w) return -1;
  w->dde_transaction = dde_transaction;
  if (progress_client) {
    w->progress_service = progress_client;
    str_cut(w->progress_service, 32);
  }
  if (!create_frame_window(w)) {
    browser_window_free(w);
    return -1;
  }
  Rect client = window_client_rect(w->frame);
  std::string view_class = class_name("%s_HTML");
  w->view_hwnd = window_create(view_class, "", WS_CHILD | WS_VSCROLL | WS_VISIBLE, 0, 0, client.width(),
                               client.height(), w->frame, w);
  if (!w->view_hwnd) {
    report_error(nullptr, TXT_CANNOT_CREATE_WINDOW, view_class.c_str());
    // Copied first, because the record is unlinked before the frame is destroyed and freed only
    // afterwards.
    Window frame = w->frame;
    browser_window_unlink(w);
    window_destroy(frame);
    browser_window_free(w);
    return -1;
  }
  frame_show(w);
  active_window = w;
  flush_pending_errors(w);
  int result;
  std::string post = post_data ? post_data : "";
  if (address && *address) {
    // Whether this is a POST depends on the pointer and not on the text, so an empty but non-null
    // post_data still posts.
    result = navigate(w, address, NavigateOptions{.is_post = post_data != nullptr, .reload = reload != 0, .reload_images = reload_images != 0, .post_data = post, .referer = referer});
  } else {
    std::string home = home_page_url();
    result = navigate(w, home.c_str(), NavigateOptions{.reload = reload != 0, .reload_images = reload_images != 0});
    if (result < 0) {
      std::string fallback = fallback_start_url();
      if (!str_equal_nocase(fallback, home)) result = navigate(w, fallback.c_str(), NavigateOptions{.reload = reload != 0, .reload_images = reload_images != 0});
    }
  }
  // Loading may already have closed the window, so it is checked before it is closed here.
  if (result < 0 && browser_window_alive(w)) close_document_window(w);
  return result;
}

void close_document_window(BrowserWindow* w) {
  if (!w || w->alive_mark != BROWSER_WINDOW_ALIVE) return;
  // Work for this window is cancelled first, while its record and handles are still in place.
  task_cancel_window(w);
  if (w->kind != WINDOW_KIND_CONTEXT) frame_hooks.window_closing(w);
  close_errors_dialog(w);
  browser_window_unlink(w);
  Window frame = w->frame;
  // Done here because the view's own destroy message may no longer find w once it is unlinked.
  if (mouse.window == w) end_mouse_mode(w);
  // Destroying the frame takes its child view with it, so both handles are cleared afterwards.
  if (window_alive(frame)) window_destroy(frame);
  w->frame = NO_WINDOW;
  w->view_hwnd = NO_WINDOW;
  if (w->kind != WINDOW_KIND_DOCUMENT && w->kind != WINDOW_KIND_CONTEXT)
    report_error(nullptr, TXT_JOIN, format_message(TXT_NOT_IMPLEMENTED, "Plan_close", std::to_string(w->kind).c_str()).c_str());
  browser_window_free(w);
}
