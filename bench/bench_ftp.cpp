// FTP download speed: a 100 MB file from vsftpd on loopback saved to a file
// by the program's own client (through a FileWriter), against
// `curl -o FILE ftp://...` on the same file in the same run. Both log in
// anew every time. Prints both figures in MB/s and their ratio (the goal
// is at least 0.8).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/browser_window.h"
#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/connection.h"
#include "net/ftp.h"
#include "support/net_env.h"
#include "support/platform_env.h"
#include "support/downloads.h"
#include "support/vsftpd.h"

namespace {

constexpr size_t FILE_SIZE = 100u * 1024u * 1024u;
VsftpdServer* server = nullptr;
std::string work_dir;
double best_tarvo = 0, best_curl = 0;  // MB/s

double mb_per_s(double seconds) { return seconds > 0 ? double(FILE_SIZE) / (1024.0 * 1024.0) / seconds : 0; }

// Both copies go to the same storage (memory-backed when there is some),
// so the network path is what is compared.
std::string output_path(const char* who) {
  return (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm/") : work_dir) + "tarvo-bench-ftp-" +
         who + "-" + std::to_string(::getpid()) + ".bin";
}

bool set_up() {
  work_dir = test_temp_dir();
  net_test_init();
  server = new VsftpdServer;
  if (!server->start()) return false;
  std::string chunk(1024 * 1024, '\0');
  unsigned v = 1;
  for (char& c : chunk) {
    v = v * 1103515245u + 12345u;
    c = char(v >> 16);
  }
  std::string data;
  data.reserve(FILE_SIZE);
  for (size_t i = 0; i < FILE_SIZE / chunk.size(); ++i) data += chunk;
  return write_served_file(*server, "big.bin", data);
}

void BM_TarvoToFile(benchmark::State& state) {
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  std::string out = output_path("tarvo");
  for (auto _ : state) {
    Request* r = save_request(server->url("/big.bin"), out);
    auto start = std::chrono::steady_clock::now();
    int32_t result = run_load_step(window, r, ftp_load_step, 120000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    free_capture_request(r);
    // Log in again next time, as curl does.
    if (window->connection) close_connection(window->connection);
    if (result != LOAD_DONE || std::filesystem::file_size(out) != FILE_SIZE) {
      state.SkipWithError("the download did not complete");
      break;
    }
    best_tarvo = std::max(best_tarvo, mb_per_s(seconds));
    std::filesystem::remove(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE));
  browser_window_free(window);
}

void BM_CurlToFile(benchmark::State& state) {
  std::string out = output_path("curl");
  best_curl = std::max(best_curl, curl_rounds(state, server->url("/big.bin"), out, FILE_SIZE));
  std::filesystem::remove(out);
}

}  // namespace

BENCHMARK(BM_CurlToFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoToFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!set_up()) {
    fprintf(stderr, "bench_ftp: vsftpd did not start (%s)\n", VsftpdServer::missing_reason().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("FTP 100 MB over loopback into a file: tarvo %.1f MB/s, curl -o FILE %.1f MB/s, ratio %.2f (goal >= 0.80)\n",
         best_tarvo, best_curl, best_curl > 0 ? best_tarvo / best_curl : 0.0);
  delete server;
  return 0;
}
