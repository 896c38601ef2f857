#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/task.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/loop.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "shell/startup.h"
#include "support/platform_env.h"

namespace {

std::vector<std::string> seen;

MsgResult recording_proc(Window w, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_USER) seen.push_back("user" + std::to_string(a));
  if (message == MSG_TIMER) seen.push_back("timer" + std::to_string(a));
  if (message == MSG_ENTER_IDLE) {
    pump_tasks_while_idle();
    return 0;
  }
  return default_window_proc(w, message, a, b);
}

class Loop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    window_class_register(WindowClass{"LoopTest", recording_proc, 0, CURSOR_ARROW, 0});
  }
  void SetUp() override {
    seen.clear();
    task_engine_init();
  }
  void pump_for(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) platform_pump();
  }
};

TEST_F(Loop, HandlesAreCheckedAndPostedMessagesArriveInOrder) {
  Window w = window_create("LoopTest", "t", WS_OVERLAPPED, 0, 0, 50, 50);
  ASSERT_NE(w, NO_WINDOW);
  post_message(w, MSG_USER, 1);
  post_message(w, MSG_USER, 2);
  Window gone = window_create("LoopTest", "t", WS_OVERLAPPED, 0, 0, 50, 50);
  post_message(gone, MSG_USER, 99);
  window_destroy(gone);
  EXPECT_FALSE(window_alive(gone));
  Window reused = window_create("LoopTest", "t", WS_OVERLAPPED, 0, 0, 50, 50);
  EXPECT_NE(reused, gone);  // a stale handle never names the new window
  platform_pump();
  std::vector<std::string> expected = {"user1", "user2"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(send_message(gone, MSG_USER, 5), 0);
  window_destroy(w);
  window_destroy(reused);
}

TEST_F(Loop, TimersFireUntilStopped) {
  Window w = window_create("LoopTest", "t", WS_OVERLAPPED, 0, 0, 50, 50);
  timer_start(w, 7, 5);
  pump_for(100);
  timer_stop(w, 7);
  size_t fired = seen.size();
  EXPECT_GE(fired, 2u);
  EXPECT_EQ(seen[0], "timer7");
  pump_for(50);
  EXPECT_EQ(seen.size(), fired);
  EXPECT_FALSE(timer_running(w, 7));
  window_destroy(w);
}

TEST_F(Loop, ClosedWindowsAndControlsAreLetGoBetweenPumps) {
  // Pages come and go from task steps, outside any event the toolkit is
  // delivering; what they close must not stay behind for weeks.
  platform_pump();
  int before = platform_widget_count();
  for (int page = 0; page < 20; ++page) {
    Window w = window_create("LoopTest", "t", WS_OVERLAPPED, 0, 0, 50, 50);
    ASSERT_NE(w, NO_WINDOW);
    for (int id = 0; id < 5; ++id) {
      Window field = field_create(w, FieldKind::Edit, 8192 + id, "x", nullptr);
      ASSERT_NE(field, NO_WINDOW);
      field_destroy(field);
    }
    timer_start(w, 3, 1000);
    timer_stop(w, 3);
    window_destroy(w);
    platform_pump();
  }
  EXPECT_EQ(platform_widget_count(), before);
}

int steps_during_dialog = 0;
Window open_dialog = NO_WINDOW;

int32_t busy_step(BrowserWindow*, int32_t state, void**) {
  if (state == STEP_ABORT) return STEP_DONE;
  ++steps_during_dialog;
  if (steps_during_dialog == 200 && open_dialog) dialog_end(open_dialog, 77);
  return steps_during_dialog >= 200 ? STEP_DONE : state + 1;
}

MsgResult dialog_proc(Window dialog, uint32_t message, intptr_t, intptr_t) {
  if (message == MSG_INIT_DIALOG) {
    open_dialog = dialog;
    return 1;
  }
  return 0;
}

TEST_F(Loop, TasksKeepRunningWhileAModalDialogWaits) {
  Window owner = window_create("LoopTest", "owner", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100);
  DialogTemplate t{99, "Busy", 0, 0, 100, 40, {{ID_OK, ControlKind::DefPushButton, "OK", 25, 20, 50, 14}}};
  task_start(busy_step, nullptr, nullptr);
  steps_during_dialog = 0;
  int result = dialog_run_modal(t, owner, dialog_proc, 0);
  EXPECT_EQ(result, 77);
  EXPECT_EQ(steps_during_dialog, 200);
  EXPECT_FALSE(task_any());
  window_destroy(owner);
}

int hook_clicks = 0;
MsgResult counting_dialog_proc(Window dialog, uint32_t message, intptr_t a, intptr_t) {
  if (message == MSG_COMMAND) {
    int id = int(a & 0xFFFF);
    ++hook_clicks;
    if (id == ID_OK || id == ID_CANCEL) dialog_end(dialog, id);
    return 1;
  }
  return message == MSG_INIT_DIALOG;
}

TEST_F(Loop, DisabledCancelRefusesEscapeAndTheTestHookDrivesDialogs) {
  DialogTemplate t{98, "Ask", 0, 0, 120, 60,
                   {{10, ControlKind::Edit, "", 5, 5, 100, 12},
                    {ID_OK, ControlKind::DefPushButton, "OK", 5, 30, 40, 14},
                    {ID_CANCEL, ControlKind::PushButton, "Cancel", 60, 30, 40, 14, CTL_DISABLED}}};
  hook_clicks = 0;
  platform_set_modal_dialog_hook([](Window d, int id) {
    EXPECT_EQ(id, 98);
    dialog_set_text_limit(d, 10, 4);
    dialog_set_item_text(d, 10, "abcdefgh");
    EXPECT_EQ(dialog_item_text(d, 10), "abcd");
    dialog_click_item(d, ID_CANCEL);  // disabled: nothing happens
    EXPECT_TRUE(window_alive(d));
    dialog_click_item(d, ID_OK);
  });
  EXPECT_EQ(dialog_run_modal(t, NO_WINDOW, counting_dialog_proc, 0), ID_OK);
  platform_set_modal_dialog_hook(nullptr);
  // The edit's change notification and the OK click, nothing from Cancel.
  EXPECT_EQ(hook_clicks, 2);
}

TEST_F(Loop, QuitMessageEndsTheLoopWithItsCode) {
  post_quit_message(3);
  EXPECT_EQ(run_message_loop(), 3);
}

}  // namespace
