/*
 * Drives a single document window with messages and checks clicks, hovering, scrolling, the popup
 * menu, the about box and cancelling. No page is fetched: each test gets a new window and a
 * Document whose elements, boxes and lines are written in directly. A "test" protocol notes the
 * addresses that would be loaded in `loaded`, and a menu hook notes popup menus in `menus`. Both
 * lists are global and are emptied before each test. Loads run as tasks, so a click shows in
 * `loaded` only after the task steps have run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "html/document.h"
#include "load/protocol.h"
#include "load/request.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/menu.h"
#include "platform/profile.h"
#include "core/browser_window.h"
#include "shell/document_window.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "support/platform_env.h"

namespace {

std::vector<std::string> loaded;
std::vector<std::vector<MenuItem>> menus;

// Ends the load at once and delivers no document, so the page the test has built stays in the
// window.
int32_t record_load(Request* request, BrowserWindow*) {
  loaded.push_back(request->target->address);
  return LOAD_DONE;
}
// Registered by address, so it must live as long as the runtime may look up protocols.
ProtocolEntry test_protocol{"test", record_load, nullptr};

class DocumentWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(false));
    register_protocol(&test_protocol);
    // Notes the items and answers 0, so the tests go on without a menu waiting for a choice.
    platform_set_menu_hook([](const std::vector<MenuItem>& items) {
      menus.push_back(items);
      return 0;
    });
  }
  void SetUp() override {
    loaded.clear();
    menus.clear();
    // The popup menu test writes keys to this section and leaves them there, so the section is
    // reset before each test.
    profile_write_text(ini_path, "Tarvo", nullptr, nullptr);
    startup.exit_allowed = true;
    w = browser_window_new(WINDOW_KIND_DOCUMENT);
    ASSERT_TRUE(create_frame_window(w));
    // The height of 401 is part of the scrolling test, whose expected steps are worked out from
    // it.
    w->view_hwnd = window_create(class_name("%s_HTML"), "", WS_CHILD | WS_VSCROLL | WS_VISIBLE, 0, 0, 600, 401,
                                 w->frame, w);
    window_move(w->frame, 0, 0, 600, 401);
    window_move(w->view_hwnd, 0, 0, 600, 401);
    doc = new Document("test://page/");
    w->current_document = doc;
  }
  void TearDown() override {
    // The page is taken out of the window before it is deleted, so that closing the window cannot
    // touch a freed document.
    w->current_document = nullptr;
    delete doc;
    close_document_window(w);
  }
  // A page with one element in one line, so hit tests find it.
  int32_t add_element(uint8_t kind, ElementBox box, uint32_t flags, const std::string& href) {
    int32_t i = doc->new_element();
    // The reference is taken after new_element and used only until the next call, since adding an
    // element may move the others in memory.
    Element& e = doc->elements[size_t(i)];
    e.kind = kind;
    e.box = box;
    e.flags = flags;
    if (!href.empty()) {
      // The offset has to be read before append, which moves the end of the pool past the new
      // text.
      e.href = doc->pool.used();
      e.href_length = uint16_t(doc->pool.append(href));
    }
    // Chains the element behind the last one in both directions. The first element has no
    // neighbour yet and skips this.
    if (doc->last != NO_ELEMENT) {
      doc->elements[size_t(doc->last)].next = i;
      e.prev = doc->last;
    }
    doc->last = i;
    // The line starts and ends with this element and takes its height from the box, so tests
    // should give boxes that do not overlap vertically.
    doc->lines.push_back({i, i, box.top, box.bottom});
    doc->line_count = int32_t(doc->lines.size());
    doc->last_valid_line = doc->line_count - 1;
    return i;
  }
  void press_move_release(int x0, int y0, int x1, int y1) {
    // Each coordinate is cut to 16 bits first, so a negative x cannot spill into the half that
    // holds y.
    auto pt = [](int x, int y) { return intptr_t(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16)); };
    send_message(w->view_hwnd, MSG_LBUTTON_DOWN, pt(x0, y0), MOD_LBUTTON);
    send_message(w->view_hwnd, MSG_MOUSE_MOVE, pt(x1, y1), MOD_LBUTTON);
    send_message(w->view_hwnd, MSG_LBUTTON_UP, pt(x1, y1), 0);
    // Lets the task started by a click get as far as record_load. The limit of 50 steps keeps a
    // task that never ends from hanging the test.
    for (int i = 0; i < 50 && task_run_one_step(); ++i) {
    }
  }
  BrowserWindow* w = nullptr;
  Document* doc = nullptr;
};

TEST_F(DocumentWindow, ServerSideMapClickSendsThePointInsideTheBorder) {
  int32_t img = add_element(EK_IMAGE, {8, 3, 108, 103}, EF_ISMAP | EF_LINK, "test://map");
  doc->elements[size_t(img)].border = 2;
  // The element carries no picture data, so the hook answers that its image is loaded.
  view_hooks.image_loaded = [](BrowserWindow*, int32_t) { return true; };
  press_move_release(30, 20, 30, 20);
  ASSERT_EQ(loaded.size(), 1u);
  // The point counts from the corner inside the border: 30 - 8 - 2 = 20 across and 20 - 3 - 2 = 15
  // down.
  EXPECT_EQ(loaded[0], "test://map?20,15");
}

TEST_F(DocumentWindow, ADragOfMoreThanFivePixelsIsNoClick) {
  add_element(EK_TEXT, {0, 0, 200, 40}, EF_LINK, "test://next");
  press_move_release(10, 10, 14, 13);  // squared distance 25: still a click
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], "test://next");
  press_move_release(10, 10, 14, 14);  // 32: a drag
  // Still the one load from the first click; the drag added none.
  EXPECT_EQ(loaded.size(), 1u);
}

TEST_F(DocumentWindow, HoveringALinkShowsItsAddress) {
  add_element(EK_TEXT, {0, 0, 200, 40}, EF_LINK, "other.htm");
  send_message(w->view_hwnd, MSG_MOUSE_MOVE, intptr_t(10 | (10 << 16)), 0);
  EXPECT_TRUE(w->over_link);
  EXPECT_EQ(status_text(w), "Link: other.htm");
  // y = 300 lies well below the link's box, which ends at 40.
  send_message(w->view_hwnd, MSG_MOUSE_MOVE, intptr_t(10 | (300 << 16)), 0);
  EXPECT_FALSE(w->over_link);
  EXPECT_EQ(status_text(w), "");
}

TEST_F(DocumentWindow, PageDownMovesAllButAnEighthAndStopsAtTheEnd) {
  add_element(EK_TEXT, {0, 0, 200, 20}, 0, "");
  // The bottom margin is added to the page height for scrolling, so taking it off here leaves 500
  // + 401 - 401 = 500 pixels to scroll.
  doc->height = 500 + 401 - style_sheet()->bottom_margin;  // scrolls 500 pixels
  view_update_scroll_ranges(w);
  ASSERT_EQ(window_client_rect(w->view_hwnd).height(), 401);
  view_key_down(w, KEY_NEXT, 0);
  // An eighth of 401 is 50 in whole numbers, so a page moves 401 - 50 = 351. The second page would
  // reach 702 and stops at 500, and the Down key moves the same 50.
  EXPECT_EQ(w->scroll_y, 351);
  view_key_down(w, KEY_NEXT, 0);
  EXPECT_EQ(w->scroll_y, 500);
  view_key_down(w, KEY_HOME, 0);
  EXPECT_EQ(w->scroll_y, 0);
  view_key_down(w, KEY_DOWN, 0);
  EXPECT_EQ(w->scroll_y, 50);
}

std::vector<std::string> texts(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  // An item without a command is a separator and is written as "-".
  for (const MenuItem& m : items) out.push_back(m.command ? m.text + (m.greyed ? " (grey)" : "") : "-");
  return out;
}

TEST_F(DocumentWindow, PopupMenuFollowsTheLockDownKeys) {
  add_element(EK_TEXT, {0, 0, 200, 20}, 0, "");
  view_popup_menu(w, 10, 10);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(texts(menus[0]), (std::vector<std::string>{"Reload", "-", "&About The Tarvo...", "E&xit"}));
  // The menu picks up the new values the next time it opens, and the case of "true" does not
  // matter.
  profile_write_text(ini_path, "Tarvo", "Home_Allowed", "true");
  profile_write_text(ini_path, "Tarvo", "No_Exit", "TRUE");
  view_popup_menu(w, 10, 10);
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(texts(menus[1]),
            (std::vector<std::string>{"Go to Home Page", "Reload", "-", "&About The Tarvo...", "E&xit (grey)"}));
  // A busy window only beeps.
  progress_push(w, BUSY_BUSY, "busy");
  view_popup_menu(w, 10, 10);
  EXPECT_EQ(menus.size(), 2u);
  progress_pop(w);
}

TEST_F(DocumentWindow, AboutBoxOpensOnceAndHoldsTheSemaphore) {
  show_about_box(w->frame);
  Window first = about_box();
  ASSERT_NE(first, NO_WINDOW);
  EXPECT_TRUE(modal_semaphore_held());
  EXPECT_FALSE(window_enabled(w->frame));
  show_about_box(w->frame);
  // The second call must not open another box, so the handle stays the same.
  EXPECT_EQ(about_box(), first);
  EXPECT_EQ(dialog_item_text(first, ABOUT_VERSION_ID), "Version: 2.1000");
  EXPECT_FALSE(dialog_item_enabled(first, ABOUT_SUPPORT_ID));
  dialog_click_item(first, ID_OK);
  EXPECT_EQ(about_box(), NO_WINDOW);
  EXPECT_FALSE(modal_semaphore_held());
  EXPECT_TRUE(window_enabled(w->frame));
  EXPECT_NE(copyright_text().find("libjpeg"), std::string::npos);
}

// A task that blocks itself on its first step and stays in state 1, so a window has a running load
// for as long as a test needs it. It only ends when it is aborted.
int32_t never_ends(BrowserWindow*, int32_t state, void**) {
  if (state == STEP_ABORT) return STEP_DONE;
  task_block(task_current());
  return 1;
}

TEST_F(DocumentWindow, ExitAsksOnlyWhileLoadsRun) {
  // Static, because the hook below captures nothing and can still reach it. It is set to 0
  // separately so that a repeated run counts from the start.
  static int asked;
  asked = 0;
  platform_set_message_box_answer([](const std::string& text, const std::string&, uint32_t) {
    ++asked;
    EXPECT_EQ(text, "Are you sure you want to exit?");
    return int(ID_NO);
  });
  Task* t = task_start(never_ends, nullptr, w);
  // Runs the first step, after which the task is blocked and waiting like a slow load.
  task_run_one_step();
  frame_command(w->frame, CMD_EXIT);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(browser_window_alive(w));  // No keeps everything as it was
  EXPECT_TRUE(task_exists(t));
  // The task and the answer hook are both removed here, before TearDown closes the window.
  task_destroy(t);
  platform_set_message_box_answer(nullptr);
}

TEST_F(DocumentWindow, EscapeCancelsTheWindowsLoads) {
  Task* t = task_start(never_ends, nullptr, w);
  task_run_one_step();
  progress_push(w, BUSY_MODAL, "loading");
  view_key_down(w, KEY_NEXT, 0);  // ignored at level 3
  EXPECT_EQ(w->scroll_y, 0);
  view_key_down(w, KEY_ESCAPE, 0);
  // Escape still works at the busy level at which the page key was ignored.
  EXPECT_FALSE(task_exists(t));
  progress_pop(w);
}

}  // namespace
