/*
 * Loads the pictures and image maps of a page as task steps: a step does a little, may push
 * another step, and returns the state in which to go on. load_document_images_step walks the
 * elements and has each needed picture fetched in its own task or in a separate one, then fetches
 * the maps one by one and waits for the picture tasks. Pages and cache entries can go away between
 * steps, so the steps check them again before use. IMAGE_LOADING in the shared cache entry keeps
 * two loads from fetching the same picture.
 */
#include "nav/image_load.h"
#include "nav/page_images.h"

#include <new>

#include "core/errors.h"
#include "core/log.h"
#include "core/prefs.h"
#include "html/document.h"
#include "html/image_map.h"
#include "html/render.h"
#include "load/atom.h"
#include "load/load_hooks.h"
#include "nav/load_manager.h"
#include "load/request.h"
#include "media/image_cache.h"
#include "net/netio.h"
#include "core/url.h"
#include "resources/string_ids.h"
#include "resources/strings.h"
#include "core/browser_window.h"

namespace {

bool is_image_element(const Element& el) { return el.kind == EK_IMAGE || el.kind == EK_INPUT_IMAGE; }

bool box_fits(const Element& el, const ImageEntry& e) { return element_box_fits_picture(el, e.width, e.height); }

// Some picture of the page has a size its box was not laid out for.
bool document_needs_reformat(const Document* d) {
  for (const Element& el : d->elements) {
    if (!is_image_element(el)) continue;
    const ImageEntry* e = el.data.image.image;
    if (!e || (e->flags & (IMAGE_NOT_LOADED | IMAGE_FAILED)) || e->width <= 0) continue;
    if (!box_fits(el, *e)) return true;
  }
  return false;
}

bool referenced(const ImageEntry* e, const Document* d, int32_t element) {
  for (const ImageReference& r : e->references)
    if (r.document == d && r.element == element) return true;
  return false;
}

void invalidate_view(BrowserWindow* w) {
  if (w && w->view_hwnd != NO_WINDOW) window_invalidate(w->view_hwnd);
}

// The placeholder of a failed picture is drawn again wherever it shows.
void redraw_references(ImageEntry* e) {
  for (BrowserWindow* w = window_list; w; w = w->next) {
    Document* d = w->current_document;
    if (!d) continue;
    for (const ImageReference& r : e->references)
      if (r.document == d && r.element >= 0 && r.element < d->count()) draw_image_element(w, r.element);
  }
}

void status(BrowserWindow* window, const std::string& text) { progress_set_text(window, -1, text.c_str()); }

void end_fetch(ImageLoad* load) {
  request_free(load->request);
  load->request = nullptr;
  target_url_free(load->target);
  load->target = nullptr;
}

// Takes the flag off only if this load set it, so a load that stopped at the start does not
// disturb another one's flag. The cache is asked first because the entry may have been dropped
// during the fetch.
void clear_loading(ImageLoad* load) {
  if (load->loading_set && image_cache_holds(load->entry)) load->entry->flags &= ~IMAGE_LOADING;
  load->loading_set = false;
}

// `element` is -1 for the page background. The document is noted so that FETCH_SHOWN can tell
// whether the same page is still shown.
ImageLoad* new_load(BrowserWindow* window, DocumentImagesJob* job, ImageEntry* e, int mode, int32_t element) {
  auto* load = new (std::nothrow) ImageLoad;
  if (!load) return nullptr;
  load->entry = e;
  load->window = window;
  load->notify = window;
  load->mode = mode;
  load->element = element;
  load->document = job->document;
  load->reload = job->reload;
  return load;
}

int32_t images_end(BrowserWindow* window) {
  progress_set_text(window, -1, "");
  return STEP_DONE;
}

}  // namespace

bool window_has_kept_http(const BrowserWindow* w) {
  return w && w->connection && w->connection->kind == CONNECTION_HTTP &&
         w->connection->socket != INVALID_SOCKET_HANDLE;
}

int32_t inline_images_step(BrowserWindow* window, int32_t state, void** data) {
  auto* job = static_cast<InlineImageJob*>(*data);
  if (state != STEP_START || !job) return STEP_DONE;
  auto* images = new (std::nothrow) DocumentImagesJob;
  if (!images) {
    report_error(window, TXT_NO_MEMORY_TASK);
    return STEP_DONE;
  }
  images->window = job->window ? job->window : window;
  images->display_images = job->display_images != 0;
  images->reload = job->reload_images != 0;
  task_push(load_document_images_step, images);
  return IMAGES_NEXT;
}

