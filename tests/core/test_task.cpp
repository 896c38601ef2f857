#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/task.h"
#include "resources/strings.h"
#include "core/browser_window.h"

namespace {

std::vector<std::string> calls;

struct Named {
  std::string name;
  int runs = 0;
  int limit = 3;
};

int32_t counting_step(BrowserWindow*, int32_t state, void** data) {
  auto* d = static_cast<Named*>(*data);
  if (state == STEP_ABORT) {
    calls.push_back(d->name + ":abort");
    return STEP_DONE;
  }
  calls.push_back(d->name);
  return ++d->runs >= d->limit ? STEP_DONE : state + 1;
}

int32_t spawning_step(BrowserWindow* w, int32_t state, void** data) {
  auto* d = static_cast<Named*>(*data);
  calls.push_back(d->name);
  if (state == 0) task_start(counting_step, new Named{"C", 0, 1}, w);
  return ++d->runs >= d->limit ? STEP_DONE : state + 1;
}

class TaskEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    task_engine_init();
  }
  void TearDown() override {
    while (task_any()) {
      if (!task_run_one_step()) break;
    }
  }
  void run_all() {
    for (int i = 0; i < 1000 && task_run_one_step(); ++i) {
    }
  }
};

TEST_F(TaskEngine, RunnableTasksAlternateAndNewTasksWaitForTheWrap) {
  task_start(counting_step, new Named{"A", 0, 3}, nullptr);
  task_start(spawning_step, new Named{"B", 0, 3}, nullptr);
  run_all();
  // B is at the head, so it runs first; C, made during B's first step, is
  // inserted at the head and first runs once the cursor wraps.
  std::vector<std::string> expected = {"B", "A", "C", "B", "A", "B", "A"};
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(task_any());
}

struct Caller {
  int32_t result = 0;
  std::vector<int32_t> states;
};
struct Callee {
  int32_t* result;
};

int32_t callee_step(BrowserWindow*, int32_t state, void** data) {
  auto* d = static_cast<Callee*>(*data);
  calls.push_back("callee" + std::to_string(state));
  if (state == STEP_ABORT) {
    *d->result = -1;
    return STEP_DONE;
  }
  if (state < 2) return state + 1;
  *d->result = 42;
  return STEP_DONE;
}

int32_t caller_step(BrowserWindow*, int32_t state, void** data) {
  auto* d = static_cast<Caller*>(*data);
  d->states.push_back(state);
  calls.push_back("caller" + std::to_string(state));
  if (state == 0) {
    task_push(callee_step, new Callee{&d->result});
    return 5;
  }
  EXPECT_EQ(state, 5);
  EXPECT_EQ(d->result, 42);
  return STEP_DONE;
}

TEST_F(TaskEngine, CallerResumesWithItsStateOnlyAfterTheCalleeFinished) {
  task_start(caller_step, new Caller, nullptr);
  run_all();
  std::vector<std::string> expected = {"caller0", "callee0", "callee1", "callee2", "caller5"};
  EXPECT_EQ(calls, expected);
}

int32_t logging_frame(BrowserWindow*, int32_t state, void** data) {
  auto* name = static_cast<std::string*>(*data);
  calls.push_back(*name + ":" + std::to_string(state));
  if (state == STEP_ABORT) return STEP_DONE;
  return 7;
}

int32_t middle_pushes(BrowserWindow*, int32_t state, void** data) {
  calls.push_back("middle:" + std::to_string(state));
  if (state == STEP_ABORT) return STEP_DONE;
  if (state == 0) task_push(logging_frame, new std::string("inner"));
  return 4;
}

int32_t outer_step(BrowserWindow*, int32_t state, void** data) {
  calls.push_back("outer:" + std::to_string(state));
  if (state == STEP_ABORT) return STEP_DONE;
  if (state == 0) task_push(middle_pushes, static_cast<std::string*>(nullptr));
  return 3;
}

TEST_F(TaskEngine, DestroyAbortsInnermostFirstAndRunsNeverStartedFramesOnce) {
  Task* t = task_start(outer_step, static_cast<std::string*>(nullptr), nullptr);
  task_run_one_step();  // outer pushes middle
  task_run_one_step();  // middle pushes inner, which never ran
  calls.clear();
  task_destroy(t);
  std::vector<std::string> expected = {"inner:0", "inner:-1", "middle:-1", "outer:-1"};
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(task_exists(t));
}

