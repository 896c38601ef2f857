/*
 * Turns an address into a page shown in a window, by steps that a Task resumes. navigate completes
 * and checks the address, and start_load_counted then shows a kept Document or starts
 * navigation_task, which pushes load_request, acts on its result and pushes the loading of
 * pictures. What lasts between loads (request templates, kept Documents, session history) sits in
 * the window's LoadWindowState, which load_state makes on first use. Downloads and HEAD requests
 * run beside this with a Request of their own and follow moves themselves. A Document belongs to
 * the cache, and in_use tells whether a window still shows it.
 */
#include "nav/load_manager.h"

#include <ctime>

#include "core/url.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "core/task.h"
#include "html/document.h"
#include "html/layout.h"
#include "load/convert.h"
#include "load/load_hooks.h"
#include "nav/allowed_urls.h"
#include "nav/notice_page.h"
#include "load/protocol.h"
#include "platform/window.h"
#include "resources/strings.h"

namespace {

constexpr size_t URL_LIMIT = 1023;
constexpr size_t STATUS_LIMIT = 1024;
// With 0 the size test in create_document always holds, so each new Document pushes out one that
// no window shows. Loading A, B, C in turn: A is still in use when B is made and stays, then goes
// when C is made. The page just left is therefore still there to return to.
constexpr size_t DOCUMENT_CACHE_LIMIT = 0;
constexpr int PROGRESS_LEVEL_NAVIGATION = 3;
constexpr int32_t NAV_LOADED = 1;
constexpr int32_t NAV_IMAGES_DONE = 2;
constexpr int32_t SIDE_LOADED = 1;
constexpr int32_t MOVES_LOADED = 1;
constexpr const char* FORM_TYPE = "application/x-www-form-urlencoded";

// Frame data of navigation_task.
struct LoadJob {
  // Owned by the job until a move hands it to the next load, which sets this to null so that the
  // destructor does not free it.
  TargetUrl* target = nullptr;
  int32_t add_to_history = 0, is_post = 0, reload = 0, reload_images = 0;
  std::string post_data;
  std::string referer_copy;
  Request* request = nullptr;  // one of the window's templates
  // Kept to be compared, not to be followed: the Document may be freed during the load, so
  // restore_previous_document looks it up in the cache before using it.
  Document* previous_document = nullptr;
  int32_t result = 0;
  int32_t moves = 0;
  bool user_link = false;  // the user clicked a link to the target
  bool progress_pushed = false;
  ~LoadJob() { target_url_free(target); }
};

// Frame data of the side loads.
struct SideLoad {
  Request* request = nullptr;
  TargetUrl* target = nullptr;
  int32_t result = 0;
  bool head = false;
  bool progress_pushed = false;
  ~SideLoad() {
    request_free(request);
    target_url_free(target);
  }
};

// Lives in the frame between the steps of load_following_moves. inner_result takes the LOAD_
// codes, so that the caller's result receives only 1 or 0, and fresh is the Request made for the
// latest move, if there was one.
struct MovesWork : LoadFrame::Work {
  int32_t inner_result = 0;
  Request* fresh = nullptr;
  ~MovesWork() override { request_free(fresh); }
};

std::string text_or(int id, const char* fallback) {
  const char* t = text_of(id);
  return (t && *t) ? t : fallback;
}

Request* make_template(uint32_t method, const char* output_format) {
  Request* r = request_new();
  request_set_standard_converters(r);
  r->method = method;
  r->output_format = intern_atom(output_format);
  return r;
}

// Without a fragment the page goes to its own scroll_element; a fragment that names nothing on the
// page goes to element 0.
void scroll_to_target(BrowserWindow* window, Document* doc, TargetUrl* target) {
  int32_t element = doc->scroll_element;
  if (target && target->fragment) {
    element = find_named_element(doc, *target->fragment);
    if (element < 0) element = 0;
  }
  if (html_hooks.scroll_to_element) html_hooks.scroll_to_element(window, element);
}

// Takes the entry out without deleting the Document, so the caller must delete it or put it back.
// The return after erase is needed because the iterator is no longer valid.
void remove_from_cache(LoadWindowState* st, Document* doc) {
  for (auto it = st->document_cache.begin(); it != st->document_cache.end(); ++it)
    if (it->document == doc) {
      st->document_cache.erase(it);
      return;
    }
}

bool in_cache(LoadWindowState* st, Document* doc) {
  for (const CachedDocument& c : st->document_cache)
    if (c.document == doc) return true;
  return false;
}

// The entry goes first, so the cache never holds a pointer to a deleted Document. A Document shown
// in a window must be deactivated before this, or current_document would be left pointing at freed
// memory.
void free_cached(LoadWindowState* st, Document* doc) {
  remove_from_cache(st, doc);
  delete doc;
}

void finish_navigation(BrowserWindow* window, LoadJob* job, int success) {
  // The template outlives this load; it must not keep pointing at its target.
  if (job->request && job->request->target == job->target) job->request->target = nullptr;
  // The flag pairs this pop with the one push in navigation_task; a job aborted before its first
  // step has pushed nothing.
  if (job->progress_pushed) progress_pop(window);
  job->progress_pushed = false;
  progress_refresh(window);
  std::string echo = job->target ? job->target->first_address : std::string();
  window->url_override.clear();
  load_hooks.dde_url_echo(window, echo);
  if (window->dde_transaction) load_hooks.dde_transaction_result(window, window->dde_transaction, success);
}

// A page shown again from memory ends the program's transaction that
// asked for it as a success: its asker is told, as after a load.
void end_transaction_shown(BrowserWindow* window) {
  if (window->dde_transaction) load_hooks.dde_transaction_result(window, window->dde_transaction, 1);
  window->dde_transaction = 0;
}

// A load that failed after its page had begun leaves the page it replaced
// on the screen, not the broken beginning of the new one.
void restore_previous_document(BrowserWindow* window, LoadJob* job) {
  LoadWindowState* st = load_state(window);
  Document* now = window->current_document;
  if (!now || now == job->previous_document || now->complete) return;
  // This may delete the unfinished Document, so "now" must not be used below. If the earlier page
  // is no longer in the cache, the window is left with no current Document, and navigation_task
  // then records failed_address.
  deactivate_document(now, window);
  Document* previous = nullptr;
  for (const CachedDocument& c : st->document_cache)
    if (c.document == job->previous_document) previous = c.document;
  if (!previous) return;
  activate_document(previous, window);
  if (window->view_hwnd != NO_WINDOW && html_hooks.layout_document) html_hooks.layout_document(window);
}

void start_load_counted(BrowserWindow* window, TargetUrl* target, NavigateOptions options, int32_t moves);

// A window a person looks at, not one another program drives: it shows a
// page of its own for a network failure instead of a message.
bool shows_own_failures(const BrowserWindow* window) {
  return window->kind == WINDOW_KIND_DOCUMENT && window->view_hwnd != NO_WINDOW && !window->dde_transaction;
}

std::string cut(std::string s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
  return s;
}

}  // namespace

