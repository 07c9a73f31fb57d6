#pragma once
// Runs the registered benchmarks and keeps each one's fastest per-iteration time by its registered
// name (with --benchmark_repetitions the host's noise only ever slows a run), with how busy the host
// was meanwhile, for the benchmarks that print a summary table of their own at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/host_load.h"

namespace tamsel::bench {

struct FastestRuns {
  std::map<std::string, double> time;  // real time an iteration, in each benchmark's own unit
  std::string host;                    // HostLoad's summary over the runs
};

inline FastestRuns runFastest(int* argc, char** argv) {
  class Collector : public benchmark::ConsoleReporter {
   public:
    explicit Collector(std::map<std::string, double>& time) : time_(time) {}
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs)
        if (r.run_type == Run::RT_Iteration) {
          const auto [at, fresh] = time_.try_emplace(r.run_name.function_name, r.GetAdjustedRealTime());
          if (!fresh) at->second = std::min(at->second, r.GetAdjustedRealTime());
        }
      ConsoleReporter::ReportRuns(runs);
    }

   private:
    std::map<std::string, double>& time_;
  };
  benchmark::Initialize(argc, argv);
  FastestRuns out;
  Collector reporter(out.time);
  const HostLoad load;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  out.host = load.summary();
  return out;
}

}  // namespace tamsel::bench
