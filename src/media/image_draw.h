#pragma once
// Putting cached pictures on a drawing context: one picture stretched into
// a rectangle with its transparent colour showing what lies behind it,
// the page background tiled from the document origin, and a picture
// written out as a BMP file.
#include <string>

#include "platform/window.h"

#include "core/prefs.h"
#include "platform/draw.h"

struct BrowserWindow;
struct DrawContext;
struct ImageEntry;

// What lies behind a picture on its page: the page colour and, when the
// page has one ready, its background picture tiled from the page origin.
struct PageBackdrop {
  Colour colour = 0;
  const ImageEntry* tile = nullptr;
  // One-bit pictures are drawn in the page's own colours: 0 bits in
  // `colour`, 1 bits in `text`.
  Colour text = 0;
  bool page_colours = false;
};

// Draws `entry` stretched into `rect` (context coordinates; the element's
// box less its border). A picture with a transparent colour or with alpha
// is composed off-screen over what lies behind it (the backdrop: the page
// colour and tiles, or the colour of the table cell it sits in), then
// copied in one step. (doc_x, doc_y) is the document point at the
// rectangle's top-left, which aligns the background tiles. False when
// there was nothing to draw.
bool draw_image(DrawContext* dc, const PageBackdrop* backdrop, const ImageEntry* entry, const Rect& rect, int doc_x,
                int doc_y);

// Draws rows [row0, row1) of a picture whose rectangle without border is
// `inner` (context coordinates; (doc_x, doc_y) is the document point at its
// top-left), scaled and composed like draw_image. Progressive drawing uses
// it for the rows that became ready.
void draw_image_rows(DrawContext* dc, const PageBackdrop* backdrop, const ImageEntry* entry, const Rect& inner, int row0,
                     int row1, int doc_x, int doc_y);

// True when a picture has the pixels and header to be drawn.
bool image_ready(const ImageEntry* entry);

// Fills `area` (context coordinates) with tiles of the Document's
// backdrop's picture laid from the document origin; (doc_x, doc_y) is the
// document point at the area's top-left. The background picture's
// transparent colour shows the page background colour. False when the
// backdrop has no picture ready.
bool tile_background(DrawContext* dc, const PageBackdrop* backdrop, const Rect& area, int doc_x, int doc_y);

// Writes the picture as a BMP file; false (20074 reported with the path)
// when the file cannot be opened or written, or there is no picture.
bool save_image_bmp(BrowserWindow* window, const ImageEntry* entry, const std::string& path);