LoadWindowState::~LoadWindowState() {
  for (CachedDocument& c : document_cache) delete c.document;
  document_cache.clear();
  request_free(get_template);
  request_free(image_template);
  request_free(post_template);
}

// Returns null only for a null window. Any load_state object that is not a LoadWindowState is
// deleted and replaced, and nothing is carried over from it.
LoadWindowState* load_state(BrowserWindow* window) {
  if (!window) return nullptr;
  auto* st = dynamic_cast<LoadWindowState*>(window->load_state);
  if (st) return st;
  st = new LoadWindowState;
  st->get_template = make_template(METHOD_GET, FORMAT_PRESENT);
  st->image_template = make_template(METHOD_GET, FORMAT_INLINE_IMAGE);
  st->post_template = make_template(METHOD_POST, FORMAT_PRESENT);
  st->post_template->content_type = intern_atom(FORM_TYPE);
  delete window->load_state;
  window->load_state = st;
  return st;
}

std::string complete_typed_address(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(" \t\r\n");
  std::string s = text.substr(a, b - a + 1);
  size_t colon = s.find(':');
  if (colon != std::string::npos && s.find('.') > colon) return s;
  if (load_hooks.disk_cache_has(s)) return s;
  if (s.find("ftp") != std::string::npos) return "ftp://" + s;
  if (s.find("gopher") != std::string::npos) return "gopher://" + s;
  return "http://" + s;
}

std::string canonicalise_url(const std::string& url) {
  std::string s = url;
  size_t colon = s.find(':');
  if (colon != std::string::npos)
    for (size_t i = 0; i < colon; ++i)
      if (s[i] >= 'A' && s[i] <= 'Z') s[i] = char(s[i] - 'A' + 'a');
  for (std::string_view scheme : {"http://", "https://"})
    if (s.rfind(scheme, 0) == 0 && s.find('/', scheme.size()) == std::string::npos) s += "/";
  return s;
}

