/*
 * Keeps the best throughput of each benchmark function while still printing the usual console
 * report, so that a program can compare the figures after its runs.
 */
#include "support/throughput.h"

#include <algorithm>

void ThroughputReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Skips aggregates such as means, and runs without a time to divide by.
    if (run.run_type != Run::RT_Iteration || run.real_accumulated_time <= 0) continue;
    const std::string& name = run.run_name.function_name;
    double bytes = double(run.iterations) * bytes_per_iteration_(name);
    double& best = megabytes_per_second_[name];
    best = std::max(best, bytes / run.real_accumulated_time / 1e6);
  }
  ConsoleReporter::ReportRuns(runs);
}

double ThroughputReporter::best(const std::string& function_name) const {
  auto it = megabytes_per_second_.find(function_name);
  return it == megabytes_per_second_.end() ? 0.0 : it->second;
}

void initialize_interleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name, so a later flag from the user can still override it.
  args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}
