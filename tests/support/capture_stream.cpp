/*
 * Records what a load delivers into a CaptureResult owned by the test, and steps the program by
 * hand until the load is over. The block, character and string callbacks all end in cap_block,
 * which appends the bytes; the end and abort callbacks note the outcome and delete the Stream,
 * leaving only the result to look at. The runner alternates toolkit events with single Task steps.
 */
#include "support/capture_stream.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/task.h"
#include "platform/loop.h"

namespace {

struct Capture : Stream {
  CaptureResult* result = nullptr;
};

// The block is kept whole even when it passes the limit. With stop_after 10 and blocks of 4 bytes,
// the third call brings the total to 12 and returns 0.
int32_t cap_block(Stream* s, const char* bytes, int32_t length) {
  CaptureResult* r = static_cast<Capture*>(s)->result;
  r->bytes.append(bytes, size_t(length));
  if (r->stop_after >= 0 && int(r->bytes.size()) >= r->stop_after) return 0;
  return 1;
}
int32_t cap_char(Stream* s, int32_t ch) {
  char c = char(ch);
  return cap_block(s, &c, 1);
}
int32_t cap_string(Stream* s, const char* t) { return cap_block(s, t, int32_t(std::strlen(t))); }
void cap_end(Stream* s) {
  static_cast<Capture*>(s)->result->ended = true;
  delete static_cast<Capture*>(s);
}
void cap_abort(Stream* s, int32_t code) {
  auto* c = static_cast<Capture*>(s);
  c->result->aborted = true;
  c->result->abort_code = code;
  delete c;
}

const StreamClass CAPTURE_CLASS = {"Capture",     "Capturing %s", "Capturing (%s): %s", nullptr, cap_end,
                                   cap_abort,     cap_char,       cap_string,           cap_block};

}  // namespace

Stream* capture_stream_new(CaptureResult* result) {
  auto* c = new Capture;
  c->cls = &CAPTURE_CLASS;
  c->result = result;
  return c;
}

Stream* capture_converter(BrowserWindow*, Request*, void* user_data, Atom, Atom, Stream*) {
  return capture_stream_new(static_cast<CaptureResult*>(user_data));
}

bool run_tasks_until(const std::function<bool()>& done, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    bool any = platform_pump();
    if (task_run_one_step()) continue;
    // With no event handled and no Task left, waiting would change nothing. The condition is asked
    // once more because the pump or the last step may just have made it true.
    if (!any && !task_any()) return done();
    // Every Task waits for the network or the user: let time pass.
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool run_all_tasks(int ms) {
  return run_tasks_until([] { return !task_any(); }, ms);
}

// The toolkit's font library keeps a cache for the life of the process;
// it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
