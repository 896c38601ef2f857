// What the history and hotlist cost: reading big files as start-up does
// (against empty ones) and a visit added to a 100,000-entry history.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "bookmarks/history.h"
#include "bookmarks/hotlist.h"
#include "load/mime_viewer.h"
#include "support/net_env.h"
#include "support/platform_env.h"

namespace {

// File names are appended straight to this path, so it must end with a separator, and main sets it
// before anything is written or read.
std::string dir;

// The headings are written even with counts of zero, so the "-empty" pair still gives both loaders
// a real file to open and read. Both streams close on return, which puts everything on disk before
// a load starts.
void write_files(int history_entries, int hotlist_entries, const std::string& tag) {
  std::ofstream h(dir + "globhist" + tag + ".htm");
  h << "<title>Global History</title>\n\n<h1>Global History Page</h1>\n";
  for (int i = 0; i < history_entries; ++i)
    h << "<a href=\"http://www.example.test/section/page" << i << ".html\" name=\"" << 1700000000 + i
      << "\">A page title number " << i << "</a><p>\n";
  std::ofstream l(dir + "hotlist" + tag + ".htm");
  l << "<title>Hotlist</title>\n\n<h1>Hotlist Page</h1>\n";
  for (int i = 0; i < hotlist_entries; ++i)
    l << "<a href=\"http://www.example.test/saved/" << i << ".html\">Saved link " << i << "</a><br>\n";
}

// Both lists are emptied before the clock starts, so each reading begins from nothing and the
// freeing is not timed. The loads finish in the event loop, which runs until both loading flags
// have dropped or the limit is reached.
double read_both(const std::string& tag) {
  history_free();
  hotlist_free();
  auto start = std::chrono::steady_clock::now();
  history_load(dir + "globhist" + tag + ".htm");
  hotlist_load(dir + "hotlist" + tag + ".htm");
  net_run_until([] { return !history_loading && !hotlist_loading; }, 60000);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_StartUpReadsTheFiles(benchmark::State& state) {
  double empty = 0, full = 0;
  for (auto _ : state) {
    empty = read_both("-empty");
    full = read_both("-full");
  }
  state.counters["empty_ms"] = empty;
  state.counters["full_ms"] = full;
  // Subtracting the empty run removes the fixed cost of opening and scheduling, leaving what the
  // entries themselves add.
  state.counters["added_ms"] = full - empty;
  std::printf("start-up reading 10,000 history and 2,000 hotlist entries adds %.1f ms (goal under 100 ms)\n",
              full - empty);
}
BENCHMARK(BM_StartUpReadsTheFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_HistoryAddTo100000(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count, so
  // the history is refilled from empty each time.
  history_free();
  for (int i = 0; i < 100000; ++i)
    history_add("http://www.example.test/old/" + std::to_string(i), "old", 1700000000 + i);
  int n = 0;
  // The growing number makes each address new, so this times adding an entry and not a repeat
  // visit. The time given is later than that of the old entries, which end at 1700099999.
  for (auto _ : state) history_add("http://www.example.test/new/" + std::to_string(n++), "new", 1800000000);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryAddTo100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  net_test_init();
  mime_table_init();
  net_run_until_no_tasks(20000);
  dir = test_temp_dir();
  write_files(0, 0, "-empty");
  write_files(10000, 2000, "-full");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
