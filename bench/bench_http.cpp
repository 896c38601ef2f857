// HTTP download speed: a 100 MB file from nginx on loopback saved through a
// FileWriter by the program's own client, against `curl -o /dev/null` on
// the same file in the same run. Prints both figures in MB/s and their
// ratio (the goal is at least 0.9: the loopback is the limit for both).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/task.h"
#include "load/file_writer.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "shell/browser_window.h"
// The helpers live with the test support code, which benchmarks do not link.
#include "support/net_env.cpp"
#include "support/nginx.cpp"
#include "support/platform_env.cpp"

namespace {

constexpr size_t FILE_SIZE = 100u * 1024u * 1024u;
NginxServer* server = nullptr;
std::string work_dir;
double best_tarvo = 0, best_curl = 0;  // MB/s

double mb_per_s(double seconds) { return seconds > 0 ? double(FILE_SIZE) / (1024.0 * 1024.0) / seconds : 0; }

Stream* file_converter(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom, Stream*) {
  return save_to_disk_writer(window, request, user_data, type, nullptr);
}

bool set_up() {
  work_dir = test_temp_dir();
  std::string root = work_dir + "www";
  std::filesystem::create_directories(root);
  {
    std::ofstream out(root + "/big.bin", std::ios::binary);
    std::string chunk(1024 * 1024, '\0');
    unsigned v = 1;
    for (char& c : chunk) {
      v = v * 1103515245u + 12345u;
      c = char(v >> 16);
    }
    for (size_t i = 0; i < FILE_SIZE / chunk.size(); ++i) out.write(chunk.data(), std::streamsize(chunk.size()));
  }
  net_test_init();
  server = new NginxServer;
  return server->start(root);
}

void BM_TarvoToFileWriter(benchmark::State& state) {
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  std::string out = work_dir + "out.bin";
  for (auto _ : state) {
    Request* r = request_new();
    r->target = target_url_new(server->url("/big.bin").c_str());
    r->flags |= REQ_RAW;
    r->is_download = 1;
    r->save_path = out;
    Converter c;
    c.input_type = intern_atom("*/*");
    c.output_format = r->output_format;
    c.construct = file_converter;
    request_add_converter(r, c);
    auto start = std::chrono::steady_clock::now();
    int32_t result = run_http_load(window, r, 60000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (result != LOAD_DONE || std::filesystem::file_size(out) != FILE_SIZE) {
      state.SkipWithError("the download did not complete");
      free_capture_request(r);
      break;
    }
    best_tarvo = std::max(best_tarvo, mb_per_s(seconds));
    free_capture_request(r);
    std::filesystem::remove(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE));
  if (window->connection) close_connection(window->connection);
  browser_window_free(window);
}

void BM_CurlToDevNull(benchmark::State& state) {
  std::string command = "curl -s -o /dev/null '" + server->url("/big.bin") + "'";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (rc != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    best_curl = std::max(best_curl, mb_per_s(seconds));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE));
}

}  // namespace

BENCHMARK(BM_CurlToDevNull)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoToFileWriter)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!set_up()) {
    fprintf(stderr, "bench_http: nginx did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("HTTP 100 MB over loopback: tarvo %.1f MB/s, curl %.1f MB/s, ratio %.2f (goal >= 0.90)\n", best_tarvo,
         best_curl, best_curl > 0 ? best_tarvo / best_curl : 0.0);
  delete server;
  return 0;
}
