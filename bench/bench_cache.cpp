// The disk cache: a 2 MB page and a page with 40 pictures delivered by the
// load path (navigate to the presenter's Stream) from nginx on loopback
// with the cache off, against the same loads served from the cache; and
// the start-up time of a cache whose MAIN.NDX lists 10,000 copies. Prints
// the figures and the ratios (goals: at least 5 times faster from the
// cache, start-up under 50 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/cache/disk_cache.h"
#include "load/mime_viewer.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "shell/wiring.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

constexpr int PICTURES = 40;
constexpr int INDEX_ENTRIES = 10000;
NginxServer* server = nullptr;
std::string work_dir;
// The huge starting values let the first measured time replace them through std::min.
double best_ms[2][2] = {{1e9, 1e9}, {1e9, 1e9}};  // [page kind][from cache]
double best_startup_ms = 1e9;

int32_t drop_block(Stream*, const char*, int32_t) { return 1; }
int32_t drop_char(Stream*, int32_t) { return 1; }
int32_t drop_string(Stream*, const char*) { return 1; }
// The Stream comes from new in drop_converter, so whichever of drop_end and drop_abort finishes it
// must free it.
void drop_end(Stream* s) { delete s; }
void drop_abort(Stream* s, int32_t) { delete s; }
const StreamClass drop_class = {"Drop", "", "", nullptr, drop_end, drop_abort, drop_char, drop_string, drop_block};
// Each load gets its own Stream, while the constant class table is shared. The bytes are
// discarded, which keeps parsing and drawing out of the figures.
Stream* drop_converter(BrowserWindow*, Request*, void*, Atom, Atom, Stream*) {
  auto* s = new Stream;
  s->cls = &drop_class;
  return s;
}

// One address through navigate in a fresh window, to its end.
bool load(const std::string& url) {
  BrowserWindow* w = browser_window_new(WINDOW_KIND_DOCUMENT);
  request_add_converter(load_state(w)->get_template,
                        {intern_atom(FORMAT_ANY), intern_atom(FORMAT_PRESENT), drop_converter, nullptr, 2.0f});
  // The loop runs only if navigate returned 0, and the load counts as done once no tasks remain
  // within the limit.
  bool ok = navigate(w, url.c_str()) == 0 && net_run_until_no_tasks(30000);
  // Leftover tasks are cancelled and the loop is run again before the window is freed, so that
  // none is left holding a pointer to it.
  task_cancel_window(w);
  net_run_until_no_tasks(2000);
  browser_window_free(w);
  return ok;
}

// Kind 1 gives 41 addresses, the page and its 40 pictures. They must be listed because the page's
// bytes are dropped and its IMG tags start no loads.
std::vector<std::string> page_addresses(int kind) {
  if (kind == 0) return {server->url("/big.html")};
  std::vector<std::string> all{server->url("/pictures.html")};
  for (int i = 0; i < PICTURES; ++i) all.push_back(server->url("/p" + std::to_string(i) + ".gif"));
  return all;
}

// The cache is shut down before its preferences change and opened again afterwards, so it starts
// with the new ones. The 64 MB limit leaves ample room for the 2 MB page and 240,000 bytes of
// pictures.
void use_cache(bool on) {
  cache_shutdown();
  prefs.enable_disk_cache = on;
  prefs.cache_directory = work_dir + "cache/";
  prefs.cache_size_kb = 64 * 1024;
  prefs.cache_verify_policy = VERIFY_NEVER;
  cache_init();
}

bool set_up() {
  work_dir = test_temp_dir();
  std::string root = work_dir + "www/";
  std::filesystem::create_directories(root);
  std::string line = "<P>" + std::string(96, 'w') + "</P>\n";
  std::ofstream big(root + "big.html", std::ios::binary);
  // Each line is 104 bytes, so 20,165 lines are written and the file ends at 2,097,160 bytes, 8
  // over 2 MB.
  for (size_t n = 0; n < 2 * 1024 * 1024; n += line.size()) big << line;
  // Closed here because the stream lives until set_up returns, by which time the server is already
  // started.
  big.close();
  std::ofstream page(root + "pictures.html", std::ios::binary);
  for (int i = 0; i < PICTURES; ++i) page << "<IMG SRC=\"p" << i << ".gif\">\n";
  page.close();
  std::string picture(6000, '\x55');
  // Replacing six bytes with six keeps the length at 6000. Only the signature is real GIF, which
  // is enough as nothing decodes it.
  picture.replace(0, 6, "GIF89a");
  for (int i = 0; i < PICTURES; ++i) std::ofstream(root + "p" + std::to_string(i) + ".gif", std::ios::binary) << picture;
  net_test_init();
  wire_subsystems();
  mime_table_init();
  load_hooks = wired_load_hooks();
  ini_path = work_dir + "Tarvo.ini";
  server = new NginxServer;
  return server->start(root);
}

