#pragma once
// The cooperative task engine: every load runs as a Task, a stack of frames
// whose step functions do a little work and return the state they want to
// be called with next. Nothing here ever waits; a step that must wait
// blocks its Task and somebody else unblocks it.
#include <cstdint>

struct BrowserWindow;

// A step is called with the Task's window, its state and the address of the
// frame's data slot (so it can hand the block to someone else by clearing
// the slot). Data blocks are owned by the engine and released with the
// frame through the release function given when the frame was made.
using StepFn = int32_t (*)(BrowserWindow* window, int32_t state, void** data);
using TaskDataRelease = void (*)(void* data);

constexpr int32_t STEP_START = 0;
constexpr int32_t STEP_ABORT = -1;
constexpr int32_t STEP_DONE = 32767;

struct TaskFrame {
  TaskFrame* next = nullptr;  // the caller's frame
  StepFn step = nullptr;
  int32_t state = 0;
  void* data = nullptr;
  TaskDataRelease release = nullptr;
  int quiet = 0;  // see task_mark_quiet
};

struct Task {
  int32_t id = 0;
  BrowserWindow* window = nullptr;
  TaskFrame* top = nullptr;
  Task* next = nullptr;
  bool blocked = false;
  const void* block_key = nullptr;
};

// Data blocks are usually records made with `new`; task_data<T>() gives the
// release function for them so the frame frees them with `delete`.
template <typename T>
TaskDataRelease task_data_release() {
  return [](void* p) { delete static_cast<T*>(p); };
}

void task_engine_init();
// `release` frees `data` when the frame ends (none: the block is not freed).
Task* task_start(StepFn step, void* data, BrowserWindow* window, TaskDataRelease release = nullptr);
template <typename T>
Task* task_start(StepFn step, T* data, BrowserWindow* window) {
  return task_start(step, static_cast<void*>(data), window, task_data_release<T>());
}
void task_push(StepFn step, void* data, TaskDataRelease release = nullptr);
template <typename T>
void task_push(StepFn step, T* data) {
  task_push(step, static_cast<void*>(data), task_data_release<T>());
}
Task* task_current();
// Marks the frame that runs now: while it (or anything it pushes) is on its
// Task, failures that Task reports go to the operator log only and open no
// dialog: every failure (TASK_QUIET_ALL: loads nobody asked for by hand,
// such as a page's pictures) or those about the network (the page says so
// itself). The strongest mark on the Task counts.
constexpr int TASK_QUIET_NETWORK = 1;
constexpr int TASK_QUIET_ALL = 2;
void task_mark_quiet(int level);
int task_quiet_level(const Task* task);
BrowserWindow* task_window(Task* task);
int task_run_one_step();
void task_destroy(Task* task);
void task_cancel_window(BrowserWindow* window);
void task_block_window(BrowserWindow* window);
void task_unblock_window(BrowserWindow* window);
bool task_exists(const Task* task);
bool task_any();
int task_count_window(BrowserWindow* window);
void task_block(Task* task);
void task_block_on(Task* task, const void* key);
int task_unblock(Task* task);
int task_unblock_keyed(Task* task, const void* key);

// The modal-dialog semaphore: one Task-driven modal dialog at a time,
// waiting windows served first come, first served.
int modal_semaphore_try();
void modal_semaphore_release();
bool modal_semaphore_held();
// Drops a window from the semaphore's queue, and passes the semaphore on
// when that window held it (used when a window or its Tasks go away).
void modal_semaphore_forget_window(BrowserWindow* window);

// Data of step_acquire_modal_semaphore: where to write 1 (granted) or 0.
struct ModalAcquire {
  int32_t* result = nullptr;
  bool queued = false;
};
int32_t step_acquire_modal_semaphore(BrowserWindow* window, int32_t state, void** data);

// The data block of step_run_task_dialog. The dialog function runs from the
// hidden window outside any step, so it may run its own modal loop.
struct TaskDialogRequest {
  BrowserWindow* window = nullptr;
  int32_t* result = nullptr;  // receives 1 after the dialog, -1 when not granted
  int32_t granted = 0;
  void (*dialog)(void* arg) = nullptr;
  void* arg = nullptr;
  const char* status_text = nullptr;
  // Set while message 1325 is on its way or the dialog runs; a Task aborted
  // meanwhile hands the block to the hidden window, which frees it after.
  bool posted = false;
  bool orphaned = false;
  virtual ~TaskDialogRequest() = default;  // callers extend it with their own data
};
int32_t step_run_task_dialog(BrowserWindow* window, int32_t state, void** data);
// The hidden window's handler of message 1325.
void run_task_dialog_request(TaskDialogRequest* request);

// Enables or disables every top-level window of the program; with
// use_semaphore the modal semaphore is taken on disable (beep and 0 when it
// is held) and released on enable.
int set_windows_enabled(int enable, int use_semaphore);
// Window kinds other than document frames join set_windows_enabled here.
void register_enable_hook(void (*hook)(bool enable));
