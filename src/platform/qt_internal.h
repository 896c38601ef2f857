#pragma once
// Shared by the platform files only: the toolkit objects behind handles.
#include <QPainter>
#include <QWidget>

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

// The toolkit font behind a font handle (null before the toolkit runs).
const QFont* font_qt(const PlatformFont* font);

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
// True when the top-level window of a widget has been disabled.
bool window_input_refused(const QWidget* widget);
uint32_t modifier_bits(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
uint32_t key_code_of(int qt_key);
QString to_qt(const std::string& latin1);
std::string from_qt(const QString& text);
