#include "platform/key_input.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "platform/qt_internal.h"

// The toolkit's own entry for keys that come from the window system (its
// test library declares it the same way).
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);

void platform_hold_modifiers(bool ctrl, bool shift, Window target) {
  if (!QGuiApplication::instance()) return;
  QWindow* window = nullptr;
  if (QWidget* w = widget_of(target)) window = w->window()->windowHandle();
  if (!window) window = QGuiApplication::focusWindow();
  if (!window) {
    const auto all = QGuiApplication::topLevelWindows();
    if (!all.isEmpty()) window = all.first();
  }
  if (!window) return;
  Qt::KeyboardModifiers before = QGuiApplication::queryKeyboardModifiers();
  Qt::KeyboardModifiers after;
  if (ctrl) after |= Qt::ControlModifier;
  if (shift) after |= Qt::ShiftModifier;
  auto send = [window](QEvent::Type type, int key, Qt::KeyboardModifiers mods) {
    qt_handleKeyEvent(window, type, key, mods);
    QCoreApplication::processEvents();
  };
  // Press with the new state, release with what stays held, as a keyboard does.
  if (ctrl != bool(before & Qt::ControlModifier))
    send(ctrl ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control,
         ctrl ? (after | Qt::ControlModifier) : (after & ~Qt::ControlModifier));
  if (shift != bool(before & Qt::ShiftModifier))
    send(shift ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Shift,
         shift ? (after | Qt::ShiftModifier) : (after & ~Qt::ShiftModifier));
}