// Builds the text under which a Document is kept. A GET ends in ":GET:0:0x0"; a POST adds the
// length and the XOR of its bytes, so "ab" gives 0x61 ^ 0x62 and ends in ":POST:2:0x3".
// create_document and start_load_counted must build keys the same way, or kept pages would not be
// found.
std::string document_key(const std::string& address, int is_post, const std::string& post_data) {
  unsigned x = 0;
  size_t length = 0;
  if (is_post) {
    for (unsigned char c : post_data) x ^= c;
    length = post_data.size();
  }
  return str_format("%s:%s:%d:0x%x", address.c_str(), is_post ? "POST" : "GET", int(length), x);
}

Document* find_cached_document(BrowserWindow* window, const std::string& key) {
  LoadWindowState* st = load_state(window);
  for (const CachedDocument& c : st->document_cache)
    if (c.key == key) return c.document;
  return nullptr;
}

// Returns -1 only when there is no window or no address to go to. 0 means the request was dealt
// with, which includes a refused address and one passed to another application; it does not say
// that a page was loaded.
int navigate(BrowserWindow* window, const char* url, NavigateOptions options) {
  if (!window) return -1;
  if (!url || !*url) {
    report_error(window, TXT_NO_URL);
    progress_refresh(window);
    return -1;
  }
  std::string address;
  if (url[0] == '#') {
    if (!window->current_document) {
      report_error(window, TXT_NO_URL);
      progress_refresh(window);
      return -1;
    }
    address = window->current_document->url + url;
  } else {
    address = cut(url, URL_LIMIT);
  }
  // The window's request templates serve one navigation at a time, so the running one has to end
  // before the next fills them in.
  task_cancel_window(window);
  address = canonicalise_url(complete_typed_address(address));
  // Checked on the completed address, since that is what will be loaded. A move leads to a new
  // address without passing here, so navigation_task makes the same check again.
  if (!address_allowed(address)) {
    show_notice_page(window, Notice::Refused, address, options.is_post);
    return 0;
  }
  TargetUrl* target = target_url_new(address.c_str());
  // A remote-login program starts for a click, never for a form or another
  // program's request; those end at the load, which refuses them.
  if (options.is_post) options.user_link = false;
  bool may_launch = options.user_link || !is_remote_login_address(target->address);
  if (may_launch && load_hooks.launch_url_application(target->address, window)) {
    target_url_free(target);
    return 0;
  }
  start_load(window, target, std::move(options));
  return 0;
}

// Takes over target, which is freed or handed to a job on every path. options.referer needs to
// stay valid only until this returns, because the job keeps its own copy.
void start_load(BrowserWindow* window, TargetUrl* target, NavigateOptions options) {
  start_load_counted(window, target, std::move(options), 0);
}

namespace {

void start_load_counted(BrowserWindow* window, TargetUrl* target, NavigateOptions options, int32_t moves) {
  const bool add_to_history = options.add_to_history, is_post = options.is_post, reload = options.reload,
             reload_images = options.reload_images;
  std::string post_data = std::move(options.post_data);
  const char* referer = options.referer;
  const bool user_link = options.user_link;
  LoadWindowState* st = load_state(window);
  window->last_content_type.clear();
  std::string key = document_key(target->address, is_post, post_data);
  Document* doc = find_cached_document(window, key);
  // An unfinished Document is never shown again, even without reload: it is dropped and the page
  // is loaded anew.
  if (doc && (reload || !doc->complete)) {
    if (doc == window->current_document) deactivate_document(doc, window);
    // Deactivating an unfinished Document may already have deleted it, so the pointer is looked up
    // in the cache before it is used. The pictures are marked while the Document still exists.
    if (in_cache(st, doc)) {
      if (reload_images) load_hooks.mark_images_reload(doc, false, true);
      free_cached(st, doc);
    }
    doc = nullptr;
  }
  // The page is already on the screen, so only the position changes: nothing is loaded and no
  // history item is added.
  if (doc && doc == window->current_document) {
    end_transaction_shown(window);
    scroll_to_target(window, doc, target);
    target_url_free(target);
    return;
  }
  if (doc) {
    // Moving the entry to the back makes the order one of last showing. create_document searches
    // from the front, so it drops the unused page that was shown longest ago.
    remove_from_cache(st, doc);
    st->document_cache.push_back({key, doc});
    // The old page must go first: it saves the window's scroll position, which activate_document
    // then overwrites with that of the new page. The other way round, the old page would store the
    // new one's position.
    if (window->current_document) deactivate_document(window->current_document, window);
    activate_document(doc, window);
    if (reload_images) load_hooks.mark_images_reload(doc, false, true);
    else end_transaction_shown(window);
    if (window->view_hwnd != NO_WINDOW && html_hooks.layout_document) html_hooks.layout_document(window);
    scroll_to_target(window, doc, target);
    // Pictures that had not arrived when the page was left are fetched now,
    // as for a page just loaded.
    if (window->view_hwnd != NO_WINDOW && load_hooks.inline_image_step) {
      auto* images = new InlineImageJob;
      images->window = window;
      images->display_images = prefs.display_inline_images ? 1 : 0;
      images->reload_images = reload_images;
      task_start(load_hooks.inline_image_step, images, window);
    }
    if (add_to_history) {
      push_session_history(window, target->address, is_post, post_data);
      load_hooks.global_history_add(target->address, doc->title, time(nullptr));
    }
    target_url_free(target);
    return;
  }
  if (!reload && (load_hooks.raise_viewer_showing(target->address) ||
                  load_hooks.raise_sound_window_showing(target->address))) {
    target_url_free(target);
    return;
  }
  auto* job = new LoadJob;
  job->target = target;
  job->add_to_history = add_to_history;
  job->is_post = is_post;
  job->reload = reload;
  job->reload_images = reload_images;
  job->post_data = std::move(post_data);
  job->referer_copy = referer ? referer : "";
  job->moves = moves;
  job->user_link = user_link;
  // A Task that did not start has not taken the job, so it is deleted here, and the target with
  // it.
  if (!task_start(navigation_task, job, window)) {
    delete job;
    report_error(window, TXT_NO_MEMORY_TASK);
  }
}

}  // namespace

