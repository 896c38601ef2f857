#pragma once
// The decoder benchmarks' shared frame: their repetitions interleaved, so a
// change in machine load does not land on one benchmark only, and the best
// throughput of each benchmark function over its repetitions.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  // How many bytes one iteration of the named benchmark function handles.
  explicit ThroughputReporter(std::function<double(const std::string& function_name)> bytes_per_iteration)
      : bytes_per_iteration_(std::move(bytes_per_iteration)) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  // Best MB/s of the function so far, 0 when it did not run.
  double best(const std::string& function_name) const;

 private:
  std::function<double(const std::string&)> bytes_per_iteration_;
  std::map<std::string, double> megabytes_per_second_;
};

// benchmark::Initialize with the repetitions interleaved.
void initialize_interleaved(int argc, char** argv);
