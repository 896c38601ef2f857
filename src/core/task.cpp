/*
 * A cooperative scheduler with a lock for modal dialogs on top. Each Task is a stack of step
 * functions; task_run_one_step calls the top frame of one unblocked Task once and keeps the
 * returned state for its next turn, until STEP_DONE removes the frame. A step calls another by
 * pushing it and is resumed when that one is done. Steps must return quickly, so waiting is done
 * by blocking the Task until something unblocks it. Dialogs first acquire the semaphore, then run
 * from a message to the hidden window while their Task is blocked.
 */
#include "core/task.h"

#include <deque>
#include <new>
#include <vector>

#include "core/errors.h"
#include "core/messages.h"
#include "platform/window.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "core/runtime.h"

namespace {

Task* task_list = nullptr;
// Set only while a step of that Task is being called; task_push and task_mark_quiet act on it.
Task* current = nullptr;
// Where the next search for a runnable Task begins; null means the head of the list. It must be
// moved on before its Task is deleted.
Task* cursor = nullptr;
// A request to end the running Task, carried out once its step has returned.
bool destroy_current = false;
int32_t next_id = 1;

struct ModalSemaphore {
  // Stays true while the semaphore passes from one window to the next in the queue, so no newcomer
  // can take it in between.
  bool held = false;
  std::deque<BrowserWindow*> queue;
  // The window that holds it, when it was taken for one (none for dialogs
  // the user opened directly).
  BrowserWindow* holder = nullptr;
};
ModalSemaphore semaphore;

std::vector<void (*)(bool)> enable_hooks;

void free_frame(TaskFrame* frame) {
  // A step that sets its data to null keeps it from being released here; step_run_task_dialog does
  // so when the request must outlive the Task.
  if (frame->data && frame->release) frame->release(frame->data);
  delete frame;
}

void unlink_task(Task* task) {
  for (Task** p = &task_list; *p; p = &(*p)->next) {
    if (*p == task) {
      *p = task->next;
      break;
    }
  }
}

// Unwinds the stack from the top, giving each unfinished frame a STEP_ABORT call before it is
// freed, so callees clean up before their callers.
void abort_task(Task* task) {
  Task* remembered = current;
  // Steps called from here may use task_push, which needs current to be this Task.
  current = task;
  while (TaskFrame* frame = task->top) {
    // A frame that never ran is started first, so that its abort code finds the state its start
    // sets up. The new state is stored, so it is not started twice.
    if (frame->state == STEP_START) {
      frame->state = frame->step(task->window, STEP_START, &frame->data);
      if (task->top != frame) continue;  // it pushed a callee: abort that first
    }
    if (frame->state != STEP_DONE) frame->step(task->window, STEP_ABORT, &frame->data);
    // The abort call may have pushed frames of its own; they go too.
    while (task->top != frame && task->top) {
      TaskFrame* extra = task->top;
      task->top = extra->next;
      if (extra->state != STEP_DONE) extra->step(task->window, STEP_ABORT, &extra->data);
      free_frame(extra);
    }
    task->top = frame->next;
    free_frame(frame);
  }
  unlink_task(task);
  // unlink_task leaves task->next as it was, so it still names the Task that follows.
  if (cursor == task) cursor = task->next;
  BrowserWindow* window = task->window;
  delete task;
  // Aborting may happen inside another Task's step; that Task becomes current again.
  current = remembered == task ? nullptr : remembered;
  // A window whose last Task went away can no longer hold the semaphore or
  // wait for it: pass it on so it never stays taken.
  if (window && task_count_window(window) == 0) modal_semaphore_forget_window(window);
}

}  // namespace

void task_engine_init() {
  task_list = nullptr;
  current = nullptr;
  cursor = nullptr;
  destroy_current = false;
  next_id = 1;
}

// Only queues the Task; the first step runs from task_run_one_step. On a null return the data has
// not been released and still belongs to the caller, unlike with task_push.
Task* task_start(StepFn step, void* data, BrowserWindow* window, TaskDataRelease release) {
  Task* task = new (std::nothrow) Task;
  if (!task) return nullptr;
  TaskFrame* frame = new (std::nothrow) TaskFrame;
  if (!frame) {
    delete task;
    return nullptr;
  }
  frame->step = step;
  frame->data = data;
  frame->release = release;
  task->id = next_id++;
  task->window = window;
  task->top = frame;
  task->next = task_list;
  task_list = task;
  return task;
}

// Takes over the data in every case: when the frame cannot be pushed, release is called at once.
// The callee runs after the calling step has returned.
void task_push(StepFn step, void* data, TaskDataRelease release) {
  if (!current) {
    if (data && release) release(data);
    return;
  }
  TaskFrame* frame = new (std::nothrow) TaskFrame;
  if (!frame) {
    if (data && release) release(data);
    report_error(current->window, TXT_NO_MEMORY_TASK);
    return;
  }
  frame->step = step;
  frame->data = data;
  frame->release = release;
  frame->next = current->top;
  current->top = frame;
}