struct SelfDestroy {
  int steps = 0;
};
int32_t self_destroying(BrowserWindow*, int32_t state, void** data) {
  auto* d = static_cast<SelfDestroy*>(*data);
  if (state == STEP_ABORT) {
    calls.push_back("abort");
    return STEP_DONE;
  }
  d->steps++;
  task_destroy(task_current());
  calls.push_back("after-destroy");
  return 9;
}

TEST_F(TaskEngine, DestroyingTheCurrentTaskWaitsForItsStepToReturn) {
  Task* t = task_start(self_destroying, new SelfDestroy, nullptr);
  EXPECT_EQ(task_run_one_step(), 1);
  std::vector<std::string> expected = {"after-destroy", "abort"};
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(task_exists(t));
}

int32_t waits_forever(BrowserWindow*, int32_t state, void**) {
  if (state == STEP_ABORT) return STEP_DONE;
  task_block(task_current());
  return 1;
}

TEST_F(TaskEngine, BlockingRulesForKeysAndWindows) {
  BrowserWindow a, b;
  Task* ta = task_start(waits_forever, nullptr, &a);
  Task* tb = task_start(waits_forever, nullptr, &b);
  task_run_one_step();
  task_run_one_step();
  EXPECT_EQ(task_run_one_step(), 0);  // both blocked
  task_block_on(ta, &calls);
  EXPECT_EQ(task_unblock(ta), 0);  // a keyed block ignores a plain unblock
  task_unblock_window(&a);
  EXPECT_TRUE(ta->blocked);
  EXPECT_EQ(task_unblock_keyed(ta, &b), 0);
  EXPECT_EQ(task_unblock_keyed(ta, &calls), 1);
  EXPECT_FALSE(ta->blocked);
  task_unblock_window(&b);
  EXPECT_FALSE(tb->blocked);
  task_cancel_window(&a);
  EXPECT_FALSE(task_exists(ta));
  EXPECT_TRUE(task_exists(tb));
  task_cancel_window(&b);
  EXPECT_FALSE(task_any());
}

struct DialogCaller {
  int32_t result = 0;
  int32_t state_seen = 0;
};

int32_t wants_dialog(BrowserWindow* w, int32_t state, void** data) {
  auto* d = static_cast<DialogCaller*>(*data);
  if (state == 0) {
    auto* r = new TaskDialogRequest;
    r->window = w;
    r->result = &d->result;
    r->status_text = "Asking";
    task_push(step_run_task_dialog, r);
    return 1;
  }
  return STEP_DONE;
}

TEST_F(TaskEngine, SecondDialogWaitsOnTheSemaphoreAndAbortReleasesIt) {
  BrowserWindow* first = browser_window_new(WINDOW_KIND_DOCUMENT);
  BrowserWindow* second = browser_window_new(WINDOW_KIND_DOCUMENT);
  Task* t1 = task_start(wants_dialog, new DialogCaller, first);
  for (int i = 0; i < 10; ++i) task_run_one_step();
  ASSERT_TRUE(modal_semaphore_held());
  EXPECT_EQ(status_text(first), "Asking");

  Task* t2 = task_start(wants_dialog, new DialogCaller, second);
  for (int i = 0; i < 10; ++i) task_run_one_step();
  EXPECT_EQ(status_text(second), text_of(TXT_WAITING_ON_MODAL));
  EXPECT_TRUE(t2->blocked);

  // The first window goes away while its dialog is pending: the semaphore
  // passes on to the waiting window instead of staying taken.
  task_cancel_window(first);
  EXPECT_FALSE(task_exists(t1));
  EXPECT_EQ(busy_level(first), 0);
  EXPECT_FALSE(t2->blocked);
  for (int i = 0; i < 10; ++i) task_run_one_step();
  EXPECT_EQ(status_text(second), "Asking");
  task_cancel_window(second);
  EXPECT_FALSE(modal_semaphore_held());
  EXPECT_EQ(second->progress, nullptr);
  browser_window_free(first);
  browser_window_free(second);
}

}  // namespace