// Each returned NAV_ value is the state in which the Task resumes once the pushed step has ended.
// The job is the frame's data and outlives those steps, so load_request can write straight into
// job->result. STEP_ABORT shares the last case, which clears up what any earlier state may have
// left.
int32_t navigation_task(BrowserWindow* window, int32_t state, void** data) {
  auto* job = static_cast<LoadJob*>(*data);
  LoadWindowState* st = load_state(window);
  switch (state) {
    case STEP_START: {
      // A page the network cannot reach says so itself (see below).
      if (shows_own_failures(window)) task_mark_quiet(TASK_QUIET_NETWORK);
      std::string status = cut(text_or(TXT_ACCESSING_URL, "Accessing URL: ") + url_hide_password(job->target->address), STATUS_LIMIT);
      progress_push(window, PROGRESS_LEVEL_NAVIGATION, status.c_str());
      job->progress_pushed = true;
      window->loading = true;
      Request* r;
      if (job->is_post) {
        r = st->post_template;
        r->post_data = job->post_data;
      } else {
        r = st->get_template;
        // The template still holds what the previous load put there, so these fields are emptied
        // first. The POST template keeps its content type, which load_state sets once.
        r->content_type = NO_ATOM;
        r->encoding = NO_ATOM;
        r->expected_length = 0;
        r->flags = 0;
        r->sink = nullptr;
        r->local_path.clear();
        r->output_format = intern_atom(FORMAT_PRESENT);
      }
      r->target = job->target;
      r->referer = job->referer_copy;
      job->request = r;
      // Comparing this with current_document after the load tells whether create_document made a
      // new page.
      job->previous_document = window->current_document;
      if (job->add_to_history) r->flags |= REQ_ADD_HISTORY;
      else r->flags &= ~REQ_ADD_HISTORY;
      if (job->user_link) r->flags |= REQ_USER_LINK;
      else r->flags &= ~REQ_USER_LINK;
      r->flags &= ~(REQ_NETWORK_FAILED | REQ_FROM_CACHE | REQ_RELOAD);
      if (job->reload) r->flags |= REQ_RELOAD;
      task_push(load_request, new LoadFrame(r, &job->result));
      return NAV_LOADED;
    }
    case NAV_LOADED: {
      Request* r = job->request;
      r->local_path.clear();
      r->referer.clear();
      // These two flags are meant for one load. Left set on the template, they would let later
      // work with it add history or count as a click.
      r->flags &= ~(REQ_ADD_HISTORY | REQ_USER_LINK);
      progress_set_text(window, -1, "");
      if (job->result == LOAD_MOVED) {
        job->post_data.clear();
        load_hooks.global_history_add(job->target->first_address, text_or(TXT_DOCUMENT_MOVED, "Document moved"),
                                      time(nullptr));
        window->loading = false;
        TargetUrl* target = job->target;
        finish_navigation(window, job, 1);
        // Cleared only after finish_navigation, which needs the pointer to echo the address and to
        // detach the template. From here this step must free the target or pass it on.
        job->target = nullptr;
        // moves is 0 for the load that was asked for, so with a limit of n the nth move in a row
        // is reported as a failure instead of followed. This ends a circle of pages that move to
        // each other.
        if (job->moves + 1 >= NAVIGATION_MOVE_LIMIT) {
          report_error(window, TXT_LOAD_FAILED, url_hide_password(target->first_address).c_str());
          target_url_free(target);
        } else if (!address_allowed(target->address)) {
          show_notice_page(window, Notice::Refused, target->address, false);
          target_url_free(target);
        } else {
          // The options leave out is_post, post_data and user_link: a moved form is fetched with
          // GET, and a place reached by a move does not count as clicked.
          start_load_counted(window, target,
                             NavigateOptions{.add_to_history = job->add_to_history != 0,
                                             .reload = job->reload != 0,
                                             .reload_images = job->reload_images != 0},
                             job->moves + 1);
        }
        return STEP_DONE;
      }
      if (job->result == LOAD_DONE) {
        Document* now = window->current_document;
        // LOAD_DONE alone does not mean a page was made; load_request also gives it for an unknown
        // protocol. Only a changed current Document counts.
        bool new_document = now && now != job->previous_document;
        if (new_document) {
          if (job->reload_images) load_hooks.mark_images_reload(now, true, false);
          if (layout_wanted(LayoutMoment::PAGE_SHOWN)) load_hooks.show_form_controls(now, window, true);
        }
        window->loading = false;
        if (window->view_hwnd != NO_WINDOW && new_document) {
          if (layout_wanted(LayoutMoment::PAGE_SHOWN) && html_hooks.layout_document) html_hooks.layout_document(window);
          if (load_hooks.inline_image_step) {
            auto* images = new InlineImageJob;
            images->window = window;
            images->display_images = prefs.display_inline_images ? 1 : 0;
            images->reload_images = job->reload_images;
            // Pushed inside this Task rather than started as one of its own, so finish_navigation
            // waits until this step has ended. window->loading is already false by then and covers
            // the page alone.
            task_push(load_hooks.inline_image_step, images);
            return NAV_IMAGES_DONE;
          }
          return navigation_task(window, NAV_IMAGES_DONE, data);
        }
        // A page made in a window without a view (a program's hidden
        // window) did load; only a load that made no page counts as failed.
        finish_navigation(window, job, new_document ? 1 : 0);
        return STEP_DONE;
      }
      job->post_data.clear();
      if ((r->flags & REQ_NETWORK_FAILED) && !(r->flags & REQ_QUIET) && shows_own_failures(window)) {
        restore_previous_document(window, job);
        window->loading = false;
        // The address stays in the window's history, so Reload tries it too.
        if (job->add_to_history) push_session_history(window, job->target->first_address, job->is_post, {});
        show_notice_page(window, Notice::Unreachable, job->target->first_address, job->is_post != 0);
        finish_navigation(window, job, 0);
        return STEP_DONE;
      }
      // Another program that asked for the page gets no message on the screen; finish_navigation
      // tells it of the failure instead.
      if (!window->dde_transaction && !(r->flags & REQ_QUIET))
        report_error(window, TXT_LOAD_FAILED, url_hide_password(job->target->first_address).c_str());
      restore_previous_document(window, job);
      // Only for a window that shows nothing at all: reload_current turns to this address when
      // there is neither a history item nor a Document.
      if (!window->current_document) load_state(window)->failed_address = job->target->first_address;
      window->loading = false;
      if (window->view_hwnd != NO_WINDOW) window_invalidate(window->view_hwnd);
      finish_navigation(window, job, 0);
      return STEP_DONE;
    }
    case NAV_IMAGES_DONE: {
      // The connection is kept open beyond the page so that the pictures can use it, so this is
      // the first point where it can go.
      load_hooks.close_kept_http_connection(window);
      Document* doc = window->current_document;
      // Sizes learned from the pictures can move everything after them, so the page is laid out
      // once more when one was resized.
      if (doc && (load_hooks.find_resized_image(doc) || layout_wanted(LayoutMoment::PICTURES_DONE))) {
        if (html_hooks.layout_document) html_hooks.layout_document(window);
      }
      if (doc && layout_wanted(LayoutMoment::PICTURES_DONE)) load_hooks.show_form_controls(doc, window, true);
      finish_navigation(window, job, 1);
      return STEP_DONE;
    }
    case STEP_ABORT:
    default: {
      window->loading = false;
      Document* doc = window->current_document;
      if (doc) {
        if (load_hooks.find_resized_image(doc) && html_hooks.layout_document) html_hooks.layout_document(window);
        load_hooks.show_form_controls(doc, window, true);
      }
      // The request is still null when the Task is aborted before its first step has run.
      if (job->request) {
        job->request->local_path.clear();
        job->request->flags &= ~(REQ_ADD_HISTORY | REQ_USER_LINK);
      }
      job->post_data.clear();
      finish_navigation(window, job, 1);
      return STEP_DONE;
    }
  }
}

