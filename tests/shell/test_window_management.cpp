// The Window menu and Select Window list of the program's top-level
// windows, and where tiling puts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/runtime.h"
#include "html/document.h"
#include "platform/dialog.h"
#include "platform/loop.h"
#include "platform/menu.h"
#include "resources/dialogs_windows.h"
#include "shell/document_window.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "shell/window_management.h"
#include "shell/window_menu.h"
#include "support/platform_env.h"

namespace {

// Gives a plain window the Window menu: the list is filled in as the menu opens, and commands go
// to run_window_menu_command first. What that does not take falls through to the default handling.
MsgResult menu_owner_proc(Window w, uint32_t m, intptr_t a, intptr_t b) {
  if (m == MSG_INIT_MENU_POPUP) {
    window_menu_opening(w, int(a));
    return 0;
  }
  if (m == MSG_COMMAND && run_window_menu_command(w, nullptr, "", int(a & 0xFFFF))) return 0;
  return default_window_proc(w, m, a, b);
}

// Makes document windows with titles but without loading anything, and closes them when the test
// ends. A window added later comes earlier in the program's list.
struct Frames {
  std::vector<BrowserWindow*> windows;
  ~Frames() {
    for (BrowserWindow* w : windows) {
      // The document is deleted and its pointer cleared before the window closes, so that closing
      // cannot reach a deleted document.
      delete w->current_document;
      w->current_document = nullptr;
      close_document_window(w);
    }
  }
  BrowserWindow* add(const std::string& title) {
    BrowserWindow* w = browser_window_new(WINDOW_KIND_DOCUMENT);
    // ASSERT_TRUE would need a function that returns void, so this check does not stop the test.
    EXPECT_TRUE(create_frame_window(w));
    frame_show(w);
    w->current_document = new Document("test://" + title + "/");
    w->current_document->title = title;
    windows.push_back(w);
    return w;
  }
};

class WindowManagement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(false));
    // Registered once for the suite. Tests create windows of this class by its name.
    window_class_register(WindowClass{"MenuOwner", menu_owner_proc, 0, CURSOR_ARROW, 0});
  }
};

TEST(TileLayout, ColumnsRowsAndCells) {
  // Cells are left, top, right, bottom on a 900 x 600 area. Seven windows with up to 5 rows give 7
  // / 3 = 2 rows in the first two columns and 7 - 4 = 3 in the last, each 200 high. With a limit
  // of 2 there are six cells, so the seventh window shares the first cell.
  struct Case {
    int n, rows_max;
    std::vector<Rect> cells;
  } cases[] = {
      {1, 5, {{0, 0, 900, 600}}},
      {2, 5, {{0, 0, 450, 600}, {450, 0, 900, 600}}},
      {3, 5, {{0, 0, 300, 600}, {300, 0, 600, 600}, {600, 0, 900, 600}}},
      // n / 3 rows in the first two columns, the rest in the third.
      {4, 5, {{0, 0, 300, 600}, {300, 0, 600, 600}, {600, 0, 900, 300}, {600, 300, 900, 600}}},
      {7, 5, {{0, 0, 300, 300}, {0, 300, 300, 600}, {300, 0, 600, 300}, {300, 300, 600, 600},
              {600, 0, 900, 200}, {600, 200, 900, 400}, {600, 400, 900, 600}}},
      // At 3 x rows_max and beyond, full columns, filled again from the first.
      {7, 2, {{0, 0, 300, 300}, {0, 300, 300, 600}, {300, 0, 600, 300}, {300, 300, 600, 600},
              {600, 0, 900, 300}, {600, 300, 900, 600}, {0, 0, 300, 300}}},
  };
  for (const Case& c : cases) {
    std::vector<Rect> got = tile_layout(c.n, c.rows_max, 900, 600);
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(got.size(), c.cells.size()) << c.n;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].left, c.cells[i].left) << c.n << " cell " << i;
      EXPECT_EQ(got[i].top, c.cells[i].top) << c.n << " cell " << i;
      EXPECT_EQ(got[i].right, c.cells[i].right) << c.n << " cell " << i;
      EXPECT_EQ(got[i].bottom, c.cells[i].bottom) << c.n << " cell " << i;
    }
  }
  EXPECT_TRUE(tile_layout(0, 5, 900, 600).empty());
}

