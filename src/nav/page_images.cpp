/*
 * Joins the Documents shown in windows to the entries of the image cache. One entry can serve
 * several elements and Documents: it carries a use count and a list of references, each naming a
 * Document and an element index. Neither side is taken at its word: entries are looked up in the
 * cache before their fields are read for a release or a query, and references are matched against
 * the Documents in use. As picture rows arrive, the same references lead back to the elements to
 * redraw.
 */
#include "nav/page_images.h"

#include <algorithm>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "html/document.h"
#include "html/image_map.h"
#include "html/layout.h"
#include "html/render.h"
#include "load/load_hooks.h"
#include "media/image_cache.h"
#include "media/image_stream.h"
#include "nav/image_load.h"
#include "nav/load_manager.h"
#include "platform/window.h"

namespace {

// Documents that may still be named in a reference list: those a window
// shows or keeps in its document cache. Pointers outside this set are
// never followed.
bool document_live(const Document* d) {
  for (BrowserWindow* w = window_list; w; w = w->next) {
    if (w->current_document == d) return true;
    // The cast yields null for a window with no load state yet, and such a window has no cached
    // Documents to search.
    if (auto* st = dynamic_cast<LoadWindowState*>(w->load_state))
      for (const CachedDocument& c : st->document_cache)
        if (c.document == d) return true;
  }
  return false;
}

}  // namespace

// The builder's release carries no Document, so pairs of Documents that
// are gone are dropped here instead.
void page_image_release(ImageEntry* e) {
  if (!image_cache_holds(e)) return;
  if (e->refcount > 0) --e->refcount;
  // The last use clears the whole list and hands the entry to the image budget. With uses left,
  // say 3 going to 2, only references to Documents that are gone are dropped.
  if (e->refcount == 0) {
    e->references.clear();
    image_budget_let_go(e);
    return;
  }
  std::erase_if(e->references, [](const ImageReference& r) { return !document_live(r.document); });
}

ImageEntry* page_image_request(const char* src, int32_t width, int32_t height, Document* document,
                                 int32_t element) {
  // A size counts only when both sides are given: 100 by 0 is asked for as 0 by 0.
  return image_cache_get(src, width > 0 && height > 0 ? width : 0, width > 0 && height > 0 ? height : 0, document,
                         element);
}

bool page_element_image_loaded(BrowserWindow* window, int32_t element) {
  Document* d = window ? window->current_document : nullptr;
  if (!d || element < 0 || element >= d->count()) return false;
  const Element& el = d->elements[size_t(element)];
  if (el.kind != EK_IMAGE && el.kind != EK_INPUT_IMAGE) return false;
  const ImageEntry* e = el.data.image.image;
  // A picture still arriving counts as loaded here once it has pixels; page_image_complete is the
  // stricter test.
  return image_cache_holds(e) && !(e->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED)) && !e->pixels.empty();
}

bool page_image_size(const ImageEntry* e, int32_t* width, int32_t* height) {
  // The size can be known before there are pixels, so this says nothing about whether the picture
  // can be drawn.
  if (!image_cache_holds(e) || e->width <= 0 || e->height <= 0) return false;
  *width = e->width;
  *height = e->height;
  return true;
}

bool page_image_complete(const ImageEntry* e) {
  return image_cache_holds(e) && !(e->flags & (IMAGE_NOT_LOADED | IMAGE_FAILED | IMAGE_LOADING | IMAGE_PARTIAL)) &&
         !e->pixels.empty();
}

bool page_has_resized_image(Document* d) { return find_resized_image(d) != 0; }

namespace {

bool box_fits(const Element& el, const ImageEntry& e) { return element_box_fits_picture(el, e.width, e.height); }

void reformat_window(BrowserWindow* w) {
  if (html_hooks.layout_document) html_hooks.layout_document(w);
  if (w->view_hwnd != NO_WINDOW) window_invalidate(w->view_hwnd);
}

}  // namespace

void image_redraw_new_rows(ImageEntry* e) {
  if (!e) return;
  for (BrowserWindow* w = window_list; w; w = w->next) {
    Document* d = w->current_document;
    if (!d || !browser_window_alive(w)) continue;
    bool reformat = false;
    for (const ImageReference& r : e->references) {
      // A reference may be out of date, so its index is checked against the element list, and the
      // element must still point to this entry.
      if (r.document != d || r.element < 0 || r.element >= d->count()) continue;
      const Element& el = d->elements[size_t(r.element)];
      if ((el.kind != EK_IMAGE && el.kind != EK_INPUT_IMAGE) || el.data.image.image != e) continue;
      // Rows cannot be drawn into a box of another size. Such an element only asks for a new
      // layout, done once per window after the loop however many elements need it.
      if (!box_fits(el, *e)) {
        if (layout_wanted(LayoutMoment::PICTURE_RESIZED)) reformat = true;
        continue;
      }
      draw_new_rows(w, r.element);
    }
    if (reformat) reformat_window(w);
  }
}

// Unloads the pictures of image elements and image inputs, then the background, which belongs to
// no element.
void image_cache_reset_document(Document* d, bool drop_maps) {
  if (!d) return;
  for (Element& el : d->elements) {
    if (el.kind != EK_IMAGE && el.kind != EK_INPUT_IMAGE) continue;
    image_cache_unload(el.data.image.image);
    // The element keeps its map; the map is fetched again.
    if (drop_maps && el.data.image.map) clear_map(el.data.image.map);
  }
  image_cache_unload(d->background);
}


