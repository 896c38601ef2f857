/*
 * Makes raw requests whose bytes end in a file or are dropped, and times curl runs for comparison.
 * Both kinds of request come from raw_request, which attaches one converter for any input type;
 * that converter creates the stream that receives the data. curl_rounds shares nothing with them
 * and runs its command through the shell.
 */
#include "support/downloads.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "load/file_writer.h"
#include "load/request.h"
#include "load/stream.h"

namespace {

Stream* file_converter(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom, Stream*) {
  return save_to_disk_writer(window, request, user_data, type, nullptr);
}

int32_t drop_block(Stream*, const char*, int32_t) { return 1; }
int32_t drop_char(Stream*, int32_t) { return 1; }
int32_t drop_string(Stream*, const char*) { return 1; }
// End and abort both free the stream that drop_converter allocated, so it must not be touched
// after either call.
void drop_end(Stream* s) { delete s; }
void drop_abort(Stream* s, int32_t) { delete s; }
const StreamClass drop_class = {"Drop", "", "", nullptr, drop_end, drop_abort, drop_char, drop_string, drop_block};
Stream* drop_converter(BrowserWindow*, Request*, void*, Atom, Atom, Stream*) {
  auto* s = new Stream;
  s->cls = &drop_class;
  return s;
}

Request* raw_request(const std::string& url, ConverterFn construct) {
  Request* r = request_new();
  r->target = target_url_new(url.c_str());
  r->flags |= REQ_RAW;
  Converter c;
  c.input_type = intern_atom("*/*");
  // Taken from the request itself so that the converter matches the output it asks for.
  c.output_format = r->output_format;
  c.construct = construct;
  request_add_converter(r, c);
  return r;
}

}  // namespace

Request* save_request(const std::string& url, const std::string& path) {
  Request* r = raw_request(url, file_converter);
  r->is_download = 1;
  r->save_path = path;
  return r;
}

Request* drop_request(const std::string& url) { return raw_request(url, drop_converter); }

double curl_rounds(benchmark::State& state, const std::string& url, const std::string& target, size_t size,
                   const std::string& options) {
  // The options stay unquoted so that the shell splits them into separate arguments.
  std::string command = "curl -s " + options + " -o '" + target + "' '" + url + "'";
  double best = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // This time counts only for benchmarks registered with UseManualTime.
    state.SetIterationTime(seconds);
    if (rc != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    if (seconds > 0) best = std::max(best, double(size) / (1024.0 * 1024.0) / seconds);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  return best;
}
