#pragma once
// Running network code in a test as the program runs it: the toolkit on
// the offscreen platform, the hidden window that receives socket and lookup
// notifications, the socket layer and the task engine, all driven by the
// same pump-step-wait loop as the program's message loop.
#include <cstdint>
#include <functional>
#include <string>

#include "core/task.h"
#include "load/stream.h"

struct BrowserWindow;
struct Request;

// Once per test program; later calls only make sure the network is up.
void net_test_init();
// Runs messages and Task steps until done() is true or timeout_ms passed;
// true when done() became true.
bool net_run_until(const std::function<bool()>& done, int timeout_ms);
// Runs until no Task is left.
bool net_run_until_no_tasks(int timeout_ms);

// What a capture Stream received.
struct Capture {
  std::string bytes;
  int streams = 0;  // how many Streams were made
  bool ended = false;
  bool aborted = false;
  int32_t abort_code = 0;
  Atom type = NO_ATOM;
  int puts = 0;
  int64_t total = 0;        // bytes given, kept or not
  bool count_only = false;  // keep none of them (endless bodies)
};
// A converter whose user data is a Capture*: the Stream appends what it is
// given and records how it ended.
Stream* net_capture_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                          Atom output_format, Stream* sink);
// A Request for `url` wanting "www/present" with one converter of
// `input_type` into the capture (the caller frees request and target).
Request* capture_request(const std::string& url, Capture* capture, const char* input_type = "*/*",
                         float quality = 1.0f);
void free_capture_request(Request* request);

// Runs one http load of `request` in `window` to its end; the load result.
int32_t run_http_load(BrowserWindow* window, Request* request, int timeout_ms = 10000);
// The same with another load step (the load manager's load_request picks
// the client by the address).
int32_t run_load_step(BrowserWindow* window, Request* request, StepFn step, int timeout_ms = 10000);

// Errors reported since the last call (texts joined by CR LF), from the
// pending text and from a window's Errors text.
std::string take_errors(BrowserWindow* window = nullptr);
