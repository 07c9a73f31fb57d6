// The main of the benchmarks without one of their own: the compute setup, then the runs.
#include <benchmark/benchmark.h>

#include "bench/compute_setup.h"

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