// Picks the protocol for one Request and does no following of moves; the outcome goes to
// *frame->result as a LOAD_ code. It runs in a single step, and resumed in any other state it ends
// without writing a result.
int32_t load_request(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  Request* r = frame->request;
  if (state != STEP_START) return STEP_DONE;
  if (r->output_format == NO_ATOM) r->output_format = intern_atom(FORMAT_PRESENT);
  if (!r->target || r->target->address.empty()) {
    *frame->result = LOAD_NOTHING;
    return STEP_DONE;
  }
  // One place for every way a page can name an address: pictures, moves,
  // links and forms all come through here.
  if (request_reaches_local_from_network(r)) {
    *frame->result = LOAD_REFUSED;
    return STEP_DONE;
  }
  // A remote-login helper starts once for the link the user clicked; a
  // picture, a move, a form or another program's request never starts it.
  if (is_remote_login_address(r->target->address)) {
    // After a move address differs from first_address, so a link that leads on to a remote-login
    // address is not taken as a click on it. The flag is cleared in either case, so one click
    // serves once.
    bool clicked = (r->flags & REQ_USER_LINK) && r->target->first_address == r->target->address;
    r->flags &= ~REQ_USER_LINK;
    if (!clicked) {
      *frame->result = LOAD_REFUSED;
      return STEP_DONE;
    }
  }
  ProtocolEntry* entry = find_protocol(r);
  if (!entry) {
    // The user is told here, and LOAD_DONE keeps navigation_task from adding its own failure
    // message.
    report_error(window, TXT_UNKNOWN_PROTOCOL, url_hide_password(r->target->address).c_str());
    *frame->result = LOAD_DONE;
    return STEP_DONE;
  }
  if (entry->load_step) {
    // The pushed step gets the caller's result pointer, so this frame can end at once and need not
    // be resumed to pass the result on.
    task_push(entry->load_step, new LoadFrame(r, frame->result));
    return STEP_DONE;
  }
  *frame->result = entry->load_now ? entry->load_now(r, window) : LOAD_FAILED;
  return STEP_DONE;
}

