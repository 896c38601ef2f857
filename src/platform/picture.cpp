/*
 * Loads images into heap objects that the caller releases with picture_free, and paints them or
 * plain outlines through a context's painter. Null pictures measure 0 by 0, and drawing without a
 * painter does nothing.
 */
#include "platform/picture.h"

#include <QImage>

#include "platform/qt_internal.h"

struct Picture {
  QImage image;
};

Picture* picture_load(const std::string& path) {
  QImage image(QString::fromLocal8Bit(path.c_str()));
  if (image.isNull()) return nullptr;
  return new Picture{image};
}

void picture_free(Picture* picture) { delete picture; }
int picture_width(const Picture* picture) { return picture ? picture->image.width() : 0; }
int picture_height(const Picture* picture) { return picture ? picture->image.height() : 0; }

void draw_picture(DrawContext* dc, const Picture* picture, int x, int y) {
  if (dc && dc->painter && picture) dc->painter->drawImage(x, y, picture->image);
}

void draw_frame_rect(DrawContext* dc, int left, int top, int right, int bottom, unsigned colour) {
  if (!dc || !dc->painter || right <= left || bottom <= top) return;
  QColor c(int(colour & 255), int((colour >> 8) & 255), int((colour >> 16) & 255));
  dc->painter->setPen(c);
  dc->painter->setBrush(Qt::NoBrush);
  // Right and bottom are exclusive. A one-pixel pen paints one column more than the given width,
  // so 10 to 20 passes 9 and covers columns 10 to 19.
  dc->painter->drawRect(left, top, right - left - 1, bottom - top - 1);
}
