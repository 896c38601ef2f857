#include "platform/font.h"

#include "platform/qt_internal.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

bool toolkit_running() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Faces that hold the characters a page's font lacks, tried in this order
// after the one that suits the font's own style.
const char* const FALLBACK_FACES[] = {"DejaVu Sans",       "DejaVu Serif",      "DejaVu Sans Mono",
                                      "Noto Sans CJK SC",  "Noto Sans CJK JP",  "Noto Sans CJK KR",
                                      "Noto Sans CJK TC",  "Noto Serif CJK SC", "Noto Sans Mono CJK SC"};

// How each character of a font is drawn: the face (the font's own or a
// fallback), the glyph and the advance. Measuring and drawing both read
// this, so a run is measured exactly as it is drawn. Text is drawn without
// kerning or ligatures, so a run's width is the sum of its advances and
// measuring a long page never goes through text shaping.
struct GlyphCache {
  QFont font;
  bool usable = false;  // the font has real glyphs of its own style
  std::vector<std::unique_ptr<QRawFont>> faces;  // [0]: the font's own
  std::vector<std::unique_ptr<QFontMetricsF>> face_metrics;
  bool fallbacks_loaded = false;
  FontGlyph latin[256];
  bool latin_known[256] = {};
  std::unordered_map<char32_t, FontGlyph> others;
};

GlyphCache* glyph_cache(const PlatformFont* key, const QFont& font) {
  // Kept for the whole run and never destroyed: the toolkit's font engines
  // behind them are gone by the time static objects are torn down.
  static auto* caches = new std::unordered_map<const PlatformFont*, std::unique_ptr<GlyphCache>>;
  auto& slot = (*caches)[key];
  // A freed font's address may come back for another font.
  if (slot && slot->font == font) return slot.get();
  slot = std::make_unique<GlyphCache>();
  slot->font = font;
  auto raw = std::make_unique<QRawFont>(QRawFont::fromFont(font));
  // A face the toolkit would embolden or slant itself has no such glyphs of
  // its own: leave those fonts to the toolkit's text drawing.
  bool lacks_bold = font.weight() >= QFont::DemiBold && raw->weight() < QFont::DemiBold;
  bool lacks_slant = font.italic() && raw->style() == QFont::StyleNormal;
  slot->usable = raw->isValid() && !lacks_bold && !lacks_slant;
  slot->faces.push_back(std::move(raw));
  slot->face_metrics.push_back(std::make_unique<QFontMetricsF>(font));
  return slot.get();
}

void load_fallbacks(GlyphCache* c) {
  c->fallbacks_loaded = true;
  QFontInfo info(c->font);
  std::vector<QString> order;
  if (info.fixedPitch()) order.push_back(QStringLiteral("DejaVu Sans Mono"));
  else if (info.family().contains(QStringLiteral("Serif"))) order.push_back(QStringLiteral("DejaVu Serif"));
  for (const char* name : FALLBACK_FACES) order.push_back(QString::fromLatin1(name));
  std::vector<QString> seen{c->faces[0]->familyName()};
  for (const QString& family : order) {
    if (std::find(seen.begin(), seen.end(), family) != seen.end()) continue;
    QFont f(c->font);
    f.setFamily(family);
    auto raw = std::make_unique<QRawFont>(QRawFont::fromFont(f));
    // A face that is not installed comes back as some other one.
    if (!raw->isValid() || raw->familyName() != family) continue;
    seen.push_back(family);
    c->faces.push_back(std::move(raw));
    c->face_metrics.push_back(std::make_unique<QFontMetricsF>(f));
  }
}

QString one_char(char32_t u) {
  char32_t text[1] = {u};
  return QString::fromUcs4(text, 1);
}

FontGlyph find_glyph(GlyphCache* c, char32_t u) {
  FontGlyph g;
  QString one = one_char(u);
  auto glyph_in = [&](size_t face) -> quint32 {
    const QRawFont& raw = *c->faces[face];
    if (!raw.isValid() || !raw.supportsCharacter(uint(u))) return 0;
    QList<quint32> index = raw.glyphIndexesForString(one);
    return index.size() == 1 ? index[0] : 0;
  };
  g.advance = c->face_metrics[0]->horizontalAdvance(one);
  if (!c->usable) return g;
  if (quint32 glyph = glyph_in(0)) {
    g.face = c->faces[0].get();
    g.glyph = glyph;
    return g;
  }
  // Controls are drawn as nothing, as they always were.
  if (u < 0x20 || (u >= 0x7F && u < 0xA0)) return g;
  if (!c->fallbacks_loaded) load_fallbacks(c);
  for (size_t face = 1; face < c->faces.size(); ++face) {
    if (quint32 glyph = glyph_in(face)) {
      g.face = c->faces[face].get();
      g.glyph = glyph;
      g.advance = c->face_metrics[face]->horizontalAdvance(one);
      return g;
    }
  }
  // No face has it: shown as the replacement character, so the reader
  // sees that something is missing.
  if (u != 0xFFFD) return find_glyph(c, 0xFFFD);
  return g;
}

}  // namespace

