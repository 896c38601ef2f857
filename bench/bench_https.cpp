// Secure download speed and handshake cost against curl, both talking to
// the same nginx on loopback with certificates of a test authority:
//  - a 100 MB file over https into a Stream that drops the bytes, against
//    `curl -o /dev/null` (goal: at least 0.8 of curl's speed);
//  - fifty small files, each on a new connection, over https and over
//    plain http: the difference per file is what a handshake costs; ours
//    should be no more than curl's (curl fetches its fifty in one process,
//    so starting it is not counted against it).
// Prints the figures and their ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/downloads.h"
#include "support/platform_env.h"
#include "support/test_certificates.h"

namespace {

// Times the program's client and curl against one local nginx, first on a large secure file, then
// on many small loads whose https and http times are subtracted to isolate the handshake. Setup
// has to come first: it makes the certificates and files and starts the server, which the
// benchmarks reach through a global pointer. The best result of each benchmark is left in a
// global, and main combines these into the printed ratios.
constexpr size_t FILE_SIZE = 100u * 1024u * 1024u;
constexpr int SMALL_FILES = 50;
NginxServer* server = nullptr;
TestCertificates certs;
double best_tarvo = 0, best_curl = 0;                        // MB/s
// These start high because the lowest time wins, while the speeds above start at 0 because the
// highest does.
double tarvo_secure_ms = 1e9, tarvo_plain_ms = 1e9;          // per small file, best run
double curl_secure_ms = 1e9, curl_plain_ms = 1e9;

// MB here means 1,048,576 bytes, so the file counts as 100 MB and half a second gives 200 MB/s.
double mb_per_s(double seconds) { return seconds > 0 ? double(FILE_SIZE) / (1024.0 * 1024.0) / seconds : 0; }
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The request is freed whether or not the load succeeded; the window stays with the caller, who
// uses it for further loads.
int32_t load_dropping(BrowserWindow* window, const std::string& url) {
  Request* r = drop_request(url);
  int32_t result = run_http_load(window, r, 120000);
  free_capture_request(r);
  return result;
}

bool set_up() {
  std::string dir = test_temp_dir();
  if (!certs.make(dir)) return false;
  std::string root = dir + "www";
  std::filesystem::create_directories(root);
  {
    std::ofstream out(root + "/big.bin", std::ios::binary);
    std::string chunk(1024 * 1024, '\0');
    unsigned v = 1;
    for (char& c : chunk) {
      // The generator relies on unsigned arithmetic wrapping around. Its low bits repeat quickly,
      // so bits 16 to 23 are used: from 1 the first v is 0x41C67EA6, which gives the byte 0xC6.
      v = v * 1103515245u + 12345u;
      c = char(v >> 16);
    }
    // The 1 MiB chunk is written 100 times. The stream closes with this block, so the file is
    // complete before the server starts.
    for (size_t i = 0; i < FILE_SIZE / chunk.size(); ++i) out.write(chunk.data(), std::streamsize(chunk.size()));
  }
  std::ofstream(root + "/small.html", std::ios::binary) << "<P>small</P>";
  net_test_init();
  // The program's client gets the same authority file that curl is given with --cacert.
  prefs.ca_file = certs.authority;
  server = new NginxServer;
  // Every answer closes its connection, so each small file costs curl a
  // new connection as it costs us.
  server->add_tls_site({certs.good.certificate, certs.good.key, "keepalive_timeout 0;"});
  return server->start(root, "keepalive_timeout 0;");
}

std::string secure_url(const std::string& path) { return server->tls_url(0, path, "localhost"); }
std::string plain_url(const std::string& path) { return server->url(path); }

void BM_TarvoHttpsToNothing(benchmark::State& state) {
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int32_t result = load_dropping(window, secure_url("/big.bin"));
    double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    if (result != LOAD_DONE) {
      // SkipWithError does not leave the loop by itself, hence the break. It also keeps a failed
      // load, which may end early, from being taken as the best speed.
      state.SkipWithError("the download did not complete");
      break;
    }
    best_tarvo = std::max(best_tarvo, mb_per_s(seconds));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE));
  browser_window_free(window);
}

void BM_CurlHttpsToDevNull(benchmark::State& state) {
  best_curl = curl_rounds(state, secure_url("/big.bin"), "/dev/null", FILE_SIZE, "--cacert '" + certs.authority + "'");
}

void tarvo_small_files(benchmark::State& state, bool secure, double& best_ms) {
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  std::string url = secure ? secure_url("/small.html") : plain_url("/small.html");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < SMALL_FILES; ++i) {
      if (load_dropping(window, url) != LOAD_DONE) {
        state.SkipWithError("a small load failed");
        break;
      }
    }
    double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    // The time is spread over the files: 50 loads in 0.1 s count as 2 ms each.
    best_ms = std::min(best_ms, seconds * 1000 / SMALL_FILES);
  }
  browser_window_free(window);
}

void curl_small_files(benchmark::State& state, bool secure, double& best_ms) {
  std::string command = "curl -s --cacert '" + certs.authority + "'";
  std::string url = secure ? secure_url("/small.html") : plain_url("/small.html");
  // curl pairs each -o with one URL, so both are repeated for every file.
  for (int i = 0; i < SMALL_FILES; ++i) command += " -o /dev/null '" + url + "'";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    if (rc != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    best_ms = std::min(best_ms, seconds * 1000 / SMALL_FILES);
  }
}

void BM_TarvoSmallHttps(benchmark::State& state) { tarvo_small_files(state, true, tarvo_secure_ms); }
void BM_TarvoSmallHttp(benchmark::State& state) { tarvo_small_files(state, false, tarvo_plain_ms); }
void BM_CurlSmallHttps(benchmark::State& state) { curl_small_files(state, true, curl_secure_ms); }
void BM_CurlSmallHttp(benchmark::State& state) { curl_small_files(state, false, curl_plain_ms); }

}  // namespace

// The count is fixed at five, so the library does not search for one. Time is supplied by hand
// because curl works in another process, whose CPU time this process's clock does not include.
BENCHMARK(BM_CurlHttpsToDevNull)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoHttpsToNothing)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlSmallHttps)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlSmallHttp)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoSmallHttps)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoSmallHttp)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!set_up()) {
    fprintf(stderr, "bench_https: the certificates or nginx could not be made\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A divisor of zero or less gives 0.00, which covers a curl benchmark that did not run or a
  // difference that is not positive.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  printf("HTTPS 100 MB over loopback: tarvo %.1f MB/s, curl -o /dev/null %.1f MB/s, ratio %.2f (goal >= 0.80)\n",
         best_tarvo, best_curl, ratio(best_tarvo, best_curl));
  // Connection set-up and transfer occur in both times and largely cancel out. For example 2.4 -
  // 0.6 = 1.8 ms against 2.8 - 0.8 = 2.0 ms gives a ratio of 0.90.
  double tarvo_handshake = tarvo_secure_ms - tarvo_plain_ms, curl_handshake = curl_secure_ms - curl_plain_ms;
  printf("New connection, per small file: tarvo https %.2f ms / http %.2f ms, curl https %.2f ms / http %.2f ms\n",
         tarvo_secure_ms, tarvo_plain_ms, curl_secure_ms, curl_plain_ms);
  printf("  the handshake adds: tarvo %.2f ms, curl %.2f ms, ratio %.2f (goal <= 1.00)\n", tarvo_handshake,
         curl_handshake, ratio(tarvo_handshake, curl_handshake));
  delete server;
  return 0;
}
