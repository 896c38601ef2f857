// Document frames keep to the bottom of the window order on a real X
// display; holding Ctrl while clicking brings one to the front.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop.h"
#include "platform/window.h"
#include "core/browser_window.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/platform_env.h"
#include "support/xvfb.h"

namespace {

int position(const std::vector<uint64_t>& ids, uint64_t id) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) return int(i);
  return -1;
}

void settle() {
  for (int i = 0; i < 20; ++i) {
    platform_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

MsgResult plain_proc(Window w, uint32_t m, intptr_t a, intptr_t b) { return default_window_proc(w, m, a, b); }

XvfbServer* xvfb = nullptr;

class Stacking : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (system("command -v xwininfo xdotool >/dev/null 2>&1") != 0) return;
    xvfb = new XvfbServer;
    if (!xvfb->start()) return;
    test_platform_init();
    ASSERT_TRUE(start_runtime(false));
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
};

TEST_F(Stacking, FramesStayBelowOtherWindowsUnlessCtrlIsHeld) {
  if (!xvfb || !xvfb->running()) GTEST_SKIP() << "no Xvfb on this machine";
  std::string page = "file://" TARVO_SOURCE_DIR "/tests/shell/site/index.htm";
  ASSERT_GE(open_document_window(page.c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
  BrowserWindow* w = window_list;
  window_class_register(WindowClass{"StackingOther", plain_proc, 0, CURSOR_ARROW, 0});
  Window other = window_create("StackingOther", "Other", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 200, 150);
  settle();
  uint64_t frame_id = window_native_id(w->frame), other_id = window_native_id(other);
  ASSERT_NE(frame_id, 0u);

  // Even asked to come up, the frame goes to the bottom.
  window_raise(w->frame);
  settle();
  auto order = x_stacking();
  ASSERT_GE(position(order, frame_id), 0);
  EXPECT_GT(position(order, frame_id), position(order, other_id));

  // A plain click leaves the other window on top.
  intptr_t pt = intptr_t(10 | (10 << 16));
  send_message(w->view_hwnd, MSG_LBUTTON_DOWN, pt, MOD_LBUTTON);
  send_message(w->view_hwnd, MSG_LBUTTON_UP, pt, 0);
  settle();
  order = x_stacking();
  EXPECT_GT(position(order, frame_id), position(order, other_id));

  // The same click with Ctrl held brings the frame to the front. The key is
  // held on the X server itself, where the program asks for it.
  ASSERT_EQ(system("xdotool keydown Control_L"), 0);
  settle();
  send_message(w->view_hwnd, MSG_LBUTTON_DOWN, pt, MOD_LBUTTON | MOD_CTRL);
  send_message(w->view_hwnd, MSG_LBUTTON_UP, pt, MOD_CTRL);
  settle();
  order = x_stacking();
  EXPECT_LT(position(order, frame_id), position(order, other_id));
  EXPECT_EQ(system("xdotool keyup Control_L"), 0);
  window_destroy(other);
  close_document_window(w);
  settle();
}

}  // namespace
