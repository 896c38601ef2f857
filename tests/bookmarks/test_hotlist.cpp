// The hotlist: adding, refusing, editing, the folder tree of its file read
// back and written in the same form, hostile files, and its window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "bookmarks/hotlist.h"
#include "bookmarks/list_window.h"
#include "core/keyed_table.h"
#include "core/url.h"
#include "load/mime_viewer.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "resources/dialogs_bookmarks.h"
#include "support/golden.h"
#include "support/net_env.h"
#include "support/platform_env.h"

namespace {

void load_file(const std::string& path) {
  hotlist_free();
  ASSERT_TRUE(hotlist_load(path));
  ASSERT_TRUE(net_run_until([] { return !hotlist_loading; }, 20000));
}

class Hotlist : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
    net_run_until_no_tasks(20000);
  }
  void SetUp() override {
    dir_ = test_temp_dir();
    hotlist_free();
    // The file every change is written to.
    std::ofstream(dir_ + "hotlist.htm") << "";
    load_file(dir_ + "hotlist.htm");
  }
  void TearDown() override { hotlist_free(); }
  std::string file() { return read_test_file(dir_ + "hotlist.htm"); }
  std::string dir_;
};

TEST_F(Hotlist, AddsOnceAndWritesEveryChange) {
  EXPECT_EQ(hotlist_add("A", "http://h/a"), 1);
  EXPECT_EQ(hotlist_add("   ", "http://h/b"), 1);
  EXPECT_EQ(hotlist_title(0), "A") << "a one-letter title stays";
  EXPECT_EQ(hotlist_title(1), "http://h/b") << "a blank title is the address";
  std::string before = file();
  EXPECT_EQ(hotlist_add("again", "http://h/a"), 0) << "an address already in the list is refused";
  EXPECT_EQ(file(), before);
  EXPECT_EQ(before,
            "<title>Hotlist</title>\n\n<h1>Hotlist Page</h1>\n"
            "<a href=\"http://h/a\">A</a><br>\n<a href=\"http://h/b\">http://h/b</a><br>\n");
  // Editing refuses an empty address and one another item has.
  EXPECT_FALSE(hotlist_edit(1, "B", ""));
  EXPECT_FALSE(hotlist_edit(1, "B", "http://h/a"));
  EXPECT_TRUE(hotlist_edit(1, "Bee", "http://h/bee"));
  EXPECT_EQ(hotlist_key(1), "http://h/bee");
  EXPECT_NE(file().find("<a href=\"http://h/bee\">Bee</a>"), std::string::npos);
  hotlist_remove(0);
  EXPECT_EQ(hotlist_count(), 1);
  EXPECT_EQ(file().find("http://h/a"), std::string::npos);
}

TEST_F(Hotlist, FoldersReadBackAndAreWrittenInTheSameForm) {
  const std::string text =
      "<title>Hotlist</title>\n\n<h1>Hotlist Page</h1>\n"
      "<a href=\"http://h/top\">Top</a><br>\n"
      "<h3>Folder</h3>\n"
      "<dl><br>\n"
      "    <dt><a href=\"http://h/1\">One</a><br>\n"
      "    <dt><a href=\"http://h/2\">Two</a><br>\n"
      "    <dt><h3>Inner</h3>\n"
      "    <dl><br>\n"
      "        <dt><a href=\"http://h/deep\">Deep &amp; &lt;low&gt;</a><br>\n"
      "    </dl><br>\n"
      "    <dt><a href=\"http://h/3\">Three</a><br>\n"
      "</dl><br>\n";
  std::ofstream(dir_ + "given.htm") << text << "<a href=\"http://h/empty\"></a>\n";
  load_file(dir_ + "given.htm");
  ASSERT_EQ(hotlist_count(), 2) << "a link without text is not loaded";
  EXPECT_TRUE(hotlist_is_folder(1));
  HotlistFolder* folder = reinterpret_cast<HotlistFolder*>(keyed_table_data(hotlist, 1));
  EXPECT_EQ(keyed_table_count(folder), 5) << "PARENT, three links and a folder";
  EXPECT_STREQ(keyed_table_key(folder, 0), HOTLIST_PARENT);
  EXPECT_EQ(hotlist_file_text(), text);
  // Deleting the folder takes everything in it.
  hotlist_remove(1);
  EXPECT_EQ(hotlist_file_text().find("Deep"), std::string::npos);
}

