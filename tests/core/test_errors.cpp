#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/task.h"
#include "platform/window.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "support/platform_env.h"

namespace {

std::vector<int> percents;
std::vector<std::string> texts;

bool record(BrowserWindow*, const char* text, int percent) {
  percents.push_back(percent);
  texts.push_back(text);
  return false;
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    percents.clear();
    texts.clear();
    progress_reporter.report = record;
    w = browser_window_new(WINDOW_KIND_DOCUMENT);
    w->progress_service = "WATCHER";
  }
  void TearDown() override {
    progress_reporter.report = nullptr;
    browser_window_free(w);
  }
  BrowserWindow* w = nullptr;
};

TEST_F(Progress, NestedEntryMapsIntoTheShareBelow) {
  progress_push(w, 1, "outer");
  progress_set_range(w, 40, 100, 1);
  progress_push(w, -1, "inner");
  EXPECT_EQ(w->progress->range_start, 40);
  EXPECT_EQ(w->progress->range_end, 100);
  percents.clear();
  progress_set_subrange(w, 0, 100, 1000);
  progress_advance(w, 500);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 70);
  percents.clear();
  progress_advance(w, 400);  // going back reports nothing
  EXPECT_TRUE(percents.empty());
  progress_pop(w);
  progress_pop(w);
  EXPECT_EQ(busy_level(w), 0);
  EXPECT_EQ(w->progress_depth, 0);
  EXPECT_TRUE(w->progress_service.empty());  // the client is forgotten when the stack empties
}

TEST_F(Progress, LevelsTextsAndRangeClamping) {
  progress_push(w, 2, "busy");
  progress_push(w, 1, nullptr);  // a lower level never lowers the busy level
  EXPECT_EQ(busy_level(w), 2);
  EXPECT_EQ(status_text(w), "busy");
  progress_set_range(w, 150, 20, 0);
  EXPECT_EQ(w->progress->range_total, 1);
  EXPECT_EQ(w->progress->range_end, 100);
  set_status_override(w, "Link: here");
  EXPECT_EQ(status_text(w), "Link: here");
  progress_set_text(w, 3, "modal");
  EXPECT_EQ(busy_level(w), 3);
  EXPECT_EQ(status_text(w), "modal");  // level 3 clears the override
  progress_set_levels(w, 1, 2);
  EXPECT_EQ(busy_level(w), 1);
  progress_pop(w);
  progress_pop(w);
  progress_pop(w);  // popping an empty stack is harmless
  EXPECT_EQ(busy_level(w), 0);
}

TEST(Errors, LoadsDrivenByAnotherProgramGetResultCodesInsteadOfMessages) {
  BrowserWindow* w = browser_window_new(WINDOW_KIND_CONTEXT);
  report_error(w, TXT_NO_ADDRESS, "host.invalid");
  EXPECT_EQ(w->dde_error, -3);
  report_error(w, TXT_LOAD_FAILED, "http://x/");
  EXPECT_EQ(w->dde_error, -16);
  report_error(w, TXT_DISK_FULL, "f");
  EXPECT_EQ(w->dde_error, -4);
  EXPECT_TRUE(pending_error_text().empty());
  browser_window_free(w);
}

TEST(Errors, FormattingUsesOnlyTheArgumentsGiven) {
  EXPECT_EQ(format_message(TXT_NOT_FOUND, "a.htm", nullptr), "'a.htm' could not be found.");
  EXPECT_EQ(format_message(TXT_NOT_FOUND, nullptr, "b.htm"), "'b.htm' could not be found.");
  EXPECT_EQ(format_message(TXT_JOIN, "x", "y"), "xy");
  std::string huge(5000, 'z');
  EXPECT_EQ(format_message(TXT_NOT_FOUND, huge.c_str(), nullptr).size(), 1023u);
}

TEST(ErrorsDialog, PendingTextThenThreeErrorsInOneDialog) {
  test_platform_init();
  report_error(nullptr, TXT_NOT_FOUND, "early.htm");
  EXPECT_NE(pending_error_text().find("'early.htm' could not be found."), std::string::npos);

  WindowClass cls{"ErrorsTestFrame", default_window_proc, 0, CURSOR_ARROW, 0};
  window_class_register(cls);
  BrowserWindow* w = browser_window_new(WINDOW_KIND_DOCUMENT);
  w->frame = window_create("ErrorsTestFrame", "frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 200);
  flush_pending_errors(w);
  EXPECT_TRUE(pending_error_text().empty());
  EXPECT_NE(w->errors_dialog, NO_WINDOW);
  EXPECT_FALSE(window_enabled(w->frame));  // the user must close the dialog to go on

  for (const char* name : {"one", "two", "three"}) report_error(w, TXT_NOT_FOUND, name);
  EXPECT_EQ(errors_dialog_text(w),
            "'early.htm' could not be found.\r\n'one' could not be found.\r\n"
            "'two' could not be found.\r\n'three' could not be found.\r\n");
  close_errors_dialog(w);
  EXPECT_EQ(w->errors_dialog, NO_WINDOW);
  EXPECT_TRUE(window_enabled(w->frame));
  window_destroy(w->frame);
  browser_window_free(w);
}

}  // namespace