// Loads a Request and goes on through LOAD_MOVED answers inside the same Task, returning to
// MOVES_LOADED after each. The caller gets 1 for LOAD_DONE and 0 for anything else, not the LOAD_
// codes, and its own Request stays its property.
int32_t load_following_moves(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  if (!frame->work) frame->work = new MovesWork;
  auto* work = static_cast<MovesWork*>(frame->work);
  Request* r = frame->request;
  switch (state) {
    case STEP_START:
      if (!r->target || r->target->address.empty()) {
        *frame->result = 0;
        return STEP_DONE;
      }
      if (r->output_format == NO_ATOM) r->output_format = intern_atom(FORMAT_PRESENT);
      task_push(load_request, new LoadFrame(r, &work->inner_result));
      return MOVES_LOADED;
    case MOVES_LOADED:
      if (work->inner_result == LOAD_DONE) {
        *frame->result = 1;
        return STEP_DONE;
      }
      if (work->inner_result == LOAD_MOVED) {
        // The moved load is the same request to a new place: it keeps its
        // method, its file and its raw bytes.
        Request* previous = work->fresh ? work->fresh : r;
        Request* fresh = request_new();
        request_set_standard_converters(fresh);
        fresh->output_format = r->output_format;
        fresh->target = r->target;
        // A POST goes on as a GET, without its data; GET and HEAD stay as they are.
        fresh->method = previous->method == METHOD_POST ? METHOD_GET : previous->method;
        fresh->save_path = previous->save_path;
        fresh->is_download = previous->is_download;
        // Only REQ_RAW is carried over, so the new request has neither the click nor the history
        // flag.
        fresh->flags = previous->flags & REQ_RAW;
        // previous may be this very Request, so it is freed only after its fields have been
        // copied.
        request_free(work->fresh);
        work->fresh = fresh;
        // Without this, a step that ends without writing a result would leave the old LOAD_MOVED
        // to be read again.
        work->inner_result = 0;
        task_push(load_request, new LoadFrame(fresh, &work->inner_result));
        return MOVES_LOADED;
      }
      *frame->result = 0;
      return STEP_DONE;
    default:
      *frame->result = 0;
      return STEP_DONE;
  }
}