// The job keeps the document and the cursor between calls, so the walk goes on where it stopped.
// The order is background, pictures, maps, then waiting for the window's picture tasks.
int32_t load_document_images_step(BrowserWindow* window, int32_t state, void** data) {
  auto* job = static_cast<DocumentImagesJob*>(*data);
  if (!job) return STEP_DONE;
  BrowserWindow* w = job->window ? job->window : window;
  Document* d = job->document;
  // The page went away under us (another one is shown): nothing to do.
  if (state != IMAGES_START && state != STEP_ABORT && (!w || w->current_document != d)) state = IMAGES_WAIT;
  switch (state) {
    case IMAGES_START:
      job->document = d = w ? w->current_document : nullptr;
      if (!d) return STEP_DONE;
      job->cursor = d->first();
      status(w, format_message(TXT_LOADING_IMAGES, nullptr, nullptr));
      [[fallthrough]];
    case IMAGES_BACKGROUND: {
      ImageEntry* bg = d->background;
      if (image_cache_holds(bg) && image_needs_loading(bg) && !(bg->flags & IMAGE_LOADING)) {
        ImageLoad* load = new_load(w, job, bg, IMAGE_LOAD_BACKGROUND, -1);
        if (!load) {
          report_error(w, TXT_NO_MEMORY_TASK);
          return images_end(w);
        }
        task_push(fetch_image_step, load);
        return IMAGES_BACKGROUND_DONE;
      }
      return IMAGES_NEXT;
    }
    case IMAGES_BACKGROUND_DONE:
      invalidate_view(w);
      return IMAGES_NEXT;
    case IMAGES_NEXT: {
      if (!job->display_images) {
        job->cursor = d->first();
        return IMAGES_MAPS;
      }
      while (job->cursor >= 0 && job->cursor < d->count()) {
        int32_t index = job->cursor;
        const Element& el = d->elements[size_t(index)];
        // Moved on before a load is pushed, so the next call starts with the following element.
        job->cursor = el.next;
        if (!is_image_element(el)) continue;
        ImageEntry* e = el.data.image.image;
        // A picture used several times is fetched once: its later elements are skipped here, or by
        // the same test in fetch_image_step.
        if (!image_cache_holds(e) || !image_needs_loading(e) || (e->flags & IMAGE_LOADING)) continue;
        ImageLoad* load = new_load(w, job, e, IMAGE_LOAD_ELEMENT, index);
        if (!load) {
          report_error(w, TXT_NO_MEMORY_TASK);
          return images_end(w);
        }
        // A kept connection carries the pictures one after another.
        if (window_has_kept_http(w) || prefs.max_connections < 2) task_push(fetch_image_step, load);
        else task_push(queue_image_step, load);
        return IMAGES_NEXT;
      }
      job->cursor = d->first();
      return IMAGES_MAPS;
    }
    case IMAGES_MAPS: {
      while (job->cursor >= 0 && job->cursor < d->count()) {
        const Element& el = d->elements[size_t(job->cursor)];
        job->cursor = el.next;
        MapRecord* map = is_image_element(el) && (el.flags & EF_USEMAP) ? el.data.image.map : nullptr;
        if (!map_in_table(map) || map->state != MAP_NOT_LOADED || map->open) continue;
        auto* fetch = new (std::nothrow) MapFetch;
        if (!fetch) return IMAGES_WAIT;
        fetch->map = map;
        task_push(fetch_map_step, fetch);
        return IMAGES_MAPS;
      }
      return IMAGES_WAIT;
    }
    case IMAGES_WAIT:
      // image_task_step lowers the count and wakes this task with the window as the key, after
      // which the count is tested again. With no picture tasks running the step goes straight to
      // the end.
      if (w && w->image_tasks > 0) {
        task_block_on(task_current(), w);
        return IMAGES_WAIT;
      }
      return images_end(w);
    case STEP_ABORT:
      progress_set_text(w, -1, "");
      return STEP_DONE;
    default:
      return images_end(w);
  }
}

// Starts a separate task for the picture while the window counts fewer than the limit, otherwise
// blocks and tries again from STEP_START after being woken. With max_connections 4 and four tasks
// counted it waits; once one finishes the count is 3 and the next may start.
int32_t queue_image_step(BrowserWindow* window, int32_t state, void** data) {
  auto* load = static_cast<ImageLoad*>(*data);
  if (state == STEP_ABORT || !load) return STEP_DONE;
  BrowserWindow* w = load->window ? load->window : window;
  // At least 1, since with a limit of 0 the test below could not succeed.
  int limit = prefs.max_connections > 0 ? prefs.max_connections : 1;
  if (w->image_tasks < limit) {
    auto* task_data = new (std::nothrow) ImageTaskData;
    if (!task_data) {
      report_error(w, TXT_NO_MEMORY_TASK);
      return STEP_DONE;
    }
    task_data->load = *load;
    task_data->window = w;
    task_data->spawner = task_current();
    task_data->notify = load->notify ? load->notify : w;
    if (!task_start(image_task_step, task_data, w)) {
      delete task_data;
      report_error(w, TXT_NO_MEMORY_TASK);
    }
    return STEP_DONE;
  }
  task_block_on(task_current(), load->notify ? load->notify : w);
  return STEP_START;
}

