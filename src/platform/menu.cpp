#include "platform/menu.h"

#include <QAction>
#include <QMenu>

#include "platform/loop.h"
#include "platform/qt_internal.h"

namespace {
int (*menu_hook)(const std::vector<MenuItem>&) = nullptr;
}

int menu_popup(Window owner, const std::vector<MenuItem>& items, int x, int y) {
  int chosen = 0;
  if (menu_hook) {
    chosen = menu_hook(items);
  } else {
    QMenu menu(widget_of(owner));
    for (const MenuItem& item : items) {
      if (item.command == 0) {
        menu.addSeparator();
        continue;
      }
      QAction* a = menu.addAction(to_qt(item.text));
      a->setData(item.command);
      a->setEnabled(!item.greyed);
      if (item.checked) {
        a->setCheckable(true);
        a->setChecked(true);
      }
    }
    platform_modal_enter(owner);
    QAction* picked = menu.exec(QPoint(x, y));
    platform_modal_leave();
    if (picked) chosen = picked->data().toInt();
  }
  for (const MenuItem& item : items)
    if (item.command == chosen && chosen && !item.greyed) {
      send_message(owner, MSG_COMMAND, chosen, 0);
      return chosen;
    }
  return 0;
}

void platform_set_menu_hook(int (*hook)(const std::vector<MenuItem>&)) { menu_hook = hook; }
