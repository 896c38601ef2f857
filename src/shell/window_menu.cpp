/*
 * Builds the menu bar and dispatches its commands in two tiers. run_window_menu_command takes the
 * commands that need the window itself or its address and passes the rest to
 * run_window_list_command, which needs only an owner. A false result travels back through both,
 * telling the caller that the command is still its own to run.
 */
#include "shell/window_menu.h"

#include "bookmarks/hotlist.h"
#include "bookmarks/list_window.h"
#include "core/browser_window.h"
#include "core/errors.h"
#include "resources/string_ids.h"
#include "shell/document_window.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "shell/subsystems.h"
#include "shell/window_management.h"

// WINDOW_MENU_INDEX counts these menus from zero, so a menu added before Window has to move that
// constant too. Tile must stay first in its menu.
std::vector<MenuBarMenu> window_menu_bar_template() {
  // The key names after the tabs are only text: no shortcuts are bound.
  return {
      {"&File",
       {{COMMAND_NEW_WINDOW, "&New Window\tCtrl+N"},
        {COMMAND_CLOSE, "&Close\tAlt+F4"},
        {COMMAND_SAVE_AS, "&Save As...\tCtrl+S"},
        {0, ""},
        {COMMAND_PRINT, "&Print...\tCtrl+P"}}},
      {"&Edit", {{COMMAND_COPY, "&Copy\tCtrl+C"}}},
      {"&Navigate",
       {{COMMAND_HISTORY, "H&istory...\tCtrl+Y"},
        {COMMAND_HOTLIST, "&Hotlist...\tCtrl+H"},
        {COMMAND_ADD_TO_HOTLIST, "&Add Current to Hotlist"}}},
      {"&Window", {{COMMAND_TILE, "&Tile"}, {COMMAND_CASCADE, "&Cascade"}, {0, ""}}},
      {"&Help", {{COMMAND_HELP, "The Tarvo &Help Page\tF1"}, {0, ""}, {CMD_ABOUT, "&About The Tarvo..."}}},
  };
}

bool run_window_list_command(Window owner, int command) {
  switch (command) {
    case COMMAND_HISTORY:
      history_window_open();
      return true;
    case COMMAND_HOTLIST:
      hotlist_window_open();
      return true;
    case COMMAND_TILE:
      tile_windows();
      return true;
    case COMMAND_CASCADE:
      cascade_windows();
      return true;
    case COMMAND_MORE_WINDOWS:
      show_select_window(owner);
      return true;
    default:
      // 56 has its own case above, so this takes 57 to 65, the nine listed windows; the line index
      // -1 goes unused without a dialog.
      if (command > COMMAND_MORE_WINDOWS && command <= COMMAND_LAST_LISTED) {
        select_listed_window(command, -1, NO_WINDOW);
        return true;
      }
      return false;
  }
}

bool run_window_menu_command(Window window, BrowserWindow* context, const std::string& url, int command) {
  switch (command) {
    case COMMAND_NEW_WINDOW:
      open_document_window(nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
      return true;
    case COMMAND_CLOSE:
      send_message(window, MSG_CLOSE);
      return true;
    case COMMAND_ADD_TO_HOTLIST:
      if (!hotlist_add(url, url)) report_error(context, TXT_HOTLIST_DUPLICATE);
      return true;
    case COMMAND_HELP:
      // Help opens in the topmost document frame, not in this window. With no frame open nothing
      // happens, yet the command still counts as handled.
      if (Window front = front_document_window()) {
        open_help(browser_window_of_frame(front));
        bring_to_front(front);
      }
      return true;
    case CMD_ABOUT:
      show_about_box(window);
      return true;
    default:
      return run_window_list_command(window, command);
  }
}

void window_menu_opening(Window window, int index) {
  if (index == WINDOW_MENU_INDEX) fill_window_list(window, true, NO_WINDOW);
}