Task* task_current() { return current; }

void task_mark_quiet(int level) {
  // The level can only rise, and it goes away with the frame that set it.
  if (current && current->top && level > current->top->quiet) current->top->quiet = level;
}

int task_quiet_level(const Task* task) {
  int level = 0;
  for (const TaskFrame* f = task ? task->top : nullptr; f; f = f->next)
    if (f->quiet > level) level = f->quiet;
  return level;
}
BrowserWindow* task_window(Task* task) { return task ? task->window : nullptr; }

int task_run_one_step() {
  if (!task_list) return 0;
  if (!cursor) cursor = task_list;
  Task* found = nullptr;
  // Searches from the cursor to the end and then from the head up to the cursor, so each Task gets
  // its turn and blocked ones are passed over.
  for (Task* t = cursor; t; t = t->next)
    if (!t->blocked) {
      found = t;
      break;
    }
  if (!found)
    for (Task* t = task_list; t && t != cursor; t = t->next)
      if (!t->blocked) {
        found = t;
        break;
      }
  if (!found) return 0;

  current = found;
  // Remembered before the call, because the step may push frames and so change top.
  TaskFrame* frame = found->top;
  int32_t state = frame->step(found->window, frame->state, &frame->data);
  frame->state = state;
  if (state == STEP_DONE) {
    if (found->top == frame) {
      found->top = frame->next;
    } else {
      // The step pushed callees: take the finished frame out from beneath them.
      for (TaskFrame* f = found->top; f; f = f->next)
        if (f->next == frame) {
          f->next = frame->next;
          break;
        }
    }
    free_frame(frame);
  }
  // Read after the step, which may have ended the Task that used to follow.
  cursor = found->next;
  // For a Task with an empty stack, abort_task has no step to call and only unlinks and deletes
  // it.
  if (!found->top || destroy_current) {
    destroy_current = false;
    abort_task(found);
  }
  current = nullptr;
  return 1;
}

void task_destroy(Task* task) {
  // Compares addresses without following them, so a pointer to a Task that has already ended is
  // ignored.
  if (!task_exists(task)) return;
  if (task == current) {
    // The running step still uses its frame, so deletion waits until it returns to
    // task_run_one_step.
    destroy_current = true;
    return;
  }
  if (cursor == task) cursor = task->next;
  abort_task(task);
}

void task_cancel_window(BrowserWindow* window) {
  bool again = true;
  while (again) {
    again = false;
    for (Task* t = task_list; t; t = t->next) {
      if (t->window != window) continue;
      if (t == current) {
        destroy_current = true;
        continue;
      }
      task_destroy(t);
      // Abort steps can start or end other Tasks, so the saved position is no use and the scan
      // begins again at the head.
      again = true;  // the list changed under us
      break;
    }
  }
}

void task_block_window(BrowserWindow* window) {
  for (Task* t = task_list; t; t = t->next)
    if (t->window == window) task_block(t);
}

void task_unblock_window(BrowserWindow* window) {
  for (Task* t = task_list; t; t = t->next)
    if (t->window == window) task_unblock(t);
}

bool task_exists(const Task* task) {
  if (!task) return false;
  for (Task* t = task_list; t; t = t->next)
    if (t == task) return true;
  return false;
}

bool task_any() { return task_list != nullptr; }

int task_count_window(BrowserWindow* window) {
  int n = 0;
  for (Task* t = task_list; t; t = t->next)
    if (t->window == window) ++n;
  return n;
}

void task_block(Task* task) {
  if (!task) return;
  task->blocked = true;
  // Without a key, a plain task_unblock is enough to end the wait.
  task->block_key = nullptr;
}

void task_block_on(Task* task, const void* key) {
  if (!task) return;
  task->blocked = true;
  task->block_key = key;
}

int task_unblock(Task* task) {
  // A Task waiting on a key is left alone; only task_unblock_keyed with the same key wakes it.
  if (!task || task->block_key) return 0;
  task->blocked = false;
  return 1;
}

int task_unblock_keyed(Task* task, const void* key) {
  if (!task || task->block_key != key) return 0;
  task->blocked = false;
  task->block_key = nullptr;
  return 1;
}

int modal_semaphore_try() {
  if (semaphore.held) return 0;
  semaphore.held = true;
  semaphore.holder = nullptr;
  return 1;
}

void modal_semaphore_release() {
  if (!semaphore.held) return;
  // With a window waiting, the semaphore is handed over and not freed: held stays true, the holder
  // changes and the window's Tasks wake.
  if (!semaphore.queue.empty()) {
    BrowserWindow* next = semaphore.queue.front();
    semaphore.queue.pop_front();
    semaphore.holder = next;
    task_unblock_window(next);
    return;
  }
  semaphore.held = false;
  semaphore.holder = nullptr;
}

