/*
 * Draws shapes, text, bitmaps and offscreen pictures through the QPainter held in a DrawContext.
 * The setters for pen, brush, font, colours and palette only record a value in the context's
 * settings; drawing calls read it when they run. Clips go straight to the painter instead, so
 * draw_save and draw_restore have to keep both halves in step. An OffscreenBitmap carries its own
 * context, so the same calls can draw into memory, and its image can then be copied or tiled into
 * another context.
 */
#include "platform/draw.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QPolygon>
#include <QRawFont>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "platform/font.h"
#include "platform/qt_internal.h"

namespace {

// Colours are 0x00BBGGRR with red in the low byte: 0x0000FF gives red 255, green 0, blue 0.
// colour_of is the inverse and drops alpha.
QColor qcolour(uint32_t c) { return QColor(int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255)); }
uint32_t colour_of(const QColor& c) {
  return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

// Null unless the context has a painter that is active at this moment. The drawing calls test this
// first, so on a finished or missing painter they do nothing.
QPainter* painter_of(const DrawContext* dc) { return dc && dc->painter && dc->painter->isActive() ? dc->painter : nullptr; }
// Rect leaves out its right and bottom edges, while QRect stores a size, so 2 to 5 becomes left 2,
// width 3.
QRect qrect(const Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// A plain QCoreApplication does not count, because font metrics and screens need the GUI
// application.
bool toolkit_running() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Zero means no override; see set_screen_colour_depth.
int forced_depth = 0;

// Builds the pen afresh from the settings at each use, so text_out may leave its own pen in the
// painter without harming later shapes.
void use_pen(QPainter* p, const DrawContext* dc) {
  QPen pen(qcolour(dc->settings.pen));
  pen.setWidth(1);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::MiterJoin);
  p->setPen(pen);
}
void use_brush(QPainter* p, const DrawContext* dc) {
  if (dc->settings.has_brush) p->setBrush(qcolour(dc->settings.brush));
  else p->setBrush(Qt::NoBrush);
}

// An unknown raster_op falls back to SourceOver, which blends by alpha; that matters for 32-bit
// bitmaps, the one format draw_bitmap gives an alpha channel.
QPainter::CompositionMode composition_of(int raster_op) {
  switch (raster_op) {
    case RASTER_AND: return QPainter::RasterOp_SourceAndDestination;
    case RASTER_OR: return QPainter::RasterOp_SourceOrDestination;
    case RASTER_XOR: return QPainter::RasterOp_SourceXorDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// Engine text as the toolkit's strings.
QString text_of(const char* text, size_t length) { return to_qt(std::string(text, length)); }

}  // namespace

// Its size is fixed by draw_palette_create; draw_palette_set only overwrites entries. A context
// keeps a bare pointer to it, so it must not be freed while still selected.
struct DrawPalette {
  std::vector<PaletteColour> colours;
};

// The member order matters: the painter is destroyed before the image it paints on. dc points at
// both of its neighbours, so the object has to stay at one address, which is why it is handled by
// pointer.
struct OffscreenBitmap {
  QImage image;
  QPainter painter;
  DrawContext dc;
};

// Without an application object there is no palette to ask, so fixed greys stand in. Colours not
// listed in either switch come from system_colour.
uint32_t draw_system_colour(int which) {
  if (!QApplication::instance()) {
    switch (which) {
      case SYSCOLOR_BUTTON_SHADOW: return 0x808080;
      case SYSCOLOR_BUTTON_HIGHLIGHT: return 0xFFFFFF;
      case SYSCOLOR_BUTTON_DARK: return 0x404040;
      case SYSCOLOR_APP_WORKSPACE: return 0x808080;
      default: return system_colour(which);
    }
  }
  QPalette pal = QApplication::palette();
  switch (which) {
    case SYSCOLOR_BUTTON_SHADOW: return colour_of(pal.color(QPalette::Dark));
    case SYSCOLOR_BUTTON_HIGHLIGHT: return colour_of(pal.color(QPalette::Light));
    case SYSCOLOR_BUTTON_DARK: return colour_of(pal.color(QPalette::Shadow));
    case SYSCOLOR_APP_WORKSPACE: return colour_of(pal.color(QPalette::Dark));
    default: return system_colour(which);
  }
}

// Returns the former font so that the caller can select it again. The context stores just the
// pointer, so the font must live as long as it is selected, and also as long as a saved copy of
// the settings may bring it back.
const PlatformFont* draw_select_font(DrawContext* dc, const PlatformFont* font) {
  if (!dc) return nullptr;
  const PlatformFont* old = dc->settings.font;
  dc->settings.font = font;
  return old;
}

// The former colour comes back for restoring. A null context gives 0, which looks the same as
// black.
uint32_t draw_set_text_colour(DrawContext* dc, uint32_t colour) {
  if (!dc) return 0;
  uint32_t old = dc->settings.text_colour;
  dc->settings.text_colour = colour & DRAW_COLOUR_BITS;
  return old;
}

uint32_t draw_text_colour(const DrawContext* dc) { return dc ? dc->settings.text_colour : 0; }

uint32_t draw_set_background_colour(DrawContext* dc, uint32_t colour) {
  if (!dc) return 0;
  uint32_t old = dc->settings.background_colour;
  dc->settings.background_colour = colour & DRAW_COLOUR_BITS;
  return old;
}

int draw_set_background_mode(DrawContext* dc, int mode) {
  if (!dc) return 0;
  int old = dc->settings.background_mode;
  // Anything other than BACKGROUND_TRANSPARENT is stored as opaque, so text_out has just two cases
  // to handle.
  dc->settings.background_mode = mode == BACKGROUND_TRANSPARENT ? BACKGROUND_TRANSPARENT : BACKGROUND_OPAQUE;
  return old;
}

uint32_t draw_set_text_align(DrawContext* dc, uint32_t align) {
  if (!dc) return 0;
  uint32_t old = dc->settings.text_align;
  dc->settings.text_align = align;
  return old;
}

uint32_t draw_set_pen(DrawContext* dc, uint32_t colour) {
  if (!dc) return 0;
  uint32_t old = dc->settings.pen;
  dc->settings.pen = colour & DRAW_COLOUR_BITS;
  return old;
}

void draw_set_brush(DrawContext* dc, uint32_t colour) {
  if (!dc) return;
  dc->settings.has_brush = true;
  dc->settings.brush = colour & DRAW_COLOUR_BITS;
}

void draw_set_no_brush(DrawContext* dc) {
  if (dc) dc->settings.has_brush = false;
}

// Saves the settings and the painter's own state, such as the clip, together. Each call needs a
// matching draw_restore.
void draw_save(DrawContext* dc) {
  if (!dc) return;
  dc->saved.push_back(dc->settings);
  if (QPainter* p = painter_of(dc)) p->save();
}

void draw_restore(DrawContext* dc) {
  // A restore without a save stops here, before the painter's own stack is touched.
  if (!dc || dc->saved.empty()) return;
  dc->settings = dc->saved.back();
  dc->saved.pop_back();
  if (QPainter* p = painter_of(dc)) p->restore();
}

namespace {

// False when the toolkit must draw the text itself (a font it emboldens or
// slants). The glyphs come from font.h's own choice of face for each
// character and are spread to the width font.h measures for the run, so a
// drawn run covers exactly the box layout gave it, whatever rounding the
// measure does. Characters of one face go out as one glyph run.
bool draw_glyphs(QPainter* p, const PlatformFont* key, const QFont& font, int x, int baseline, const char* text,
                 size_t length) {
  if (!font_has_own_glyphs(key)) return false;
  struct Placed {
    const QRawFont* face;
    quint32 glyph;
    qreal x;
  };
  std::vector<Placed> placed;
  placed.reserve(length);
  qreal pen_x = 0;
  for (size_t i = 0; i < length;) {
    // utf8_step moves i on by one character, so the loop counts characters, not bytes.
    FontGlyph g = font_glyph(key, utf8_step(text, length, &i));
    // A character without a face is left out, but its advance still counts, so what follows keeps
    // its place.
    if (g.face) placed.push_back({g.face, g.glyph, pen_x});
    pen_x += g.advance;
  }
  qreal measured = font_text_width(key, text, length);
  qreal scale = 1.0;
  if (pen_x > 0 && measured > 0) {
    qreal s = measured / pen_x;
    // Small rounding differences are spread over the glyphs: with advances adding up to 98 and a
    // measured width of 100, a glyph at 49 moves to 50. Beyond ten percent the glyphs keep their
    // natural places instead of being visibly stretched or squeezed.
    if (s > 0.9 && s < 1.1) scale = s;
    // The last run's box ends at the measured width even when the scale stayed at 1.
    pen_x = measured;
  }
  for (size_t i = 0; i < placed.size();) {
    const QRawFont* face = placed[i].face;
    qreal start = placed[i].x * scale;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (; i < placed.size() && placed[i].face == face; ++i) {
      glyphs.append(placed[i].glyph);
      positions.append(QPointF(placed[i].x * scale, 0));
    }
    // A run ends where the next one starts, so the boxes of neighbouring runs meet without a gap.
    qreal end = i < placed.size() ? placed[i].x * scale : pen_x;
    QGlyphRun run;
    run.setRawFont(*face);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    run.setUnderline(font.underline());
    run.setStrikeOut(font.strikeOut());
    run.setBoundingRect(QRectF(start, -face->ascent(), end - start, face->ascent() + face->descent()));
    p->drawGlyphRun(QPointF(x, baseline), run);
  }
  return true;
}

// Shared by draw_text and draw_text_clipped, with clip null for the former. Fills the background
// first if the mode is opaque, then draws glyph by glyph, or through drawText when no font is
// selected or draw_glyphs declines.
void text_out(DrawContext* dc, int x, int y, const Rect* clip, const char* text, size_t length) {
  QPainter* p = painter_of(dc);
  if (!p || !text || length == 0) return;
  const PlatformFont* f = dc->settings.font;
  const QFont* selected = font_qt(f);
  QFont fallback;
  const QFont& font = selected ? *selected : fallback;
  QString s = text_of(text, length);
  bool opaque = dc->settings.background_mode == BACKGROUND_OPAQUE;
  int ascent, height = 0, width = 0;
  if (selected) {
    FontMetrics m = font_metrics(f);
    ascent = m.ascent;
    height = m.height;
    // The width serves only the background fill, so transparent text skips the measuring.
    if (opaque) width = font_text_width(f, text, length);
  } else {
    QFontMetrics m(font);
    ascent = m.ascent();
    height = m.ascent() + m.descent();
    if (opaque) width = m.horizontalAdvance(s);
  }
  // y is either the baseline or the top of the text. With ascent 12 and y 100, baseline alignment
  // puts the top at 88 and the glyphs on 100; otherwise the top is 100 and the baseline 112. The
  // whole mask must match, so sharing some of its bits is not enough.
  int top = (dc->settings.text_align & TEXT_ALIGN_BASELINE) == TEXT_ALIGN_BASELINE ? y - ascent : y;
  if (clip) {
    p->save();
    // Narrows a clip that is already set, so clipped text cannot spill out of the area the caller
    // allowed. The restore at the end brings the old clip back.
    p->setClipRect(qrect(*clip), p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  if (opaque) p->fillRect(QRect(x, top, width, height), qcolour(dc->settings.background_colour));
  p->setPen(qcolour(dc->settings.text_colour));
  if (!selected || !draw_glyphs(p, f, font, x, top + ascent, text, length)) {
    if (p->font() != font) p->setFont(font);
    p->drawText(QPoint(x, top + ascent), s);
  }
  if (clip) p->restore();
}

}  // namespace

void draw_text(DrawContext* dc, int x, int y, const char* text, size_t length) {
  text_out(dc, x, y, nullptr, text, length);
}

void draw_text_clipped(DrawContext* dc, int x, int y, const Rect& clip, const char* text, size_t length) {
  if (clip.right <= clip.left || clip.bottom <= clip.top) return;
  text_out(dc, x, y, &clip, text, length);
}

// Needs no active painter, so layout can measure before anything is drawn. Empty text has the
// font's height and zero width; with neither a font nor a running toolkit the default extent comes
// back.
TextExtent draw_text_extent(DrawContext* dc, const char* text, size_t length) {
  TextExtent e;
  if (!dc) return e;
  if (const PlatformFont* f = dc->settings.font) {
    FontMetrics m = font_metrics(f);
    e.height = m.height;
    e.width = text && length ? font_text_width(f, text, length) : 0;
    return e;
  }
  if (!toolkit_running()) return e;
  QFontMetrics m{QFont()};
  e.height = m.ascent() + m.descent();
  e.width = text && length ? m.horizontalAdvance(text_of(text, length)) : 0;
  return e;
}

void draw_fill_rect(DrawContext* dc, const Rect& rect, uint32_t colour) {
  QPainter* p = painter_of(dc);
  if (!p || rect.right <= rect.left || rect.bottom <= rect.top) return;
  p->fillRect(qrect(rect), qcolour(colour));
}

void draw_outline_rect(DrawContext* dc, const Rect& rect, uint32_t colour) {
  QPainter* p = painter_of(dc);
  if (!p || rect.right <= rect.left || rect.bottom <= rect.top) return;
  QColor c = qcolour(colour);
  // Four filled strips rather than a pen, which keeps the outline inside the rectangle: the last
  // column is right - 1 and the last row bottom - 1.
  p->fillRect(QRect(rect.left, rect.top, rect.width(), 1), c);
  p->fillRect(QRect(rect.left, rect.bottom - 1, rect.width(), 1), c);
  p->fillRect(QRect(rect.left, rect.top, 1, rect.height()), c);
  p->fillRect(QRect(rect.right - 1, rect.top, 1, rect.height()), c);
}

// Draws from the first point up to, but not including, the second. From (0,0) to (10,5) the major
// axis is x, so ex is 9 and ey is 4.5 rounded to 5. A line of no length draws nothing.
void draw_line(DrawContext* dc, int x0, int y0, int x1, int y1) {
  QPainter* p = painter_of(dc);
  if (!p) return;
  int dx = x1 - x0, dy = y1 - y0;
  if (dx == 0 && dy == 0) return;
  // Step back one pixel along the major axis so the end point stays clear.
  auto round_div = [](int64_t n, int64_t d) {
    if (d < 0) n = -n, d = -d;
    return int(n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)));
  };
  int ex, ey;
  if (std::abs(dx) >= std::abs(dy)) {
    ex = x1 - (dx > 0 ? 1 : -1);
    ey = y0 + round_div(int64_t(ex - x0) * dy, dx);
  } else {
    ey = y1 - (dy > 0 ? 1 : -1);
    ex = x0 + round_div(int64_t(ey - y0) * dx, dy);
  }
  use_pen(p, dc);
  p->drawLine(x0, y0, ex, ey);
}

void draw_polyline(DrawContext* dc, const DrawPoint* points, size_t count) {
  if (!points) return;
  // Each segment leaves its end clear and the next one paints it as its start, so joints are not
  // drawn twice, which would show with a blending painter. The last point is not painted by its
  // own segment.
  for (size_t i = 1; i < count; ++i) draw_line(dc, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
}

void draw_polygon(DrawContext* dc, const DrawPoint* points, size_t count) {
  QPainter* p = painter_of(dc);
  if (!p || !points || count < 2) return;
  QPolygon poly;
  // The count is capped at about a million points, here and in the loop, because the toolkit
  // counts points in an int. drawPolygon joins the last point to the first by itself.
  poly.reserve(int(std::min<size_t>(count, 1u << 20)));
  for (size_t i = 0; i < count && i < (1u << 20); ++i) poly << QPoint(points[i].x, points[i].y);
  use_pen(p, dc);
  use_brush(p, dc);
  p->drawPolygon(poly);
}

void draw_ellipse(DrawContext* dc, const Rect& rect) {
  QPainter* p = painter_of(dc);
  if (!p || rect.right <= rect.left || rect.bottom <= rect.top) return;
  use_pen(p, dc);
  use_brush(p, dc);
  // The one-pixel pen reaches one pixel past the size given to drawEllipse, so the size is reduced
  // by one to keep the outline inside rect.
  p->drawEllipse(QRect(rect.left, rect.top, rect.width() - 1, rect.height() - 1));
}

void draw_bevel(DrawContext* dc, const Rect& rect, uint32_t top_left, uint32_t bottom_right) {
  QPainter* p = painter_of(dc);
  int w = rect.width(), h = rect.height();
  if (!p || w <= 0 || h <= 0) return;
  QColor a = qcolour(top_left), b = qcolour(bottom_right);
  p->fillRect(QRect(rect.left, rect.top, w, 1), a);
  p->fillRect(QRect(rect.left, rect.top, 1, h), a);
  // The top-left colour owns both shared corners, so this column starts one row down and the
  // bottom row one pixel in. In a 10 by 6 box the second colour gets 5 pixels at the right and 9
  // at the bottom.
  if (h > 1) p->fillRect(QRect(rect.right - 1, rect.top + 1, 1, h - 1), b);
  if (w > 1 && h > 1) p->fillRect(QRect(rect.left + 1, rect.bottom - 1, w - 1, 1), b);
  if (w > 1 && h == 1) p->fillRect(QRect(rect.right - 1, rect.top, 1, 1), a);
}

// Draws two nested one-pixel rings, each with one colour for top and left and another for right
// and bottom. The kind picks the four colours; edges picks the sides.
void draw_edge(DrawContext* dc, const Rect& rect, int kind, uint32_t edges) {
  QPainter* p = painter_of(dc);
  if (!p || rect.right <= rect.left || rect.bottom <= rect.top) return;
  uint32_t light = draw_system_colour(SYSCOLOR_BUTTON_HIGHLIGHT);
  uint32_t shadow = draw_system_colour(SYSCOLOR_BUTTON_SHADOW);
  uint32_t dark = draw_system_colour(SYSCOLOR_BUTTON_DARK);
  uint32_t face = draw_system_colour(SYSCOLOR_BUTTON_FACE);
  uint32_t outer_tl, outer_br, inner_tl, inner_br;
  switch (kind) {
    case EDGE_BUMP: outer_tl = light, outer_br = shadow, inner_tl = shadow, inner_br = light; break;
    case EDGE_RAISED: outer_tl = face, outer_br = dark, inner_tl = light, inner_br = shadow; break;
    case EDGE_SUNKEN: outer_tl = shadow, outer_br = light, inner_tl = dark, inner_br = face; break;
    default: outer_tl = shadow, outer_br = light, inner_tl = light, inner_br = shadow; break;
  }
  // Right and bottom are painted last and over the full length, so they take the shared corners,
  // unlike in draw_bevel.
  auto ring = [&](Rect r, uint32_t tl, uint32_t br) {
    int w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) return;
    if (edges & EDGE_TOP) p->fillRect(QRect(r.left, r.top, w, 1), qcolour(tl));
    if (edges & EDGE_LEFT) p->fillRect(QRect(r.left, r.top, 1, h), qcolour(tl));
    if (edges & EDGE_RIGHT) p->fillRect(QRect(r.right - 1, r.top, 1, h), qcolour(br));
    if (edges & EDGE_BOTTOM) p->fillRect(QRect(r.left, r.bottom - 1, w, 1), qcolour(br));
  };
  ring(rect, outer_tl, outer_br);
  // The inner ring moves in only on sides that are drawn. With just EDGE_TOP on a 100 by 20 box at
  // the origin it is 0, 1, 100, 20, so the second line still spans the full width.
  Rect inner{rect.left + ((edges & EDGE_LEFT) ? 1 : 0), rect.top + ((edges & EDGE_TOP) ? 1 : 0),
             rect.right - ((edges & EDGE_RIGHT) ? 1 : 0), rect.bottom - ((edges & EDGE_BOTTOM) ? 1 : 0)};
  ring(inner, inner_tl, inner_br);
}

// Replaces the clip whatever it was; null switches clipping off altogether. Use
// draw_intersect_clip to stay within the present one.
void draw_set_clip(DrawContext* dc, const Rect* rect) {
  QPainter* p = painter_of(dc);
  if (!p) return;
  if (!rect) p->setClipping(false);
  else p->setClipRect(qrect(*rect), Qt::ReplaceClip);
}

void draw_intersect_clip(DrawContext* dc, const Rect& rect) {
  QPainter* p = painter_of(dc);
  if (!p) return;
  p->setClipRect(qrect(rect), p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

int draw_device_width(const DrawContext* dc) { return dc && dc->device ? dc->device->width() : 0; }
int draw_device_height(const DrawContext* dc) { return dc && dc->device ? dc->device->height() : 0; }

Rect draw_clip_box(const DrawContext* dc) {
  Rect whole{0, 0, draw_device_width(dc), draw_device_height(dc)};
  QPainter* p = painter_of(dc);
  if (!p || !p->hasClipping()) return whole;
  // toAlignedRect rounds outwards, so a partly covered pixel counts as inside. The right edge is
  // then left plus width, because QRect::right() names the last pixel, not the one after it.
  QRect r = p->clipBoundingRect().toAlignedRect().intersected(qrect(whole));
  return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

DrawPalette* draw_palette_create(const PaletteColour* colours, size_t count) {
  auto* palette = new DrawPalette;
  // Entries after the 256th are dropped, and null colours give an empty palette. The caller frees
  // the result with draw_palette_free.
  if (colours) palette->colours.assign(colours, colours + std::min<size_t>(count, 256));
  return palette;
}

void draw_palette_free(DrawPalette* palette) { delete palette; }

void draw_palette_set(DrawPalette* palette, size_t first, const PaletteColour* colours, size_t count) {
  if (!palette || !colours) return;
  // Entries past the end are ignored rather than added: ten colours from 250 on in a 256-entry
  // palette change 250 to 255.
  for (size_t i = 0; i < count && first + i < palette->colours.size(); ++i) palette->colours[first + i] = colours[i];
}

size_t draw_palette_size(const DrawPalette* palette) { return palette ? palette->colours.size() : 0; }

// Only records the pointer. draw_bitmap looks the colours up when it draws, so a later
// draw_palette_set changes bitmaps drawn afterwards, not pixels already painted.
const DrawPalette* draw_realize_palette(DrawContext* dc, const DrawPalette* palette) {
  if (!dc) return nullptr;
  const DrawPalette* old = dc->settings.palette;
  dc->settings.palette = palette;
  return old;
}

const DrawPalette* draw_current_palette(const DrawContext* dc) { return dc ? dc->settings.palette : nullptr; }

// Compares squared distances in red, green and blue; on a tie the lowest index wins. With black
// and white entries, 0x808080 is 49152 from black and 48387 from white, so it gives 1. An empty
// palette gives 0, the same as a match on the first entry.
size_t draw_palette_nearest(const DrawPalette* palette, uint32_t colour) {
  if (!palette || palette->colours.empty()) return 0;
  int r = int(colour & 255), g = int((colour >> 8) & 255), b = int((colour >> 16) & 255);
  size_t best = 0;
  long best_distance = -1;
  for (size_t i = 0; i < palette->colours.size(); ++i) {
    const PaletteColour& c = palette->colours[i];
    long d = long(c.red - r) * (c.red - r) + long(c.green - g) * (c.green - g) + long(c.blue - b) * (c.blue - b);
    if (best_distance < 0 || d < best_distance) best = i, best_distance = d;
  }
  return best;
}

size_t bitmap_row_bytes(int32_t width, int32_t bits) {
  if (width <= 0 || bits <= 0) return 0;
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 4 words or
  // 16 bytes.
  return ((size_t(width) * size_t(bits) + 31) / 32) * 4;
}

namespace {
// Beyond this a header is treated as hostile rather than as a picture.
constexpr int32_t BITMAP_MAX_SIDE = 1 << 16;
}  // namespace

// Zero means the header cannot be drawn: a bad side or an unsupported depth. draw_bitmap relies on
// this check before it computes any address in the pixels.
size_t bitmap_size(const BitmapHeader& header) {
  if (header.width <= 0 || header.height <= 0 || header.width > BITMAP_MAX_SIDE || header.height > BITMAP_MAX_SIDE)
    return 0;
  if (header.bits != 1 && header.bits != 4 && header.bits != 8 && header.bits != 24 && header.bits != 32) return 0;
  return bitmap_row_bytes(header.width, header.bits) * size_t(header.height);
}

// Cuts the source to the bitmap, decodes that part into a 32-bit image and lets the painter scale
// it to the destination. False means that nothing was drawn.
bool draw_bitmap(DrawContext* dc, const Rect& destination, const Rect& source, const uint8_t* pixels,
                 size_t pixel_bytes, const BitmapHeader& header, int raster_op) {
  QPainter* p = painter_of(dc);
  if (!p || !pixels) return false;
  size_t need = bitmap_size(header);
  if (need == 0 || pixel_bytes < need) return false;
  if (destination.right <= destination.left || destination.bottom <= destination.top) return false;
  int sx0 = std::max(source.left, 0), sy0 = std::max(source.top, 0);
  int sx1 = std::min(source.right, header.width), sy1 = std::min(source.bottom, header.height);
  if (sx1 <= sx0 || sy1 <= sy0) return false;
  // A source cut to the bitmap keeps its share of the destination.
  int full_w = source.right - source.left, full_h = source.bottom - source.top;
  double scale_x = double(destination.width()) / full_w, scale_y = double(destination.height()) / full_h;
  // With source -20 to 80 on a 100-pixel bitmap and a destination 200 wide from 0, the scale is 2:
  // the missing 20 pixels put the left edge at 40, and the right edge stays at 200. Both edges
  // round by the same formula, so pieces that adjoin in the source also adjoin here.
  QRect target(destination.left + int((sx0 - source.left) * scale_x + 0.5),
               destination.top + int((sy0 - source.top) * scale_y + 0.5), 0, 0);
  // The minus one is there because QRect takes the last pixel as its right and bottom.
  target.setRight(destination.left + int((sx1 - source.left) * scale_x + 0.5) - 1);
  target.setBottom(destination.top + int((sy1 - source.top) * scale_y + 0.5) - 1);
  if (target.width() <= 0 || target.height() <= 0) return false;

  // The colour table as the display sees it.
  std::vector<QRgb> table;
  if (header.bits <= 8) {
    // Here the table holds positions in the selected palette rather than colours. A position
    // outside the palette, or no palette at all, gives black.
    if (header.colour_use == BITMAP_PALETTE_INDICES) {
      const DrawPalette* pal = dc->settings.palette;
      for (uint16_t index : header.indices) {
        if (pal && index < pal->colours.size()) {
          const PaletteColour& c = pal->colours[index];
          table.push_back(qRgb(c.red, c.green, c.blue));
        } else {
          table.push_back(qRgb(0, 0, 0));
        }
      }
    } else {
      for (const BitmapColour& c : header.colours) table.push_back(qRgb(c.red, c.green, c.blue));
    }
  }
  // A pixel value beyond a short table is black instead of a read past its end.
  auto lookup = [&](unsigned value) { return value < table.size() ? table[value] : qRgb(0, 0, 0); };

  int w = sx1 - sx0, h = sy1 - sy0;
  QImage image(w, h, header.bits == 32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return false;
  size_t stride = bitmap_row_bytes(header.width, header.bits);
  for (int y = 0; y < h; ++y) {
    // Rows are stored bottom up: in a bitmap of height 4 the top row is stored as row 3.
    const uint8_t* row = pixels + size_t(header.height - 1 - (sy0 + y)) * stride;
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      int sx = sx0 + x;
      switch (header.bits) {
        // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 5.
        case 1: out[x] = lookup((row[sx >> 3] >> (7 - (sx & 7))) & 1); break;
        // Two pixels share a byte, the even one in the high half: pixel 5 is the low half of byte
        // 2.
        case 4: out[x] = lookup((row[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 15); break;
        case 8: out[x] = lookup(row[sx]); break;
        case 32: {
          const uint8_t* px = row + size_t(sx) * 4;
          // Bytes are stored blue, green, red, alpha, so they are reordered here.
          out[x] = qRgba(px[2], px[1], px[0], px[3]);
          break;
        }
        default: {
          const uint8_t* px = row + size_t(sx) * 3;
          out[x] = qRgb(px[2], px[1], px[0]);
        }
      }
    }
  }
  p->save();
  p->setCompositionMode(composition_of(raster_op));
  p->setRenderHint(QPainter::SmoothPixmapTransform, header.smooth);
  p->drawImage(target, image, QRect(0, 0, w, h));
  p->restore();
  return true;
}

OffscreenBitmap* offscreen_create(int width, int height, uint32_t colour) {
  // At most 2^28 pixels, for instance 16384 by 16384; the product is taken in 64 bits so that it
  // cannot wrap before the test.
  if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28)) return nullptr;
  auto bitmap = std::make_unique<OffscreenBitmap>();
  bitmap->image = QImage(width, height, QImage::Format_RGB32);
  if (bitmap->image.isNull()) return nullptr;
  bitmap->image.fill(qcolour(colour));
  // The painter stays open until offscreen_free, so the context is ready for drawing as soon as
  // this returns.
  if (!bitmap->painter.begin(&bitmap->image)) return nullptr;
  bitmap->dc.painter = &bitmap->painter;
  bitmap->dc.device = &bitmap->image;
  return bitmap.release();
}

// Gives null for a hidden or empty window or when the grab fails; otherwise the caller owns the
// bitmap and frees it with offscreen_free.
OffscreenBitmap* screen_grab_window(Window window) {
  QWidget* w = widget_of(window);
  if (!w || !w->isVisible() || w->width() <= 0 || w->height() <= 0) return nullptr;
  QWidget* top = w->window();
  QScreen* screen = top->screen();
  if (!screen) return nullptr;
  // Read back from the top-level window: asking a child for its own native
  // id would change how it is drawn.
  QPoint at = w->mapTo(top, QPoint(0, 0));
  QPixmap shot = screen->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height());
  if (shot.isNull()) return nullptr;
  OffscreenBitmap* bitmap = offscreen_create(shot.width(), shot.height());
  if (bitmap) bitmap->painter.drawPixmap(0, 0, shot);
  return bitmap;
}

void draw_child_windows(DrawContext* dc, Window parent, int dx, int dy) {
  QPainter* p = painter_of(dc);
  QWidget* w = widget_of(parent);
  if (!p || !w) return;
  // Lowest in the stack first, as the display lays them over each other.
  for (QObject* object : w->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // Takes only visible children that belong to a platform Window; separate top-level windows and
    // the toolkit's helper widgets are passed over.
    if (!child || child->isWindow() || child->isHidden() || !window_of_widget(child)) continue;
    p->save();
    // DrawChildren alone leaves out the forced window background, so what is already on the
    // context shows through where a child paints nothing.
    child->render(p, QPoint(child->x() + dx, child->y() + dy), QRegion(), QWidget::DrawChildren);
    p->restore();
  }
}

void offscreen_free(OffscreenBitmap* bitmap) {
  if (!bitmap) return;
  // The painter has to let go of the image before the image is destroyed.
  if (bitmap->painter.isActive()) bitmap->painter.end();
  delete bitmap;
}

// Unlike the functions below, this one needs a non-null bitmap, and the reference lasts only until
// offscreen_free.
const QImage& offscreen_image(const OffscreenBitmap* bitmap) { return bitmap->image; }

DrawContext* offscreen_context(OffscreenBitmap* bitmap) { return bitmap ? &bitmap->dc : nullptr; }
int offscreen_width(const OffscreenBitmap* bitmap) { return bitmap ? bitmap->image.width() : 0; }
int offscreen_height(const OffscreenBitmap* bitmap) { return bitmap ? bitmap->image.height() : 0; }

// A point outside the bitmap gives 0, which cannot be told from a black pixel.
uint32_t offscreen_pixel(OffscreenBitmap* bitmap, int x, int y) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->image.width() || y >= bitmap->image.height()) return 0;
  const QImage& image = bitmap->image;
  QRgb px = image.pixel(x, y);
  return uint32_t(qRed(px)) | (uint32_t(qGreen(px)) << 8) | (uint32_t(qBlue(px)) << 16);
}

void draw_offscreen(DrawContext* dc, int x, int y, OffscreenBitmap* bitmap, const Rect& source, int raster_op) {
  QPainter* p = painter_of(dc);
  // A bitmap is not drawn onto itself, since its image would be source and target at once.
  if (!p || !bitmap || &bitmap->dc == dc) return;
  QRect src = qrect(source).intersected(bitmap->image.rect());
  if (src.isEmpty()) return;
  p->save();
  p->setCompositionMode(composition_of(raster_op));
  // Where the source is cut, the target moves along: a source starting at -5 drawn at x 10 begins
  // at 15.
  p->drawImage(QPoint(x + (src.left() - source.left), y + (src.top() - source.top)), bitmap->image, src);
  p->restore();
}

void draw_offscreen_tiled(DrawContext* dc, const Rect& area, OffscreenBitmap* tile, int origin_x, int origin_y) {
  QPainter* p = painter_of(dc);
  if (!p || !tile || &tile->dc == dc || area.right <= area.left || area.bottom <= area.top) return;
  p->save();
  // The pattern is anchored to the origin, not to the area, so areas painted separately line up.
  // With a tile 8 wide and origin 3, x 12 shows tile column 1.
  p->setBrushOrigin(origin_x, origin_y);
  p->fillRect(qrect(area), QBrush(tile->image));
  p->restore();
}

bool offscreen_save_png(OffscreenBitmap* bitmap, const std::string& path) {
  if (!bitmap || path.empty()) return false;
  const QImage& image = bitmap->image;
  // The path is read in the local 8-bit encoding, and PNG is written whatever the file's extension
  // says.
  return image.save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

void window_scroll_contents(Window window, int dx, int dy) {
  QWidget* w = widget_of(window);
  if (!w || (!dx && !dy)) return;
  // Parts waiting to be painted must move with the contents.
  flush_paced_frame(w);
  // Only the page area moves: the window's own scroll bars are children in
  // its margin, and a plain scroll would carry them (and their pixels) into
  // the page. Other children (form controls) are placed by their owner.
  Rect client = window_client_rect(window);
  // The strip uncovered by the move is marked for repainting by the toolkit.
  w->scroll(dx, dy, QRect(0, client_top_inset(w), client.width(), client.height()));
}

int screen_colour_depth() {
  if (forced_depth) return forced_depth;
  if (toolkit_running()) {
    // Only depths of 1 to 8, where a palette matters, are reported as they are; a 16-bit or 32-bit
    // screen gives 24.
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->depth() > 0 && screen->depth() <= 8)
      return screen->depth();
  }
  return 24;
}

// Zero or a negative depth removes the override.
void set_screen_colour_depth(int depth) { forced_depth = depth > 0 ? depth : 0; }
