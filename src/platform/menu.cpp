/*
 * Builds Qt menus from MenuItem lists and reads them back as such lists. A pop-up runs its own
 * event loop and reports its choice once, after it closes; menu bar items report through a handler
 * bound in fill_menu. Nothing is stored for the bar here: each call finds it again among the
 * window's child widgets, and an index counts its menus from the left.
 */
#include "platform/menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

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
  // The answer is checked against the list whether it came from Qt or from the hook, so a hook
  // that names an unknown or greyed command sends nothing and yields 0. Testing chosen keeps
  // "nothing picked" from matching a separator, whose command is also 0.
  for (const MenuItem& item : items)
    if (item.command == chosen && chosen && !item.greyed) {
      send_message(owner, MSG_COMMAND, chosen, 0);
      return chosen;
    }
  return 0;
}

void platform_set_menu_hook(int (*hook)(const std::vector<MenuItem>&)) { menu_hook = hook; }

namespace {

QMenuBar* menu_bar_of(Window window) {
  QWidget* w = widget_of(window);
  return w ? w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QList<QMenu*> menus_of(QMenuBar* bar) {
  QList<QMenu*> menus;
  if (!bar) return menus;
  for (QAction* a : bar->actions())
    if (a->menu()) menus.push_back(a->menu());
  return menus;
}

// Clearing deletes the actions the menu owns and their connections with them, so refilling a menu
// does not make one choice send its command twice.
void fill_menu(Window window, QMenu* menu, const std::vector<MenuItem>& items) {
  menu->clear();
  for (const MenuItem& item : items) {
    if (item.command == 0) {
      menu->addSeparator();
      continue;
    }
    // The key names after a tab are only text: no shortcut is bound.
    QAction* a = menu->addAction(to_qt(item.text));
    a->setData(item.command);
    a->setEnabled(!item.greyed);
    if (item.checked) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    // Copied because the handler runs long after the caller's list may be gone.
    int command = item.command;
    QObject::connect(a, &QAction::triggered, [window, command] { send_message(window, MSG_COMMAND, command, 0); });
  }
}

std::vector<MenuItem> items_of(const QMenu* menu) {
  std::vector<MenuItem> items;
  for (QAction* a : menu->actions()) {
    // A separator stays a default item with command 0, which fill_menu turns back into a
    // separator.
    MenuItem item;
    if (!a->isSeparator()) {
      item.command = a->data().toInt();
      item.text = from_qt(a->text());
      item.greyed = !a->isEnabled();
      item.checked = a->isChecked();
    }
    items.push_back(item);
  }
  return items;
}

}  // namespace

void window_set_menu_bar(Window window, const std::vector<MenuBarMenu>& menus) {
  QWidget* w = widget_of(window);
  if (!w || !w->isWindow()) return;
  auto* bar = new QMenuBar(w);
  bar->setNativeMenuBar(false);
  for (size_t i = 0; i < menus.size(); ++i) {
    QMenu* menu = bar->addMenu(to_qt(menus[i].title));
    fill_menu(window, menu, menus[i].items);
    int index = int(i);
    QObject::connect(menu, &QMenu::aboutToShow, [window, index] { send_message(window, MSG_INIT_MENU_POPUP, index, 0); });
  }
  attach_menu_bar(w, bar);
}

std::vector<MenuBarMenu> window_menu_bar(Window window) {
  std::vector<MenuBarMenu> out;
  for (QMenu* menu : menus_of(menu_bar_of(window))) out.push_back(MenuBarMenu{from_qt(menu->title()), items_of(menu)});
  return out;
}

void window_set_menu_items(Window window, int index, const std::vector<MenuItem>& items) {
  QList<QMenu*> menus = menus_of(menu_bar_of(window));
  if (index >= 0 && index < menus.size()) fill_menu(window, menus[index], items);
}

std::vector<MenuItem> window_menu_open(Window window, int index) {
  QList<QMenu*> menus = menus_of(menu_bar_of(window));
  if (index < 0 || index >= menus.size()) return {};
  send_message(window, MSG_INIT_MENU_POPUP, index, 0);
  // Looked up again because the window may have replaced its bar or menus while handling the
  // message, which would leave the old pointers dangling; the index is checked anew for the same
  // reason.
  menus = menus_of(menu_bar_of(window));
  return index < menus.size() ? items_of(menus[index]) : std::vector<MenuItem>{};
}

bool window_menu_choose(Window window, int command) {
  for (QMenu* menu : menus_of(menu_bar_of(window)))
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && a->isEnabled() && a->data().toInt() == command) {
        // Triggering runs the handler from fill_menu, which may lead the window to rebuild this
        // menu, so the loops are left at once.
        a->trigger();
        return true;
      }
  return false;
}
