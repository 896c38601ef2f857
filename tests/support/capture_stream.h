#pragma once
// A Stream that keeps what it is given, for tests of the load path, and a
// runner that steps Tasks and toolkit events until a condition holds.
#include <functional>
#include <string>

#include "load/stream.h"

struct CaptureResult {
  std::string bytes;
  bool ended = false;
  bool aborted = false;
  int abort_code = 0;
  int stop_after = -1;  // put_block returns 0 once this many bytes arrived
};

// A new capture Stream writing into `result` (which must outlive it). The
// Stream frees itself at end or abort, as every Stream does.
Stream* capture_stream_new(CaptureResult* result);
// A converter that gives a capture Stream; user_data is the CaptureResult.
Stream* capture_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                          Atom output_format, Stream* sink);

// Steps Tasks and pumps toolkit events until `done` is true or no Task is
// left and `done` still is not, or `ms` passed; returns done().
bool run_tasks_until(const std::function<bool()>& done, int ms = 5000);
// Steps until no Task is left (or ms passed); true when none is left.
bool run_all_tasks(int ms = 5000);
