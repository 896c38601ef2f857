#pragma once
// Drawing on a window during its paint, or on an offscreen bitmap: fonts,
// colours, text, shapes, 3D edges, clipping, device-independent bitmaps with
// raster operations, palettes, and scrolling a window's contents.
//
// A DrawContext reaches window procedures with MSG_PAINT and
// MSG_ERASE_BACKGROUND; an offscreen bitmap has one of its own. Coordinates
// are pixels of the context's device, origin top-left. Colours are
// 0x00BBGGRR; the palette-match bit (0x02000000) and any other high bits are
// ignored. Text is UTF-8; a character the selected font lacks is drawn
// from a fallback face (font.h). A null context makes every call a
// harmless no-op.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

struct DrawContext;
struct PlatformFont;

constexpr uint32_t DRAW_COLOUR_BITS = 0x00FFFFFF;

// Background modes of text output.
enum : int { BACKGROUND_TRANSPARENT = 1, BACKGROUND_OPAQUE = 2 };

// Text alignment: where the point given to draw_text lies on the text.
enum : uint32_t { TEXT_ALIGN_LEFT_TOP = 0, TEXT_ALIGN_BASELINE = 24 };

// System colours beside the ones window.h names.
enum : int {
  SYSCOLOR_APP_WORKSPACE = 12,  // behind the documents of a window
  SYSCOLOR_BUTTON_SHADOW = 16,
  SYSCOLOR_BUTTON_HIGHLIGHT = 20,
  SYSCOLOR_BUTTON_DARK = 21,
};
// The colour of a system element as 0x00BBGGRR (window.h's ones included).
uint32_t draw_system_colour(int which);

struct DrawPoint {
  int x = 0, y = 0;
};

struct TextExtent {
  int32_t width = 0;
  int32_t height = 0;
};

// --- Context state. Each setter returns the previous value. ---

// Selects a font of font.h (null selects the toolkit's default font); the
// previous font is returned so the caller can put it back.
const PlatformFont* draw_select_font(DrawContext* dc, const PlatformFont* font);
uint32_t draw_set_text_colour(DrawContext* dc, uint32_t colour);
uint32_t draw_text_colour(const DrawContext* dc);
uint32_t draw_set_background_colour(DrawContext* dc, uint32_t colour);
int draw_set_background_mode(DrawContext* dc, int mode);
uint32_t draw_set_text_align(DrawContext* dc, uint32_t align);
// The pen outlines shapes and draws lines (one pixel of black at first).
uint32_t draw_set_pen(DrawContext* dc, uint32_t colour);
// The brush fills polygons and ellipses; none at first.
void draw_set_brush(DrawContext* dc, uint32_t colour);
void draw_set_no_brush(DrawContext* dc);

// Saves every setting above plus the clip, and restores them. Saves nest.
void draw_save(DrawContext* dc);
void draw_restore(DrawContext* dc);

// --- Text. ---

// Draws `length` bytes at (x, y) in the selected font and text colour; with
// an opaque background mode the text's cell is filled first.
void draw_text(DrawContext* dc, int x, int y, const char* text, size_t length);
// The same, cut to `clip` (and filled inside it when the mode is opaque).
void draw_text_clipped(DrawContext* dc, int x, int y, const Rect& clip, const char* text, size_t length);
TextExtent draw_text_extent(DrawContext* dc, const char* text, size_t length);

// --- Shapes. Rectangles are left/top inclusive, right/bottom exclusive. ---

void draw_fill_rect(DrawContext* dc, const Rect& rect, uint32_t colour);
// A one-pixel outline in a colour, inside the rectangle.
void draw_outline_rect(DrawContext* dc, const Rect& rect, uint32_t colour);
// A line in the current pen; like the classic line-to it leaves out the end
// point, so joined segments do not draw their corners twice.
void draw_line(DrawContext* dc, int x0, int y0, int x1, int y1);
// Lines through the points in order (the last point left out).
void draw_polyline(DrawContext* dc, const DrawPoint* points, size_t count);
// A closed polygon: filled with the brush, outlined with the pen.
void draw_polygon(DrawContext* dc, const DrawPoint* points, size_t count);
// The ellipse inside the rectangle: filled with the brush, outlined with the pen.
void draw_ellipse(DrawContext* dc, const Rect& rect);

// 3D edges: which edges of a rectangle and how they look.
enum : uint32_t { EDGE_LEFT = 1, EDGE_TOP = 2, EDGE_RIGHT = 4, EDGE_BOTTOM = 8, EDGE_ALL = 15 };
enum : int {
  EDGE_ETCHED = 1,  // a groove: shadow outside, highlight inside
  EDGE_BUMP = 2,    // a ridge: highlight outside, shadow inside
  EDGE_RAISED = 3,  // a button: highlight top-left, shadow bottom-right
  EDGE_SUNKEN = 4,  // a well: shadow top-left, highlight bottom-right
};
// Draws a two-pixel 3D edge in the system button colours.
void draw_edge(DrawContext* dc, const Rect& rect, int kind, uint32_t edges = EDGE_ALL);
// A one-pixel bevel: the whole top and left edges in `top_left`, the right
// edge from one pixel below the top and the bottom edge from one pixel right
// of the left in `bottom_right` (so both odd corners take `top_left`).
void draw_bevel(DrawContext* dc, const Rect& rect, uint32_t top_left, uint32_t bottom_right);

// --- Clipping. ---

