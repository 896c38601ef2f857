#include "platform/font.h"

#include "platform/qt_internal.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <memory>

namespace {

// Bytes 0x80-0x9F as the Windows Latin-1 code page shows them; 0 marks the
// five holes, which stay as their Latin-1 control characters.
const char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

QString to_unicode(const char* text, size_t length) {
  QString out;
  out.reserve(int(length));
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char16_t u = c;
    if (c >= 0x80 && c < 0xA0 && CP1252_HIGH[c - 0x80] != 0) u = CP1252_HIGH[c - 0x80];
    out.append(QChar(u));
  }
  return out;
}

bool toolkit_running() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

struct PlatformFont {
  FontSpec wanted;
  std::unique_ptr<QFont> font;
  std::unique_ptr<QFontMetrics> metrics;
  // Advance of each byte value, filled on first use. Text is drawn without
  // kerning or ligatures, so a run's width is the sum of its advances and
  // measuring a long page never goes through text shaping.
  mutable double advances[256];
  mutable bool have_advances = false;
};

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

int32_t font_text_width(const PlatformFont* font, const char* text, size_t length) {
  if (!font || !text || length == 0) return 0;
  if (font->metrics) {
    if (!font->have_advances) {
      // Fractional advances, summed before rounding, as the text is drawn.
      QFontMetricsF exact(*font->font);
      for (int c = 0; c < 256; ++c) {
        char byte = char(c);
        font->advances[c] = exact.horizontalAdvance(to_unicode(&byte, 1));
      }
      font->have_advances = true;
    }
    double width = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length; ++i) width += font->advances[p[i]];
    return int32_t(width + 0.5);
  }
  int32_t h = font->wanted.pixel_height > 0 ? font->wanted.pixel_height : 1;
  return int32_t(length) * ((h + 1) / 2);
}

int32_t screen_vertical_dpi() {
  if (!toolkit_running()) return 96;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 96;
  int dpi = int(screen->logicalDotsPerInchY() + 0.5);
  return dpi > 0 ? dpi : 96;
}

const QFont* font_qt(const PlatformFont* font) { return font ? font->font.get() : nullptr; }