struct PlatformFont {
  FontSpec wanted;
  std::unique_ptr<QFont> font;
  std::unique_ptr<QFontMetrics> metrics;
  mutable GlyphCache* glyphs = nullptr;  // found on first use
};

namespace {
GlyphCache* glyphs_of(const PlatformFont* font) {
  if (!font->glyphs) font->glyphs = glyph_cache(font, *font->font);
  return font->glyphs;
}
}  // namespace

PlatformFont* font_create(const FontSpec& wanted) {
  auto* f = new PlatformFont;
  f->wanted = wanted;
  if (toolkit_running()) {
    f->font = std::make_unique<QFont>(QString::fromLatin1(wanted.face.c_str()));
    f->font->setPixelSize(wanted.pixel_height > 0 ? wanted.pixel_height : 1);
    f->font->setWeight(wanted.weight >= 600 ? QFont::Bold : QFont::Normal);
    f->font->setItalic(wanted.italic);
    f->font->setUnderline(wanted.underline);
    f->font->setStrikeOut(wanted.strike_out);
    f->font->setKerning(false);
    f->font->setStyleStrategy(QFont::PreferNoShaping);
    f->metrics = std::make_unique<QFontMetrics>(*f->font);
  }
  return f;
}

void font_free(PlatformFont* font) { delete font; }

bool font_is_estimated(const PlatformFont* font) { return font && !font->font; }

bool fonts_available() { return toolkit_running(); }

FontSpec font_spec_of(const PlatformFont* font) { return font ? font->wanted : FontSpec(); }

FontMetrics font_metrics(const PlatformFont* font) {
  FontMetrics m;
  if (!font) return m;
  if (font->metrics) {
    m.ascent = font->metrics->ascent();
    m.descent = font->metrics->descent();
    m.height = m.ascent + m.descent;
    m.average_width = font->metrics->averageCharWidth();
    m.external_leading = font->metrics->leading();
  } else {
    int32_t h = font->wanted.pixel_height > 0 ? font->wanted.pixel_height : 1;
    m.ascent = (h * 4 + 4) / 5;
    m.descent = h - m.ascent + h / 8;
    m.height = m.ascent + m.descent;
    m.average_width = (h + 1) / 2;
  }
  return m;
}

FontGlyph font_glyph(const PlatformFont* font, char32_t c) {
  if (!font || !font->font) return FontGlyph();
  GlyphCache* cache = glyphs_of(font);
  if (c < 256) {
    if (!cache->latin_known[c]) {
      cache->latin[c] = find_glyph(cache, c);
      cache->latin_known[c] = true;
    }
    return cache->latin[c];
  }
  auto it = cache->others.find(c);
  if (it != cache->others.end()) return it->second;
  FontGlyph g = find_glyph(cache, c);
  cache->others.emplace(c, g);
  return g;
}

bool font_has_own_glyphs(const PlatformFont* font) {
  return font && font->font && glyphs_of(font)->usable;
}

int32_t font_char_advance(const PlatformFont* font, char32_t c, int32_t unit) {
  if (!font) return 0;
  if (font->font) return int32_t(font_glyph(font, c).advance * unit + 0.5);
  int32_t h = font->wanted.pixel_height > 0 ? font->wanted.pixel_height : 1;
  return ((h + 1) / 2) * unit;
}

int32_t font_text_width(const PlatformFont* font, const char* text, size_t length) {
  if (!font || !text || length == 0) return 0;
  if (font->metrics) {
    // Fractional advances, summed before rounding, as the text is drawn.
    GlyphCache* cache = glyphs_of(font);
    double width = 0;
    for (size_t i = 0; i < length;) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      if (b < 0x80 && cache->latin_known[b]) {
        width += cache->latin[b].advance;
        ++i;
        continue;
      }
      width += font_glyph(font, utf8_step(text, length, &i)).advance;
    }
    return int32_t(width + 0.5);
  }
  size_t characters = 0;
  for (size_t i = 0; i < length; ++characters) utf8_step(text, length, &i);
  int32_t h = font->wanted.pixel_height > 0 ? font->wanted.pixel_height : 1;
  return int32_t(characters) * ((h + 1) / 2);
}

int32_t screen_vertical_dpi() {
  if (!toolkit_running()) return 96;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 96;
  int dpi = int(screen->logicalDotsPerInchY() + 0.5);
  return dpi > 0 ? dpi : 96;
}

const QFont* font_qt(const PlatformFont* font) { return font ? font->font.get() : nullptr; }
