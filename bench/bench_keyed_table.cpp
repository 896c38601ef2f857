// Lookups and inserts in the program's keyed table, with std::unordered_map
// on the same keys as the peer.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/keyed_table.h"

namespace {

// Measures the time to find keys that are present and the time to build a table from nothing, for
// two table types at two sizes. make_keys() gives both sides the same strings in the same order.
// The find benchmarks fill their table before the timed loop, while the insert benchmarks create,
// fill and destroy one in each iteration. RatioReporter collects the times by benchmark name
// during the run and pairs them up at the end.
std::vector<std::string> make_keys(int n) {
  std::vector<std::string> keys;
  keys.reserve(size_t(n));
  for (int i = 0; i < n; ++i) keys.push_back("http://host" + std::to_string(i % 17) + ".test/images/pic" + std::to_string(i) + ".gif");
  return keys;
}

void BM_KeyedTableFind(benchmark::State& state) {
  auto keys = make_keys(int(state.range(0)));
  KeyedTable t;
  keyed_table_init(&t);
  for (size_t i = 0; i < keys.size(); ++i) keyed_table_insert(&t, keys[i].c_str(), nullptr, i);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyed_table_find(&t, keys[i].c_str()));
    // Steps through the keys in insertion order and wraps from the last to the first, without a
    // division in the timed loop. It relies on there being at least one key.
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  keyed_table_destroy(&t);
}

void BM_UnorderedMapFind(benchmark::State& state) {
  auto keys = make_keys(int(state.range(0)));
  std::unordered_map<std::string, size_t> m;
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], i);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_KeyedTableInsert(benchmark::State& state) {
  auto keys = make_keys(int(state.range(0)));
  for (auto _ : state) {
    KeyedTable t;
    keyed_table_init(&t);
    for (size_t i = 0; i < keys.size(); ++i) keyed_table_insert(&t, keys[i].c_str(), nullptr, i);
    // The table is destroyed inside the loop, so teardown is timed as well. The peer's map is
    // likewise destroyed at the end of its loop body.
    keyed_table_destroy(&t);
  }
  // Counts keys, not tables: 10 iterations with 5000 keys report 50,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  auto keys = make_keys(int(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, size_t> m;
    for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], i);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Tables in the program hold a few hundred to a few thousand items.
BENCHMARK(BM_KeyedTableFind)->Arg(500)->Arg(5000);
BENCHMARK(BM_UnorderedMapFind)->Arg(500)->Arg(5000);
BENCHMARK(BM_KeyedTableInsert)->Arg(500)->Arg(5000);
BENCHMARK(BM_UnorderedMapInsert)->Arg(500)->Arg(5000);

// Prints the ratio of each keyed-table figure to its peer after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores times under the full name, including the argument, such as "BM_KeyedTableFind/500". A
  // later run with the same name replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* op : {"Find", "Insert"})
      for (const char* n : {"500", "5000"}) {
        std::string ours = std::string("BM_KeyedTable") + op + "/" + n;
        std::string peer = std::string("BM_UnorderedMap") + op + "/" + n;
        // A filter on the command line can leave out either side, and then no ratio is printed for
        // that pair. Above 1 the keyed table is faster: a peer time of 30 against 20 gives 1.50.
        if (times.count(ours) && times.count(peer) && times[ours] > 0)
          printf("ratio %s/%s (peer time / our time): %.2f\n", op, n, times[peer] / times[ours]);
      }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
