#pragma once
// Drawing a laid-out Document: text runs in their fonts and colours, images
// or their placeholders with borders, horizontal rules, and the outlines of
// tables and cells. Form controls are child windows and draw themselves.
//
// Rectangles given here are in view coordinates (the view's top-left is the
// document point (scroll_x, scroll_y)). Drawing never fails as a whole: an
// element whose font, pixels or header is missing is left out or drawn as a
// placeholder.
#include <cstdint>

#include "core/prefs.h"
#include "media/image_draw.h"
#include "platform/window.h"

struct BrowserWindow;
struct Document;
struct Element;
struct DrawContext;
struct ImageEntry;

// Draws the window's current Document into window->paint_dc for a
// rectangle of the view that needs painting. The background must have been
// erased first (draw_page_background). Sets the Document's scroll_element
// when the whole view is painted.
void draw_document(BrowserWindow* window, const Rect& rect);

// Where a Document is drawn when there is no window (tools, tests,
// benchmarks): a context, the scroll offsets and the view size.
struct RenderTarget {
  DrawContext* dc = nullptr;
  int32_t scroll_x = 0, scroll_y = 0;
  int32_t view_width = 0, view_height = 0;
};
void draw_document_to(Document* document, const RenderTarget& target, const Rect& rect);

// The colour a text run (or an image's ALT text) is drawn in.
Colour text_colour_of(const Element* element, const Document* document);
// The colour of NOSHADE rules and of borders outside links: the page's TEXT
// colour unless attributes are ignored, else the system's or the
// preferences' text colour.
Colour rule_colour_of(const Document* document);
// What lies behind the page: its BGCOLOR unless attributes are ignored,
// else the system window colour with Use_System_Colors, else
// Background_Color.
Colour page_background_colour(const Document* document);
// The page colour and background picture its pictures are composed over.
PageBackdrop page_backdrop(const Document* document);

// Draws one image element: the picture when it is decoded at the size of
// its box, else the ALT text placeholder (with a red cross when the picture
// failed). Outside a paint the element's rectangle is invalidated instead,
// so the next paint draws it.
void draw_image_element(BrowserWindow* window, int32_t element);
void draw_image_element_to(Document* document, const RenderTarget& target, int32_t element);

// Draws the rows of a progressively arriving picture that became ready
// since the last call (rows_drawn to rows_ready, after finishing the
// previous interlace pass when a new one has begun). Outside a paint the
// rows are invalidated and painted at once.
void draw_new_rows(BrowserWindow* window, int32_t element);
void draw_new_rows_to(Document* document, const RenderTarget& target, int32_t element);

// Erases a rectangle of the view as the page wants it: the page's
// background picture tiled from the document origin (over its background
// colour, so transparent pixels show that), or the background colour.
// Returns false when the system's default window background should be used
// instead (Use_System_Colors on and no page colours in force); nothing is
// drawn then.
bool draw_page_background(Document* document, const RenderTarget& target, const Rect& rect);

// Calls into the image cache, with harmless defaults until it sets its own.
struct RenderHooks {
  // Display depth 8: select and realise the browser's shared palette.
  void (*realize_palette)(DrawContext* dc);
};
extern RenderHooks render_hooks;
