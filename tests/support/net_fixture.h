#pragma once
// The fixture network tests share: the network up once per program, a
// fresh window (its errors collected) and the preferences put back after
// each test, which must leave no wait slot and no progress behind.
#include <gtest/gtest.h>

#include <string>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/request.h"
#include "net/wait_table.h"
#include "support/net_env.h"

class NetWindowTest : public ::testing::Test {
 protected:
  explicit NetWindowTest(int16_t kind = WINDOW_KIND_DOCUMENT, bool cancel_leftovers = false)
      : kind_(kind), cancel_leftovers_(cancel_leftovers) {}
  static void SetUpTestSuite() { net_test_init(); }
  void SetUp() override {
    saved_ = prefs;
    window_ = browser_window_new(kind_);
    take_errors(window_);
  }
  void TearDown() override {
    if (cancel_leftovers_ && task_any()) {
      task_cancel_window(window_);
      net_run_until_no_tasks(2000);
    }
    if (!cancel_leftovers_) {
      EXPECT_FALSE(task_any());
    }
    EXPECT_EQ(wait_table_used(), 0);
    EXPECT_EQ(window_->progress_depth, 0);
    browser_window_free(window_);
    prefs = saved_;
  }
  // Loads `url` over HTTP in the window as raw bytes (the whole answer,
  // head included); the load's result goes to *result.
  std::string load_raw(const std::string& url, int32_t* result) {
    Capture cap;
    Request* r = capture_request(url, &cap);
    r->flags |= REQ_RAW;
    *result = run_http_load(window_, r);
    free_capture_request(r);
    return cap.bytes;
  }
  Prefs saved_;
  BrowserWindow* window_ = nullptr;

 private:
  int16_t kind_;
  bool cancel_leftovers_;
};