namespace {

int32_t side_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* job = static_cast<SideLoad*>(*data);
  if (state == STEP_START) {
    std::string status = job->head ? text_or(TXT_RETRIEVING_HEAD, "Retrieving HTTP HEAD information: ")
                                   : text_or(TXT_DOWNLOADING, "Downloading: ");
    status = cut(status + url_hide_password(job->target->address), STATUS_LIMIT);
    progress_push(window, PROGRESS_LEVEL_NAVIGATION, status.c_str());
    job->progress_pushed = true;
    task_push(load_following_moves, new LoadFrame(job->request, &job->result));
    return SIDE_LOADED;
  }
  if (job->progress_pushed) progress_pop(window);
  // The progress entry is popped for an abort as well, but an aborted side load then ends without
  // a message or a reply.
  job->progress_pushed = false;
  if (state == STEP_ABORT) return STEP_DONE;
  if (job->result == 0) report_error(window, TXT_LOAD_FAILED, url_hide_password(job->target->address).c_str());
  if (job->head) {
    if (window->dde_transaction) load_hooks.dde_head_reply(window, job->request->dde_reply);
  } else if (window->dde_transaction) {
    load_hooks.dde_transaction_result(window, window->dde_transaction, job->result ? 1 : 0);
  }
  return STEP_DONE;
}

// Uses a new Request instead of a window template and does not cancel the window's Tasks, so it
// can run while a page loads. The address only goes through canonicalise_url, so a missing scheme
// is not added here.
void start_side_load(BrowserWindow* window, const char* url, bool head, const char* referer, const char* save_path) {
  auto* job = new SideLoad;
  job->head = head;
  job->target = target_url_new(canonicalise_url(url ? url : "").c_str());
  Request* r = request_new();
  request_set_standard_converters(r);
  r->output_format = intern_atom(FORMAT_UNKNOWN);
  r->target = job->target;
  r->flags = REQ_RAW;
  if (head) {
    r->method = METHOD_HEAD;
  } else {
    r->referer = referer ? referer : "";
    r->save_path = save_path ? save_path : "";
    r->is_download = 1;
  }
  // From here the SideLoad owns both the Request and the target, so deleting the job after a
  // failed start frees them.
  job->request = r;
  if (!task_start(side_load_step, job, window)) {
    delete job;
    report_error(window, TXT_NO_MEMORY_TASK);
  }
}

}  // namespace

void download_url(BrowserWindow* window, const char* url, const char* referer, const char* save_path) {
  start_side_load(window, url, false, referer, save_path);
}

void head_url(BrowserWindow* window, const char* url) { start_side_load(window, url, true, nullptr, nullptr); }

// The newest item is at the front, so position 0 is the latest page and the oldest drop off the
// back. Visiting the newest item again only resets the position. Empty post_data matches whatever
// that item holds, so its stored form data is not lost.
void push_session_history(BrowserWindow* window, const std::string& url, int is_post, const std::string& post_data) {
  LoadWindowState* st = load_state(window);
  if (!st->session_history.empty()) {
    const SessionHistoryItem& newest = st->session_history.front();
    bool same = newest.url == url && newest.is_post == is_post && (post_data.empty() || newest.post_data == post_data);
    if (same) {
      st->history_position = 0;
      return;
    }
  }
  st->session_history.push_front(SessionHistoryItem{url, is_post, post_data});
  while (st->session_history.size() > SESSION_HISTORY_LIMIT) st->session_history.pop_back();
  st->history_position = 0;
}

void forget_window_pages(BrowserWindow* window) {
  LoadWindowState* st = load_state(window);
  // Deactivating comes before the deletes, so that current_document does not point at a deleted
  // page. An unfinished Document may be freed by this call, which also takes it out of the cache,
  // so the loop does not delete it twice.
  if (window->current_document) deactivate_document(window->current_document, window);
  for (CachedDocument& c : st->document_cache) delete c.document;
  st->document_cache.clear();
  free_session_history(window);
  window->scroll_x = window->scroll_y = 0;
  if (window->view_hwnd != NO_WINDOW) window_invalidate(window->view_hwnd);
}

void free_session_history(BrowserWindow* window) {
  LoadWindowState* st = load_state(window);
  st->session_history.clear();
  st->history_position = 0;
}

