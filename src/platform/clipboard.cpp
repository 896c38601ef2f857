/*
 * Puts a deep copy of an offscreen bitmap on the clipboard, so later drawing cannot change it.
 */
#include "platform/clipboard.h"

#include <QApplication>
#include <QClipboard>

#include "platform/qt_internal.h"

bool clipboard_set_image(OffscreenBitmap* bitmap) {
  QClipboard* clipboard = QApplication::instance() ? QApplication::clipboard() : nullptr;
  if (!clipboard || !bitmap) return false;
  clipboard->setImage(offscreen_image(bitmap).copy());
  return true;
}
