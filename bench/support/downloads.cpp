#include "support/downloads.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "load/file_writer.h"
#include "load/request.h"

namespace {

Stream* file_converter(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom, Stream*) {
  return save_to_disk_writer(window, request, user_data, type, nullptr);
}

}  // namespace

Request* save_request(const std::string& url, const std::string& path) {
  Request* r = request_new();
  r->target = target_url_new(url.c_str());
  r->flags |= REQ_RAW;
  r->is_download = 1;
  r->save_path = path;
  Converter c;
  c.input_type = intern_atom("*/*");
  c.output_format = r->output_format;
  c.construct = file_converter;
  request_add_converter(r, c);
  return r;
}

double curl_rounds(benchmark::State& state, const std::string& url, const std::string& target, size_t size) {
  std::string command = "curl -s -o '" + target + "' '" + url + "'";
  double best = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
