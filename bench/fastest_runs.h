#pragma once
// Runs the registered benchmarks and keeps each one's fastest per-iteration time by its registered
// name (with --benchmark_repetitions the host's noise only ever slows a run), with how busy the host
// was meanwhile, for the benchmarks that print a summary table of their own at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/host_load.h"

namespace tamsel::bench {

struct FastestRuns {
  std::map<std::string, double> time;  // real time an iteration, in each benchmark's own unit
  std::string host;                    // HostLoad's summary over the runs
};

// Takes --benchmark_report_aggregates_only and --benchmark_display_aggregates_only out of argv, and
// whether either asked for aggregates only: the library would then hold every repetition back from the
// reporter, so the fastest of them (the summary's figure) would never be seen. The reporter below prints
// only the aggregates itself instead.
inline bool takeAggregatesOnly(int* argc, char** argv) {
  bool only = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    bool matched = false;
    for (std::string_view flag : {"--benchmark_report_aggregates_only", "--benchmark_display_aggregates_only"}) {
      if (!arg.starts_with(flag)) continue;
      const std::string_view rest = arg.substr(flag.size());
      if (!rest.empty() && rest[0] != '=') continue;
      const std::string_view value = rest.empty() ? "" : rest.substr(1);
      // The library's reading of a flag's value: empty or anything but 0, f…, n… is true.
      only = value.empty() || std::strchr("0fFnN", value[0]) == nullptr;
      matched = true;
    }
    if (!matched) argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
  return only;
}

inline FastestRuns runFastest(int* argc, char** argv) {
  class Collector : public benchmark::ConsoleReporter {
   public:
    Collector(std::map<std::string, double>& time, bool aggregates_only) : time_(time), aggregates_only_(aggregates_only) {}
    void ReportRuns(const std::vector<Run>& runs) override {
      std::vector<Run> shown;
      for (const Run& r : runs) {
        if (r.run_type == Run::RT_Iteration) {
          const auto [at, fresh] = time_.try_emplace(r.run_name.function_name, r.GetAdjustedRealTime());
          if (!fresh) at->second = std::min(at->second, r.GetAdjustedRealTime());
        }
        // A single repetition has no aggregates: it shows itself, as the library shows it.
        if (!aggregates_only_ || r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
      }
      if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

   private:
    std::map<std::string, double>& time_;
    bool aggregates_only_;
  };
  const bool aggregates_only = takeAggregatesOnly(argc, argv);
  benchmark::Initialize(argc, argv);
  FastestRuns out;
  Collector reporter(out.time, aggregates_only);
  const HostLoad load;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  out.host = load.summary();
  return out;
}

}  // namespace tamsel::bench