int32_t image_task_step(BrowserWindow* window, int32_t state, void** data) {
  auto* t = static_cast<ImageTaskData*>(*data);
  if (!t) return STEP_DONE;
  // `counted` makes the decrement happen at most once, and the spawner is looked up first because
  // it may have ended in the meantime.
  auto finish = [&]() {
    if (t->counted && t->window) --t->window->image_tasks;
    t->counted = false;
    if (task_exists(t->spawner)) task_unblock_keyed(t->spawner, t->notify);
  };
  switch (state) {
    case IMAGE_TASK_START: {
      BrowserWindow* w = t->window ? t->window : window;
      t->window = w;
      ++w->image_tasks;
      t->counted = true;
      auto* load = new (std::nothrow) ImageLoad(t->load);
      if (!load) {
        report_error(w, TXT_NO_MEMORY_TASK);
        finish();
        return STEP_DONE;
      }
      task_push(fetch_image_step, load);
      return IMAGE_TASK_FETCHED;
    }
    // A finished fetch, an abort and an unknown state end alike; without this the count would stay
    // up and the window would wait for a task that is gone.
    case IMAGE_TASK_FETCHED:
    case STEP_ABORT:
    default:
      finish();
      return STEP_DONE;
  }
}

// Goes through start, loaded and shown. `e` belongs to the cache and may disappear during the
// fetch, so the later states ask image_cache_holds before touching it.
int32_t fetch_image_step(BrowserWindow* window, int32_t state, void** data) {
  auto* load = static_cast<ImageLoad*>(*data);
  if (!load) return STEP_DONE;
  BrowserWindow* w = load->window ? load->window : window;
  ImageEntry* e = load->entry;
  switch (state) {
    case FETCH_START: {
      // Tested again although the page walk did: the same picture may have been queued twice
      // before the first fetch set the flag.
      if (!image_cache_holds(e) || !image_needs_loading(e) || (e->flags & IMAGE_LOADING)) return STEP_DONE;
      // Nobody stands at an unattended terminal to close a dialog about a
      // missing picture: its ALT text shows, the operator log says why.
      task_mark_quiet(TASK_QUIET_ALL);
      e->flags |= IMAGE_LOADING;
      load->loading_set = true;
      if (url_parse(e->url, "", URL_ALL).empty()) {
        log_event("picture", "'" + e->url + "' is not an address");
        // Assigning the flags drops IMAGE_LOADING as well, so loading_set is taken back by hand.
        e->flags = IMAGE_FAILED;
        load->loading_set = false;
        redraw_references(e);
        return STEP_DONE;
      }
      load->target = target_url_new(e->url.c_str());
      load->request = request_new();
      if (!load->target || !load->request) {
        report_error(w, TXT_NO_MEMORY_TASK);
        end_fetch(load);
        e->flags = IMAGE_FAILED;
        load->loading_set = false;
        return STEP_DONE;
      }
      request_set_standard_converters(load->request);
      load->request->output_format = intern_atom(FORMAT_INLINE_IMAGE);
      load->request->target = load->target;
      if (load->reload) load->request->flags |= REQ_RELOAD;
      if (load->document) load->request->referer = load->document->url;
      status(w, format_message(TXT_FETCHING_IMAGE, e->url.c_str(), nullptr));
      load->result = 0;
      task_push(load_following_moves, new LoadFrame(load->request, &load->result));
      return FETCH_LOADED;
    }
    case FETCH_LOADED: {
      progress_set_text(w, -1, "");
      bool held = image_cache_holds(e);
      // `held` comes first, since the fields of a dropped entry must not be read. A picture counts
      // as good only with a result, a size in both directions and neither of the two flags.
      bool good = held && load->result && e->width > 0 && e->height > 0 && !(e->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED));
      if (held && !good) log_event("picture", "'" + e->url + "' could not be shown");
      if (good) {
        make_bitmap_header(w, e);
      } else if (held && ((e->flags & ~IMAGE_LOADING) == 0 || (e->flags & IMAGE_NOT_LOADED))) {
        // IMAGE_LOADING is kept for clear_loading to remove: an entry that was loading and not
        // loaded becomes failed and loading here, and just failed at the end.
        e->flags = IMAGE_FAILED | (e->flags & IMAGE_LOADING);
        e->width = e->height = 0;
        redraw_references(e);
      }
      end_fetch(load);
      // The page walk redraws a background itself in IMAGES_BACKGROUND_DONE, and a dropped entry
      // has nothing to draw, so both skip FETCH_SHOWN.
      if (load->mode == IMAGE_LOAD_BACKGROUND || !held) {
        clear_loading(load);
        return STEP_DONE;
      }
      return FETCH_SHOWN;
    }
    case FETCH_SHOWN: {
      Document* d = w ? w->current_document : nullptr;
      if (image_cache_holds(e) && !(e->flags & IMAGE_NOT_LOADED) && d && d == load->document) {
        // A size that breaks the layout needs the whole page laid out and drawn again; otherwise
        // drawing the picture's own boxes is enough.
        if (layout_wanted(LayoutMoment::PICTURE_RESIZED) && document_needs_reformat(d)) {
          if (html_hooks.layout_document) html_hooks.layout_document(w);
          invalidate_view(w);
        } else if (!prefs.progressive_images) {
          for (int32_t i = load->element; i >= 0 && i < d->count(); ++i) {
            const Element& el = d->elements[size_t(i)];
            if (!is_image_element(el) || el.data.image.image != e) continue;
            if (i == load->element || box_fits(el, *e)) draw_image_element(w, i);
          }
        } else if (!referenced(e, d, load->element)) {
          // Image buttons are not in the reference list, so no rows were
          // drawn into them while the picture arrived.
          draw_image_element(w, load->element);
        }
      }
      clear_loading(load);
      return STEP_DONE;
    }
    // The loading flag must go here too, or later loads would skip this picture as already under
    // way.
    case STEP_ABORT:
    default:
      end_fetch(load);
      clear_loading(load);
      progress_set_text(w, -1, "");
      return STEP_DONE;
  }
}

