#pragma once
// Shared by the platform files only: the toolkit objects behind handles.
#include <QPainter>
#include <QRawFont>
#include <QWidget>

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "platform/window.h"

struct PlatformFont;
struct DrawPalette;

// What draw.h's setters change; saved and restored as a whole.
struct DrawSettings {
  const PlatformFont* font = nullptr;
  uint32_t text_colour = 0;
  uint32_t background_colour = 0xFFFFFF;
  int background_mode = 2;  // BACKGROUND_OPAQUE
  uint32_t text_align = 0;
  uint32_t pen = 0;
  bool has_brush = false;
  uint32_t brush = 0;
  const DrawPalette* palette = nullptr;
};

// The drawing context handed to MSG_PAINT and MSG_ERASE_BACKGROUND.
struct DrawContext {
  QPainter* painter = nullptr;
  QPaintDevice* device = nullptr;
  Window window = NO_WINDOW;
  // The drawing functions' own state (draw.h).
  DrawSettings settings;
  std::vector<DrawSettings> saved;
};

// The scroll code (window.h SCROLL_*) of a slider or scroll bar action,
// -1 for actions that move nothing.
int scroll_code_of_action(int action);

// The toolkit font behind a font handle (null before the toolkit runs).
const QFont* font_qt(const PlatformFont* font);

// How a character is drawn in a font: the face that has it (the font's own
// or a fallback; null when nothing is drawn for it), its glyph there and
// its advance, which is what font_text_width sums.
struct FontGlyph {
  const QRawFont* face = nullptr;
  quint32 glyph = 0;
  double advance = 0;
};
FontGlyph font_glyph(const PlatformFont* font, char32_t c);
// False for a font the toolkit emboldens or slants itself: its text is
// drawn by the toolkit.
bool font_has_own_glyphs(const PlatformFont* font);

// The character of UTF-8 text at `*i`, which moves past it; U+FFFD for
// bytes that are not UTF-8.
inline char32_t utf8_step(const char* text, size_t length, size_t* i) {
  int32_t pos = int32_t(*i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text), pos, int32_t(length), c);
  *i = size_t(pos);
  return c < 0 ? char32_t(0xFFFD) : char32_t(c);
}

QWidget* widget_of(Window window);
// Hands what a program window has waiting for its next frame (parts to
// paint, scroll bar changes) to the toolkit now.
void flush_paced_frame(QWidget* widget);
Window window_of_widget(const QWidget* widget);
// Puts a toolkit widget that the platform made (a dialog, a control) under
// a handle, with an optional procedure.
Window window_adopt(QWidget* widget, WindowProc proc, const std::string& class_name);
// Forgets a handle without deleting its widget (the widget is going away).
void window_forget(Window window);
struct OffscreenBitmap;
class QImage;
const QImage& offscreen_image(const OffscreenBitmap* bitmap);
// Rows of a program window above its client area (its menu bar).
int client_top_inset(const QWidget* widget);
// Gives a top-level window a menu bar (it takes the bar over).
class QMenuBar;
void attach_menu_bar(QWidget* widget, QMenuBar* bar);
// True when the top-level window of a widget has been disabled.
bool window_input_refused(const QWidget* widget);
uint32_t modifier_bits(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
uint32_t key_code_of(int qt_key);
// Engine text (UTF-8) and the toolkit's strings.
QString to_qt(const std::string& utf8);
std::string from_qt(const QString& text);
