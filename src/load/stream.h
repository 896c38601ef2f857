#pragma once
// Streams: where received bytes go. A producer (a protocol client) pushes
// the body into a Stream chosen for the received type; the Stream may pass
// it on (line-end conversion in front of a parser) or write it to a file.
// A Stream is a record whose first field points to its class; every kind
// derives from Stream and adds its own fields after it.
#include <cstdint>

#include "core/task.h"
#include "load/atom.h"

struct BrowserWindow;
struct Request;
struct Stream;

struct StreamClass {
  const char* name = "";
  // Status texts while receiving: "%s" is the address; the sized one takes
  // the size text first, then the address.
  const char* progress_text = "";
  const char* progress_sized_text = "";
  // Run by the producer before any data is sent (frame data StreamPrepare).
  // Its result: below 0 abort the Stream, 0 send nothing and end it (the
  // data is already where it should be), above 0 send the data.
  StepFn prepare = nullptr;
  // All data delivered: finish the work and free the Stream.
  void (*end)(Stream* stream) = nullptr;
  // The load failed (code 0) or its task was killed (LOAD_ABORT): discard
  // the work and free the Stream.
  void (*abort)(Stream* stream, int32_t code) = nullptr;
  // Each returns 0 to ask the producer to stop sending.
  int32_t (*put_char)(Stream* stream, int32_t ch) = nullptr;
  int32_t (*put_string)(Stream* stream, const char* text) = nullptr;
  int32_t (*put_block)(Stream* stream, const char* bytes, int32_t length) = nullptr;
};

struct Stream {
  const StreamClass* cls = nullptr;
};

// Frame data of a class's prepare step.
struct StreamPrepare {
  Stream* stream = nullptr;
  Request* request = nullptr;
  int32_t* result = nullptr;
  // Working state of the prepare step itself (see file_writer_prepare).
  struct Work {
    virtual ~Work() = default;
  };
  Work* work = nullptr;
  ~StreamPrepare() { delete work; }
};

// Pushes the class's prepare step with { stream, request, result } on the
// current Task; false (nothing pushed) when the class has none.
bool stream_push_prepare(Stream* stream, Request* request, int32_t* result);

inline int32_t stream_put_block(Stream* s, const char* bytes, int32_t length) {
  return s->cls->put_block(s, bytes, length);
}
inline int32_t stream_put_string(Stream* s, const char* text) { return s->cls->put_string(s, text); }
inline int32_t stream_put_char(Stream* s, int32_t ch) { return s->cls->put_char(s, ch); }
inline void stream_end(Stream* s) { s->cls->end(s); }
inline void stream_abort(Stream* s, int32_t code) { s->cls->abort(s, code); }

// A converter makes the Stream that turns `input_type` into what the
// Request wants. `sink` is the Request's own sink, handed on for chains.
using ConverterFn = Stream* (*)(BrowserWindow* window, Request* request, void* user_data,
                                Atom input_type, Atom output_format, Stream* sink);

struct Converter {
  Atom input_type = NO_ATOM;
  Atom output_format = NO_ATOM;
  ConverterFn construct = nullptr;
  void* user_data = nullptr;  // none in the standard entries; owned by whoever adds the entry
  float quality = 1.0f;
};