// Tries in turn the history item at the current position, the Document shown, and the address that
// failed while the window was empty. With none of them nothing happens.
void reload_current(BrowserWindow* window) {
  LoadWindowState* st = load_state(window);
  std::string referer = st->get_template->referer;
  if (st->history_position >= 0 && size_t(st->history_position) < st->session_history.size()) {
    // A copy, so the text passed to navigate stays valid whatever happens to the history during
    // the call.
    SessionHistoryItem item = st->session_history[size_t(st->history_position)];
    navigate(window, item.url.c_str(), NavigateOptions{.add_to_history = false, .is_post = item.is_post != 0, .reload = true, .reload_images = true, .post_data = item.post_data, .referer = referer.c_str()});
  } else if (window->current_document) {
    // A page shown without a history entry is still what the user wants again.
    std::string url = window->current_document->url;
    navigate(window, url.c_str(), NavigateOptions{.add_to_history = false, .reload = true, .reload_images = true, .referer = referer.c_str()});
  } else if (!st->failed_address.empty()) {
    // Nothing was ever shown here: the page that could not be loaded.
    std::string url = st->failed_address;
    navigate(window, url.c_str(), NavigateOptions{.reload = true, .reload_images = true});
  }
}

Document* create_document(BrowserWindow* window, Request* request) {
  LoadWindowState* st = load_state(window);
  std::string url;
  // The override serves one Document and replaces only its url; the cache key and the history
  // below still use the request's address.
  if (!window->url_override.empty()) {
    url = window->url_override;
    window->url_override.clear();
  } else if (request && request->target) {
    url = request->target->address;
  }
  auto* doc = new (std::nothrow) Document(url);
  if (!doc) return nullptr;
  // Done before the new Document enters the cache, since it is not yet counted as in use and could
  // be chosen itself. The page now on the screen is in use and is passed over, which lets
  // restore_previous_document bring it back if this load fails.
  if (st->document_cache.size() >= DOCUMENT_CACHE_LIMIT) {
    for (auto it = st->document_cache.begin(); it != st->document_cache.end(); ++it)
      if (it->document->in_use == 0) {
        Document* old = it->document;
        st->document_cache.erase(it);
        delete old;
        break;
      }
  }
  bool is_post = request && request->method == METHOD_POST;
  std::string address = request && request->target ? request->target->address : url;
  st->document_cache.push_back({document_key(address, is_post, is_post ? request->post_data : std::string()), doc});
  if (window->current_document) deactivate_document(window->current_document, window);
  activate_document(doc, window);
  // The history item is added as soon as the Document exists, before its contents are complete, so
  // the title is still empty here.
  if (request && (request->flags & REQ_ADD_HISTORY)) {
    push_session_history(window, address, is_post, is_post ? request->post_data : std::string());
    load_hooks.global_history_add(address, "", time(nullptr));
  }
  return doc;
}

// Counts the Document once: for the one already current, in_use and the scroll position stay as
// they are and only the view is refreshed.
void activate_document(Document* doc, BrowserWindow* window) {
  if (!doc || !window) return;
  if (window->current_document != doc) {
    doc->in_use += 1;
    window->current_document = doc;
    window->scroll_x = doc->saved_scroll_x;
    window->scroll_y = doc->saved_scroll_y;
  }
  if (window->view_hwnd != NO_WINDOW) {
    // The view still shows the page it showed before, and its bars were set
    // for that one: a kept Document shown again may need no new layout at
    // all, so nothing else would draw it or give the bars its size.
    layout_hooks.scroll_ranges(window);
    window_invalidate(window->view_hwnd);
  }
  load_hooks.show_form_controls(doc, window, true);
}

// May delete the Document, so callers must not use the pointer afterwards without finding it in
// the cache again. A complete one stays there with its scroll position saved, ready to be shown
// again.
void deactivate_document(Document* doc, BrowserWindow* window) {
  if (!doc || !window) return;
  if (window->view_hwnd != NO_WINDOW) load_hooks.show_form_controls(doc, window, false);
  doc->saved_scroll_x = window->scroll_x;
  doc->saved_scroll_y = window->scroll_y;
  doc->in_use -= 1;
  if (window->current_document == doc) window->current_document = nullptr;
  // start_load_counted refuses unfinished Documents, so keeping one would be of no use. It is
  // freed only if the cache owns it and no use of it remains.
  if (!doc->complete) {
    LoadWindowState* st = load_state(window);
    if (in_cache(st, doc) && doc->in_use <= 0) free_cached(st, doc);
  }
}