bool modal_semaphore_held() { return semaphore.held; }

void modal_semaphore_forget_window(BrowserWindow* window) {
  // The queue is cleared of the window first, so the release below cannot hand the semaphore
  // straight back to it.
  for (auto it = semaphore.queue.begin(); it != semaphore.queue.end();)
    it = (*it == window) ? semaphore.queue.erase(it) : it + 1;
  if (semaphore.held && semaphore.holder == window) modal_semaphore_release();
}

int32_t step_acquire_modal_semaphore(BrowserWindow* window, int32_t state, void** data) {
  auto* d = static_cast<ModalAcquire*>(*data);
  switch (state) {
    case STEP_START:
      if (modal_semaphore_try()) {
        semaphore.holder = window;
        *d->result = 1;
        return STEP_DONE;
      }
      semaphore.queue.push_back(window);
      d->queued = true;
      // Stops all Tasks of the window, this one included, until modal_semaphore_release reaches it
      // in the queue.
      task_block_window(window);
      return 1;
    case 1:
      *d->result = 1;
      return STEP_DONE;
    default:  // abort
      // If the window is still queued, its entry is removed. If it is not, the semaphore has
      // already been passed on, and it is released when this window holds it.
      if (d->queued) {
        // Passed to us already but never used, or still waiting: either way
        // it must not stay with a Task that is gone.
        for (auto it = semaphore.queue.begin(); it != semaphore.queue.end(); ++it)
          if (*it == window) {
            semaphore.queue.erase(it);
            d->queued = false;
            break;
          }
        if (d->queued && semaphore.holder == window) modal_semaphore_release();
      }
      *d->result = 0;
      return STEP_DONE;
  }
}

// Start pushes the wait for the semaphore, state 1 posts the dialog to the hidden window, and
// state 2 tidies up after the dialog has closed.
int32_t step_run_task_dialog(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<TaskDialogRequest*>(*data);
  switch (state) {
    case STEP_START: {
      progress_push(window, -1, text_of(TXT_WAITING_ON_MODAL));
      auto* acquire = new ModalAcquire;
      // The callee writes its answer into the request, which state 1 reads once that frame is
      // gone.
      acquire->result = &r->granted;
      task_push(step_acquire_modal_semaphore, acquire);
      return 1;
    }
    case 1:
      if (r->granted == 1) {
        progress_set_text(window, -1, r->status_text);
        // Without the block, state 2 would run while the dialog is still open and give the
        // semaphore away.
        task_block_window(window);
        r->posted = true;
        post_message(hidden_window(), MSG_TASK_DIALOG, 0, intptr_t(r));
        return 2;
      }
      if (r->result) *r->result = -1;
      progress_pop(window);
      return STEP_DONE;
    case 2:
      r->posted = false;
      progress_pop(window);
      modal_semaphore_release();
      r->granted = 0;
      if (r->result) *r->result = 1;
      return STEP_DONE;
    default:  // abort
      // An aborted wait writes 0 to granted before this frame is aborted, so 1 here means the
      // semaphore is held and must be given back.
      if (r->granted == 1) {
        progress_pop(window);
        modal_semaphore_release();
        r->granted = 0;
      } else if (r->granted == 0) {
        progress_pop(window);
      }
      if (r->result) *r->result = -1;
      // The request may outlive the Task, so it must not keep a pointer to the caller's variable.
      r->result = nullptr;
      if (r->posted) {
        // The posted message still carries this pointer, so ownership moves to
        // run_task_dialog_request, which deletes the request.
        r->orphaned = true;
        *data = nullptr;
      }
      return STEP_DONE;
  }
}

void run_task_dialog_request(TaskDialogRequest* request) {
  if (request->orphaned) {
    delete request;
    return;
  }
  BrowserWindow* window = request->window;
  // The Task already holds the semaphore, so the windows are switched without taking it again.
  set_windows_enabled(0, 0);
  if (request->dialog) request->dialog(request->arg);
  set_windows_enabled(1, 0);
  // Checked a second time because the Task can be aborted while the dialog is open.
  if (request->orphaned) {
    delete request;
    return;
  }
  // Lets the Task go on to state 2.
  task_unblock_window(window);
}

// Calls come in pairs with the same use_semaphore: disabling takes the semaphore and enabling
// releases it. When it is already held, disabling beeps, changes nothing and returns 0.
int set_windows_enabled(int enable, int use_semaphore) {
  if (!enable && use_semaphore && !modal_semaphore_try()) {
    beep();
    return 0;
  }
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && w->frame) window_enable(w->frame, enable != 0);
  for (auto hook : enable_hooks) hook(enable != 0);
  if (hidden_window()) window_enable(hidden_window(), enable != 0);
  if (enable && use_semaphore) modal_semaphore_release();
  return 1;
}

void register_enable_hook(void (*hook)(bool enable)) { enable_hooks.push_back(hook); }
