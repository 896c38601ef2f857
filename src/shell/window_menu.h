#pragma once
// The menu bar of the picture viewer and sound windows, and the commands
// both run alike. Save As, Print and Copy depend on what the window shows
// and stay with the window itself.
#include <string>
#include <vector>

#include "platform/menu.h"
#include "platform/window.h"
#include "shell/subsystems.h"  // COMMAND_HISTORY, COMMAND_HOTLIST

struct BrowserWindow;

constexpr int COMMAND_NEW_WINDOW = 2;
constexpr int COMMAND_CLOSE = 5;
constexpr int COMMAND_SAVE_AS = 6;
constexpr int COMMAND_PRINT = 7;
constexpr int COMMAND_COPY = 12;
constexpr int COMMAND_ADD_TO_HOTLIST = 25;
constexpr int COMMAND_HELP = 30;
// Index of the Window menu in the bar.
constexpr int WINDOW_MENU_INDEX = 3;

// File, Edit, Navigate, Window and Help, as the menu bar shows them.
std::vector<MenuBarMenu> window_menu_bar_template();
// Runs a command of that menu for `window` showing `url`; messages go to
// `context`, the window's own message context. False for the commands the
// caller runs itself (Save As, Print, Copy) and for unknown ones.
bool run_window_menu_command(Window window, BrowserWindow* context, const std::string& url, int command);
// History, Hotlist, Tile, Cascade, More Windows and the listed windows,
// as the menus and the hidden window run them; `owner` owns the Select
// Window dialog. False for any other command.
bool run_window_list_command(Window owner, int command);
// A menu of the bar is about to open: the Window menu lists the windows.
void window_menu_opening(Window window, int index);