TEST_F(WindowManagement, ElevenWindowsShowNineInTheMenuAndAllInTheDialog) {
  Frames frames;
  // Added from 10 down to 1, so Page 1 ends up at the head of the list.
  for (int i = 10; i >= 1; --i) frames.add("Page " + std::to_string(i));
  Window owner = window_create("MenuOwner", "Owner picture", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 300, 200);
  window_set_menu_bar(owner, window_menu_bar_template());
  platform_pump();

  std::vector<MenuItem> items = window_menu_open(owner, WINDOW_MENU_INDEX);
  std::vector<std::string> texts;
  for (const MenuItem& item : items) texts.push_back(item.text);
  std::vector<std::string> expected = {"&Tile", "&Cascade", "", "&1 Owner picture"};
  // The owner takes entry 1, so entry k shows Page k - 1 and the ninth and last shows Page 8.
  for (int k = 2; k <= 9; ++k) expected.push_back("&" + std::to_string(k) + " Page " + std::to_string(k - 1));
  expected.push_back("&More Windows...");
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(items[3].checked);
  // Commands follow the entry numbers: entry 2 is 58, so entry 3 is 59.
  EXPECT_EQ(items[4].command, 58);
  EXPECT_EQ(items.back().command, COMMAND_MORE_WINDOWS);

  // Opening it again rebuilds the list rather than adding to it.
  EXPECT_EQ(window_menu_open(owner, WINDOW_MENU_INDEX).size(), items.size());

  // Entry 3 is the second document window of the list.
  select_listed_window(59, -1, NO_WINDOW);
  // The change of focus arrives through window events, which may take several rounds.
  for (int i = 0; i < 5; ++i) platform_pump();
  EXPECT_EQ(managed_window_title(window_active()), "Page 2");

  ASSERT_TRUE(window_menu_choose(owner, COMMAND_MORE_WINDOWS));
  Window dialog = select_window_dialog();
  ASSERT_NE(dialog, NO_WINDOW);
  EXPECT_EQ(dialog_list_count(dialog, SELECT_WINDOW_LIST_ID), 11);
  EXPECT_EQ(dialog_list_selection(dialog, SELECT_WINDOW_LIST_ID), SELECT_WINDOW_FIRST_LINE);
  EXPECT_EQ(dialog_list_text(dialog, SELECT_WINDOW_LIST_ID, 10), "Page 10");
  // Everything else waits while it is open.
  EXPECT_FALSE(window_enabled(frames.windows[0]->frame));
  dialog_click_item(dialog, ID_OK);
  platform_pump();
  EXPECT_EQ(select_window_dialog(), NO_WINDOW);
  EXPECT_TRUE(window_enabled(frames.windows[0]->frame));
  for (int i = 0; i < 5; ++i) platform_pump();
  // OK takes the line selected at the start. That is Page 9, the first window that did not fit in
  // the menu.
  EXPECT_EQ(managed_window_title(window_active()), "Page 9");
  // Frames does not know this window, so the test destroys it itself.
  window_destroy(owner);
}

TEST_F(WindowManagement, NextManagedWindowWrapsToTheFirstDocumentWindow) {
  Frames frames;
  BrowserWindow* older = frames.add("Older");
  BrowserWindow* newer = frames.add("Newer");
  // The newer window heads the list and the older one ends it, so the step from the older goes
  // back to the head.
  EXPECT_EQ(next_managed_window(newer->frame), older->frame);
  EXPECT_EQ(next_managed_window(older->frame), newer->frame);
  EXPECT_EQ(managed_window_title(newer->frame), "Newer");
}

}  // namespace