void BM_Pages(benchmark::State& state) {
  const int kind = int(state.range(0));
  const bool cached = state.range(1) != 0;
  use_cache(cached);
  std::vector<std::string> addresses = page_addresses(kind);
  // These untimed loads fill the cache, so that the first timed pass already finds its copies.
  if (cached)
    for (const std::string& a : addresses) load(a);
  for (auto _ : state) {
    // One pass covers all the addresses one after another, including making and freeing a window
    // for each.
    auto start = std::chrono::steady_clock::now();
    for (const std::string& a : addresses)
      if (!load(a)) state.SkipWithError("a load did not finish");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The benchmarks are registered with UseManualTime, so each pass must report its own time.
    state.SetIterationTime(seconds);
    best_ms[kind][cached] = std::min(best_ms[kind][cached], seconds * 1000);
  }
  // Without a kept copy the "cached" times would really be fetches from nginx. The last address
  // stands for the rest: big.html, or p39.gif for the pictures.
  if (cached && cache_lookup(addresses.back()) == nullptr) state.SkipWithError("the copies were not kept");
  use_cache(false);
}

void BM_StartupWithFullIndex(benchmark::State& state) {
  std::string dir = work_dir + "full/";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  std::ofstream index(dir + MAIN_INDEX_NAME, std::ios::binary);
  for (int i = 0; i < INDEX_ENTRIES; ++i) {
    char name[16];
    // Names run from gtr0000.TMP to gtr270F.TMP. Sixteen bytes hold even an eight-digit number
    // with its terminator.
    std::snprintf(name, sizeof name, "gtr%04X.TMP", unsigned(i));
    std::ofstream(dir + name, std::ios::binary) << "<P>copy</P>";
    // The 11 is the length of "<P>copy</P>", the content of each copy, so the index agrees with
    // the files on disk.
    index << "F\thttp://127.0.0.1/page" << i << ".html\t11\t800000000\t0\t800000000\ttext/html\t" << dir << name
          << "\t1\t0\n";
  }
  // The index must be flushed to disk before cache_init reads it.
  index.close();
  cache_shutdown();
  prefs.enable_disk_cache = true;
  prefs.cache_directory = dir;
  // A limit of 1 GB is far above the 110,000 bytes listed, so size plays no part in the start-up.
  prefs.cache_size_kb = 1024 * 1024;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    cache_init();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    best_startup_ms = std::min(best_startup_ms, seconds * 1000);
    // 10,000 entries of 11 bytes must total 110,000; a smaller sum would mean that the time covers
    // only part of the index.
    if (cache_total() != uint64_t(INDEX_ENTRIES) * 11) state.SkipWithError("the index was not read whole");
    // Leaves the index as it was, without writing it again.
    prefs.enable_disk_cache = false;
    cache_shutdown();
    // Turned on again so that the next pass's cache_init reads the index afresh.
    prefs.enable_disk_cache = true;
  }
  prefs.enable_disk_cache = false;
}

}  // namespace

// The arguments are the page kind and whether the cache is on, the same order as the indices of
// best_ms.
BENCHMARK(BM_Pages)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(10)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupWithFullIndex)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before the benchmarks run, since they use the server and the work folder made here.
  if (!set_up()) {
    fprintf(stderr, "bench_cache: nginx did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* names[2] = {"2 MB page", "page with 40 pictures"};
  for (int k = 0; k < 2; ++k)
    printf("%s through the load path: fetched from nginx %.2f ms, from the disk cache %.2f ms, %.1f times faster "
           "(goal >= 5)\n",
           names[k], best_ms[k][0], best_ms[k][1], best_ms[k][1] > 0 ? best_ms[k][0] / best_ms[k][1] : 0.0);
  printf("start-up of the cache with %d entries in MAIN.NDX: %.2f ms (goal < 50)\n", INDEX_ENTRIES, best_startup_ms);
  delete server;
  return 0;
}
