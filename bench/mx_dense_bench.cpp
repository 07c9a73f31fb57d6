// The audio encoder's dense products as a streaming pulse runs them: a few rows (4 to 32) against
// bfloat16 weights at the layers' shapes (896 → 896, 896 → 3584, 3584 → 896, the front end's projection
// 7680 → 896) and float32 weights at the conv front end's column shapes (the im2col rows of conv2 and
// conv3, 4320 → 480). "warm" multiplies one weight over and over (it stays in the caches); "cold" takes
// in turn copies that together exceed the last-level cache, so every product reads its weights from
// memory, as a pulse through 18 layers does (and one weight small enough for the L2 cache gives, warm,
// the kernel's own rate on one thread). The summary gives each product's GFLOP/s per thread and
// its share of the core's FMA peak (bench/core_rates.h: vfmadd231ps ymm from independent register
// chains), with the kernel path, threads and host load; with --benchmark_repetitions, of the fastest run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/compute_setup.h"
#include "bench/core_rates.h"
#include "bench/fastest_runs.h"
#include "mx/mx.h"

namespace mx = tamsel::mx;

namespace {

struct DenseCase {
  int rows, k, n;
  bool bf16;
};

const DenseCase kCases[] = {
    {4, 896, 896, true},    {13, 896, 896, true},   {21, 896, 896, true},   {32, 896, 896, true},
    {13, 896, 3584, true},  {21, 896, 3584, true},  {32, 896, 3584, true},  {13, 3584, 896, true},
    {21, 3584, 896, true},  {32, 3584, 896, true},  {13, 7680, 896, true},  {32, 4320, 480, false},
    {16, 4320, 480, false},
    // A weight of 688 KB, which one core's L2 cache holds: warm, the kernel's own rate.
    {21, 896, 384, true},
};

std::string label(const DenseCase& c) {
  return std::to_string(c.rows) + "x" + std::to_string(c.k) + "x" + std::to_string(c.n) + (c.bf16 ? "/bf16" : "/f32");
}

double flop(const DenseCase& c) { return 2.0 * c.rows * c.k * c.n; }

void BM_dense(benchmark::State& state, DenseCase c, bool cold) {
  const mx::Dtype t = c.bf16 ? mx::bfloat16 : mx::float32;
  const mx::array w = mx::astype(mx::random::normal({c.n, c.k}, mx::float32, mx::random::key(2)), t);
  const size_t copies = cold ? std::max<size_t>(2, (size_t(256) << 20) / w.nbytes()) : 1;
  std::vector<mx::array> weights;
  for (size_t i = 0; i < copies; ++i) weights.push_back(mx::transpose(i == 0 ? w : mx::copy(w)));
  const mx::array x = mx::random::normal({c.rows, c.k}, mx::float32, mx::random::key(1));
  size_t at = 0;
  for (auto _ : state) {
    mx::array y = mx::matmul(x, weights[at++ % copies]);
    benchmark::DoNotOptimize(y.raw_data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(flop(c), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

}  // namespace

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  for (const DenseCase& c : kCases)
    for (const bool cold : {false, true})
      benchmark::RegisterBenchmark(((cold ? "cold/" : "warm/") + label(c)).c_str(), BM_dense, c, cold)
          ->Unit(benchmark::kMicrosecond);
  const tamsel::bench::FastestRuns runs = tamsel::bench::runFastest(&argc, argv);
  const std::map<std::string, double>& us = runs.time;  // µs
  const std::string& host = runs.host;
  const tamsel::bench::CoreRates core = tamsel::bench::measure_core_rates();
  const double peak = core.fmadd * 16;  // GFLOP/s of one core, 256-bit multiply-adds
  const int threads = mx::thread_count();
  std::printf("\nFMA peak %.1f GFLOP/s a core (vfmadd231ps ymm %.2f a ns, %.2f a cycle at %.2f GHz)\n", peak,
              core.fmadd, core.ghz > 0 ? core.fmadd / core.ghz : 0.0, core.ghz);
  std::printf("%-22s %10s %10s %12s %12s %8s %8s\n", "product m×k×n", "warm µs", "cold µs", "warm GF/core",
              "cold GF/core", "warm", "cold");
  for (const DenseCase& c : kCases) {
    const auto warm = us.find("warm/" + label(c)), cold = us.find("cold/" + label(c));
    if (warm == us.end() && cold == us.end()) continue;
    const auto rate = [&](const auto& it) { return it == us.end() ? 0.0 : flop(c) / (it->second * 1e3) / threads; };
    const auto share = [&](const auto& it) {
      return it == us.end() || peak <= 0 ? std::string("-") : std::to_string(int(100 * rate(it) / peak + 0.5)) + " %";
    };
    std::printf("%-22s %10.1f %10.1f %12.1f %12.1f %8s %8s\n", label(c).c_str(),
                warm == us.end() ? 0.0 : warm->second, cold == us.end() ? 0.0 : cold->second, rate(warm),
                rate(cold), share(warm).c_str(), share(cold).c_str());
  }
  std::printf("mx on the %s kernels, %d threads, %s; %s\n", mx::system_info().kernel_path.c_str(), threads,
              mx::system_info().blas_kernel().c_str(), host.c_str());
  return 0;
}