// Owns the request and the target, which lets fetch_map_step return from each branch without
// freeing them.
MapFetch::~MapFetch() {
  request_free(request);
  target_url_free(target);
}

// STEP_START pushes the fetch, and any other state, an abort included, is the end of it. A map
// still MAP_NOT_LOADED at the end becomes MAP_NOT_FOUND, so the page walk does not ask for it
// again; after a negative result it stays MAP_NOT_LOADED and can be tried later.
int32_t fetch_map_step(BrowserWindow* window, int32_t state, void** data) {
  auto* f = static_cast<MapFetch*>(*data);
  if (state == STEP_START) {
    if (!map_in_table(f->map) || f->map->state != MAP_NOT_LOADED || f->map->open) return STEP_DONE;
    std::string key = map_key(f->map);
    if (key.empty()) return STEP_DONE;
    f->target = target_url_new(key.c_str());
    if (!f->target) {
      f->map->state = MAP_NOT_FOUND;
      return STEP_DONE;
    }
    std::string text = std::string(text_of(TXT_LOADING_MAPS)) + key;
    if (text.size() > 512) text.resize(512);
    progress_push(window, 3, text.c_str());
    f->status_pushed = true;
    f->request = request_new();
    request_set_standard_converters(f->request);
    f->request->output_format = intern_atom(FORMAT_MAP);
    f->request->target = f->target;
    if (window && window->current_document) f->request->referer = window->current_document->url;
    task_push(load_following_moves, new LoadFrame(f->request, &f->result));
    return 1;
  }
  // The fetch ended (or was stopped): a map it did not define is not there.
  if (map_in_table(f->map) && f->map->state == MAP_NOT_LOADED && f->result >= 0 && !f->map->open)
    f->map->state = MAP_NOT_FOUND;
  // Popped only if the first call pushed a text, so that push and pop stay paired.
  if (f->status_pushed) progress_pop(window);
  f->status_pushed = false;
  return STEP_DONE;
}

// Prepares pictures to be fetched again. The full form leaves the work to the cache; the
// unfinished form turns failed entries back to not loaded, and there `with_maps` has no effect.
void mark_document_images_reload(Document* d, bool unfinished_only, bool with_maps) {
  if (!d) return;
  if (!unfinished_only) {
    image_cache_reset_document(d, with_maps);
    return;
  }
  auto reset = [](ImageEntry* e) {
    // An entry being fetched is left alone, since its own load sets the flags when it ends.
    if (!image_cache_holds(e) || (e->flags & IMAGE_LOADING)) return;
    if (e->flags & IMAGE_FAILED) {
      e->flags = IMAGE_NOT_LOADED;
      e->width = e->height = 0;
    }
  };
  for (Element& el : d->elements)
    if (is_image_element(el)) reset(el.data.image.image);
  reset(d->background);
}
