#pragma once
// Pop-up menus built from descriptions; the chosen command reaches the
// owner window as MSG_COMMAND.
#include <string>
#include <vector>

#include "platform/window.h"

struct MenuItem {
  int command = 0;  // 0: a separator
  std::string text; // "&" marks the mnemonic
  bool greyed = false;
  bool checked = false;
};

// Shows the menu at screen position (x, y) and waits until it closes;
// returns the chosen command (0 for none) after sending it to `owner`.
int menu_popup(Window owner, const std::vector<MenuItem>& items, int x, int y);
// Test hook: called instead of showing the menu; returns the command to choose.
void platform_set_menu_hook(int (*hook)(const std::vector<MenuItem>& items));

// A window's menu bar: named menus of items. Choosing an item sends
// MSG_COMMAND with its command to the window; just before a menu opens the
// window hears MSG_INIT_MENU_POPUP (a: the menu's index) and may change
// that menu's items then.
struct MenuBarMenu {
  std::string title;
  std::vector<MenuItem> items;
};
constexpr uint32_t MSG_INIT_MENU_POPUP = 279;
void window_set_menu_bar(Window window, const std::vector<MenuBarMenu>& menus);
// The menus as they stand (empty for a window without a menu bar).
std::vector<MenuBarMenu> window_menu_bar(Window window);
void window_set_menu_items(Window window, int index, const std::vector<MenuItem>& items);
// What a user does with the bar, for tests: open a menu (it is told, as
// when it opens, and the items it then shows are returned) and choose one
// of its items (false when no enabled item has that command).
std::vector<MenuItem> window_menu_open(Window window, int index);
bool window_menu_choose(Window window, int command);