// Sets the clip to a rectangle, or removes it with null.
void draw_set_clip(DrawContext* dc, const Rect* rect);
// Narrows the current clip.
void draw_intersect_clip(DrawContext* dc, const Rect& rect);
// The clip's bounds, or the whole device when there is no clip.
Rect draw_clip_box(const DrawContext* dc);
// Size of what the context draws on.
int draw_device_width(const DrawContext* dc);
int draw_device_height(const DrawContext* dc);

// --- Palettes: colours that 8-bit bitmaps can address by index. ---

struct DrawPalette;
struct PaletteColour {
  uint8_t red = 0, green = 0, blue = 0;
};
// Never fails; more than 256 colours are cut to 256.
DrawPalette* draw_palette_create(const PaletteColour* colours, size_t count);
void draw_palette_free(DrawPalette* palette);
// Changes entries (out-of-range ones are ignored); realise it again after.
void draw_palette_set(DrawPalette* palette, size_t first, const PaletteColour* colours, size_t count);
size_t draw_palette_size(const DrawPalette* palette);
// Makes the palette the one that palette-indexed bitmaps of this context
// resolve through; returns the previous one (null: none).
const DrawPalette* draw_realize_palette(DrawContext* dc, const DrawPalette* palette);
const DrawPalette* draw_current_palette(const DrawContext* dc);
// The palette entry nearest to a colour (0 for an empty palette).
size_t draw_palette_nearest(const DrawPalette* palette, uint32_t colour);

// --- Device-independent bitmaps. ---

struct BitmapColour {
  uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};
// How a bitmap's colour table is read.
enum : int {
  BITMAP_RGB_COLOURS = 0,      // `colours` holds the colours
  BITMAP_PALETTE_INDICES = 1,  // `indices` holds entries of the realised palette
};
// Describes pixel rows stored bottom-up (the first row in memory is the
// bottom one), each padded to a multiple of 4 bytes. Bits per pixel: 1, 4,
// 8, 24 (blue, green, red) or 32 (blue, green, red, alpha: drawn over what
// is already there, alpha not premultiplied). 1-, 4- and 8-bit pixels look
// up the table; values past its end draw black. A stretched bitmap is
// scaled smoothly when `smooth` is set (photographs), else by repeating
// pixels.
struct BitmapHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 8;
  int colour_use = BITMAP_RGB_COLOURS;
  std::vector<BitmapColour> colours;
  std::vector<uint16_t> indices;
  bool smooth = false;
};
// Bytes of one stored row.
size_t bitmap_row_bytes(int32_t width, int32_t bits);
// Bytes a whole bitmap needs (0 for a header that cannot describe one).
size_t bitmap_size(const BitmapHeader& header);

// How bitmap pixels combine with what is already drawn.
enum : int {
  RASTER_COPY = 0,
  RASTER_AND = 1,  // destination AND source, per colour bit
  RASTER_OR = 2,   // destination OR source
  RASTER_XOR = 3,
};
// Draws the source rectangle of a bitmap (in top-down image coordinates:
// row 0 is the top row) stretched into the destination rectangle. The
// source is cut to the bitmap; a pixel buffer shorter than the header says
// draws nothing. Returns false when nothing could be drawn.
bool draw_bitmap(DrawContext* dc, const Rect& destination, const Rect& source, const uint8_t* pixels,
                 size_t pixel_bytes, const BitmapHeader& header, int raster_op = RASTER_COPY);

// --- Offscreen bitmaps. ---

struct OffscreenBitmap;
// A 24-bit bitmap filled with `colour`; null when the size is not positive
// or too big (more than 2^28 pixels).
OffscreenBitmap* offscreen_create(int width, int height, uint32_t colour = 0xFFFFFF);
void offscreen_free(OffscreenBitmap* bitmap);
// What the display shows of a window now, its scroll bars and controls
// included, read back from the screen; null when it is not shown.
OffscreenBitmap* screen_grab_window(Window window);
// Draws the child windows shown in `parent` (the controls of a page) as
// they look now, values included, each at its place in the parent moved by
// (dx, dy); the parent itself and its scroll bars are not drawn. Works for
// a parent that is never shown, where nothing can be read from the screen.
void draw_child_windows(DrawContext* dc, Window parent, int dx, int dy);
// The bitmap's context; it lives as long as the bitmap.
DrawContext* offscreen_context(OffscreenBitmap* bitmap);
int offscreen_width(const OffscreenBitmap* bitmap);
int offscreen_height(const OffscreenBitmap* bitmap);
// The colour of one pixel (0 outside the bitmap).
uint32_t offscreen_pixel(OffscreenBitmap* bitmap, int x, int y);
// Copies a rectangle of the bitmap to (x, y) of another context.
void draw_offscreen(DrawContext* dc, int x, int y, OffscreenBitmap* bitmap, const Rect& source,
                    int raster_op = RASTER_COPY);
// Fills an area with copies of a bitmap laid edge to edge, one of them with
// its top-left at (origin_x, origin_y).
void draw_offscreen_tiled(DrawContext* dc, const Rect& area, OffscreenBitmap* tile, int origin_x, int origin_y);
// Writes the bitmap as a PNG file; false when it cannot be written.
bool offscreen_save_png(OffscreenBitmap* bitmap, const std::string& path);

// --- Windows. ---

// Moves the client area of a window by (dx, dy) pixels (its scroll bars and
// child windows stay where they are); what is uncovered is
// invalidated (and painted at the next update).
void window_scroll_contents(Window window, int dx, int dy);

// --- The display. ---

// Bits per pixel of the display: 24 for any true-colour screen. A forced
// value (8 or 4) replaces it, so tests can exercise the palette paths; 0
// removes the override.
int screen_colour_depth();
void set_screen_colour_depth(int depth);
