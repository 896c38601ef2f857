// HTTP download speed: a 100 MB file from nginx on loopback saved through a
// FileWriter by the program's own client, against `curl -o /dev/null` on
// the same file in the same run. Prints both figures in MB/s and their
// ratio (the goal is at least 0.9: the loopback is the limit for both).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "core/browser_window.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/downloads.h"

namespace {

constexpr size_t FILE_SIZE = 100u * 1024u * 1024u;
NginxServer* server = nullptr;
std::string work_dir;
double best_tarvo = 0, best_curl = 0, best_drop = 0, best_curl_file = 0;  // MB/s

double mb_per_s(double seconds) { return seconds > 0 ? double(FILE_SIZE) / (1024.0 * 1024.0) / seconds : 0; }

// Copies go to memory-backed storage when there is some, as curl's goes to
// /dev/null: the network path is what is measured, not the disk.
std::string output_path(const char* who) {
  return (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm/") : work_dir) + "tarvo-bench-" + who +
         "-" + std::to_string(::getpid()) + ".bin";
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
  std::string out = output_path("tarvo");
  for (auto _ : state) {
    Request* r = save_request(server->url("/big.bin"), out);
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

// The same load into a Stream that drops the bytes: the client alone,
// without the file system.
void BM_TarvoToNothing(benchmark::State& state) {
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  for (auto _ : state) {
    Request* r = drop_request(server->url("/big.bin"));
    auto start = std::chrono::steady_clock::now();
    int32_t result = run_http_load(window, r, 60000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    best_drop = std::max(best_drop, mb_per_s(seconds));
    free_capture_request(r);
    if (result != LOAD_DONE) {
      state.SkipWithError("the download did not complete");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE));
  if (window->connection) close_connection(window->connection);
  browser_window_free(window);
}

void run_curl(benchmark::State& state, const std::string& target, double& best) {
  best = std::max(best, curl_rounds(state, server->url("/big.bin"), target, FILE_SIZE));
}

void BM_CurlToDevNull(benchmark::State& state) { run_curl(state, "/dev/null", best_curl); }

// curl writing a file where the FileWriter writes its copy, for comparison.
void BM_CurlToFile(benchmark::State& state) {
  std::string out = output_path("curl");
  run_curl(state, out, best_curl_file);
  std::filesystem::remove(out);
}

}  // namespace

BENCHMARK(BM_CurlToDevNull)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlToFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoToNothing)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoToFileWriter)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!set_up()) {
    fprintf(stderr, "bench_http: nginx did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  printf("HTTP 100 MB over loopback: tarvo into a FileWriter %.1f MB/s, curl -o /dev/null %.1f MB/s, ratio %.2f "
         "(goal >= 0.90)\n",
         best_tarvo, best_curl, ratio(best_tarvo, best_curl));
  printf("  without the file: tarvo %.1f MB/s, ratio %.2f to curl -o /dev/null\n", best_drop,
         ratio(best_drop, best_curl));
  printf("  both writing the same storage: curl -o file %.1f MB/s, ratio %.2f\n", best_curl_file,
         ratio(best_tarvo, best_curl_file));
  delete server;
  return 0;
}
