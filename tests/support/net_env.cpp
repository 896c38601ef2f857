/*
 * Drives the program's messages and tasks from a test and records what a load delivers. A load
 * runs as a task that pushes the wanted load step and then notes its result, while the test's own
 * thread keeps pumping messages and running steps until that note appears or time runs out. The
 * loaded bytes go through a converter into a stream that writes to a Capture owned by the test.
 */
#include "support/net_env.h"

#include <chrono>

#include "core/errors.h"
#include "core/task.h"
#include "load/request.h"
#include "net/http.h"
#include "net/netio.h"
#include "platform/loop.h"
#include "platform/timer.h"
#include "core/browser_window.h"
#include "shell/startup.h"
#include "support/platform_env.h"

namespace {

constexpr uint32_t TICK_TIMER = 0x7FFF0001;

void tick(Window, uint32_t) {}

// Points to the test's Capture without owning it, so the Capture must outlive the stream.
struct CaptureStream : Stream {
  Capture* capture = nullptr;
};

// The other two put functions end up here, so a single character or a string also counts as one
// put.
int32_t cap_put_block(Stream* s, const char* bytes, int32_t length) {
  auto* c = static_cast<CaptureStream*>(s)->capture;
  c->total += length;
  if (!c->count_only) c->bytes.append(bytes, size_t(length));
  ++c->puts;
  return 1;
}
int32_t cap_put_char(Stream* s, int32_t ch) {
  char c = char(ch);
  return cap_put_block(s, &c, 1);
}
// The length is found by the closing NUL, so bytes after a NUL can only arrive through
// cap_put_block().
int32_t cap_put_string(Stream* s, const char* text) {
  return cap_put_block(s, text, int32_t(std::char_traits<char>::length(text)));
}
// Ending and aborting both delete the stream, so it must not be used after either; the result
// stays in the Capture.
void cap_end(Stream* s) {
  static_cast<CaptureStream*>(s)->capture->ended = true;
  delete static_cast<CaptureStream*>(s);
}
void cap_abort(Stream* s, int32_t code) {
  auto* c = static_cast<CaptureStream*>(s)->capture;
  c->aborted = true;
  c->abort_code = code;
  delete static_cast<CaptureStream*>(s);
}

const StreamClass capture_class = {
    "Capture", "Receiving: %s", "Receiving (%s): %s", nullptr, cap_end, cap_abort, cap_put_char,
    cap_put_string, cap_put_block,
};

// How much of the pending error text take_errors() has already handed out.
size_t pending_seen = 0;

}  // namespace

void net_test_init() {
  static bool done = false;
  if (done) return;
  done = true;
  test_platform_init();
  register_window_classes();
  init_runtime();
  // A periodic tick keeps the waiting loop coming round to check time-outs.
  timer_start(hidden_window(), TICK_TIMER, 20, tick);
  // Start-up reads the history and hotlist files; a test begins after.
  net_run_until_no_tasks(20000);
}

// done() is asked before the clock, so a condition that already holds succeeds even with a
// time-out of 0. It is asked again after the pump, because a message may have met it and waiting
// would then be for nothing. The loop waits only when no task step ran. The time is checked
// between rounds, so one long step can overrun it.
bool net_run_until(const std::function<bool()>& done, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    platform_pump();
    if (done()) return true;
    if (!task_run_one_step()) platform_wait();
  }
  return true;
}

bool net_run_until_no_tasks(int timeout_ms) {
  return net_run_until([] { return !task_any(); }, timeout_ms);
}

// Several streams may report to one Capture: `streams` counts them, and `type` keeps that of the
// latest.
Stream* net_capture_converter(BrowserWindow*, Request*, void* user_data, Atom input_type, Atom, Stream*) {
  auto* s = new CaptureStream;
  s->cls = &capture_class;
  s->capture = static_cast<Capture*>(user_data);
  s->capture->streams++;
  s->capture->type = input_type;
  return s;
}

Request* capture_request(const std::string& url, Capture* capture, const char* input_type, float quality) {
  Request* r = request_new();
  r->target = target_url_new(url.c_str());
  Converter c;
  c.input_type = intern_atom(input_type);
  c.output_format = r->output_format;
  c.construct = net_capture_converter;
  c.user_data = capture;
  c.quality = quality;
  request_add_converter(r, c);
  return r;
}

void free_capture_request(Request* request) {
  if (!request) return;
  target_url_free(request->target);
  // Cleared so that the request does not hold a freed target when it is freed itself.
  request->target = nullptr;
  request_free(request);
}

namespace {
struct LoadRun {
  int32_t result = -12345;
  bool finished = false;
};

int32_t drive_load_step(BrowserWindow* window, int32_t state, void** data);

// The load writes its result here; the last step copies it to the LoadRun on which the caller
// waits.
struct RunData {
  Request* request;
  LoadRun* run;
  StepFn step;
  int32_t result = -12345;
};

// State 0 puts the load step on top of this one and returns 1 as the next state, so the second
// call comes after the load and finds its result.
int32_t drive_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* d = static_cast<RunData*>(*data);
  if (state == 0) {
    task_push(d->step, new LoadFrame(d->request, &d->result));
    return 1;
  }
  d->run->result = d->result;
  d->run->finished = true;
  return STEP_DONE;
}
}  // namespace

int32_t run_http_load(BrowserWindow* window, Request* request, int timeout_ms) {
  return run_load_step(window, request, http_load_step, timeout_ms);
}

int32_t run_load_step(BrowserWindow* window, Request* request, StepFn step, int timeout_ms) {
  LoadRun run;
  auto* d = new RunData{request, &run, step};
  task_start(drive_load_step, d, window);
  if (!net_run_until([&] { return run.finished; }, timeout_ms)) {
    // The task still points to `run`, a local of this function, so its window's tasks are
    // cancelled and given up to two seconds to end before returning.
    task_cancel_window(window);
    net_run_until_no_tasks(2000);
    return -99999;
  }
  return run.result;
}

std::string take_errors(BrowserWindow* window) {
  std::string out;
  const std::string& pending = pending_error_text();
  // A text shorter than last time has been emptied in between, so reading starts over: with 40
  // characters seen and 15 there now, all 15 are new. Without this substr() would throw for a
  // start beyond the end.
  if (pending.size() < pending_seen) pending_seen = 0;
  out += pending.substr(pending_seen);
  pending_seen = pending.size();
  if (window) {
    out += window->errors_text;
    window->errors_text.clear();
  }
  return out;
}
