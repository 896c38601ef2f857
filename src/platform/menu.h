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