TEST_F(Hotlist, HostileFilesLoadWhatTheyCanAndAreNotDamaged) {
  {
    std::ofstream f(dir_ + "deep.htm");
    for (int i = 0; i < 1000; ++i) f << "<h3>level" << i << "</h3><dl>";
    f << "<dt><a href=\"http://h/bottom\">Bottom</a>";
    for (int i = 0; i < 1000; ++i) f << "</dl>";
    for (int i = 0; i < 20000; ++i) f << "<a href=\"http://h/" << i << "\">" << i << "</a><br>\n";
  }
  load_file(dir_ + "deep.htm");
  EXPECT_EQ(hotlist_count(), 20001) << "one folder chain at the top, then the links";
  // Folders stop at the depth limit; the text is still bounded.
  int depth = 0;
  HotlistFolder* f = hotlist;
  while (f && keyed_table_count(f) > 0) {
    HotlistFolder* inner = nullptr;
    for (int i = 0; i < keyed_table_count(f); ++i)
      if (std::string(keyed_table_key(f, i)) != HOTLIST_PARENT && keyed_table_data(f, i)) {
        inner = reinterpret_cast<HotlistFolder*>(keyed_table_data(f, i));
        break;
      }
    if (!inner) break;
    f = inner;
    ++depth;
  }
  EXPECT_EQ(depth, HOTLIST_DEPTH_MAX);
  EXPECT_LT(hotlist_file_text().size(), 1000000u);
  // A folder or a read-only file in the list's place stays as it is.
  ASSERT_EQ(mkdir((dir_ + "d.htm").c_str(), 0700), 0);
  EXPECT_EQ(hotlist_write(dir_ + "d.htm"), -1);
  std::ofstream(dir_ + "ro.htm") << "kept";
  chmod((dir_ + "ro.htm").c_str(), 0444);
  EXPECT_EQ(hotlist_write(dir_ + "ro.htm"), -1);
  EXPECT_EQ(read_test_file(dir_ + "ro.htm"), "kept");
}

int edit_answer(Window dialog, int id) {
  if (id != DIALOG_EDIT_HOTLIST_ENTRY) return 0;
  dialog_set_item_text(dialog, EDIT_ENTRY_TITLE_ID, "Edited");
  dialog_set_item_text(dialog, EDIT_ENTRY_URL_ID, "http://h/edited");
  dialog_click_item(dialog, ID_OK);
  return 0;
}

TEST_F(Hotlist, TheWindowListsNewestFirstAndEdits) {
  hotlist_add("First", "http://h/1");
  hotlist_add("Second", "http://h/2");
  hotlist_window_open();
  Window dlg = hotlist_window();
  ASSERT_NE(dlg, NO_WINDOW);
  ASSERT_EQ(dialog_list_count(dlg, LIST_WINDOW_LIST_ID), 2);
  EXPECT_EQ(dialog_list_text(dlg, LIST_WINDOW_LIST_ID, 0), "Second");
  dialog_list_select(dlg, LIST_WINDOW_LIST_ID, 1);
  platform_set_modal_dialog_hook([](Window d, int id) { edit_answer(d, id); });
  dialog_click_item(dlg, LIST_WINDOW_EDIT_ID);
  platform_set_modal_dialog_hook(nullptr);
  EXPECT_EQ(hotlist_key(0), "http://h/edited");
  EXPECT_EQ(dialog_list_text(dlg, LIST_WINDOW_LIST_ID, 1), "Edited");
  hotlist_add("Third", "http://h/3");
  EXPECT_EQ(dialog_list_text(dlg, LIST_WINDOW_LIST_ID, 0), "Third") << "the open list follows changes";
  list_windows_close();
  EXPECT_EQ(hotlist_window(), NO_WINDOW);
}

}  // namespace
