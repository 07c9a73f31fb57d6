// The packed Vortel int4 product (automatic path: the ALU matrix-vector kernel up to 6 rows, QMM for 7
// and 8; and the table-lookup kernel) against mx's 8-bit group-64 affine quantized_matmul, 1 to 8
// bfloat16 rows, at the 0.6B decoder's projection shapes. Per run: µs per product and GB/s of weight
// bytes read (codes and statistics, or codes, scales and biases). At the end: a table per row count and
// an estimate of the projections' share of one decoder forward (one layer's seven projections × 28).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/compute_setup.h"
#include "engine/vortel/vortel_kernels.h"
#include "mx/mx.h"

namespace tamsel::engine {
namespace {

struct Shape {
  const char* name;
  int k, o;
};
// One layer of the 0.6B decoder: hidden 1024, 16 query heads and 8 key/value heads of 128, MLP 3072.
const Shape kLayer[] = {{"q_proj", 1024, 2048}, {"k_proj", 1024, 1024}, {"v_proj", 1024, 1024}, {"o_proj", 2048, 1024},
                        {"gate_proj", 1024, 3072}, {"up_proj", 1024, 3072}, {"down_proj", 3072, 1024}};
constexpr int kLayers = 28;

std::map<std::string, double> g_us;  // per-iteration time by benchmark name

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) g_us[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string label(const char* kind, int rows, const Shape& s) {
  return std::string(kind) + "/" + std::to_string(rows) + "x" + std::to_string(s.k) + "x" + std::to_string(s.o);
}

mx::array activations(int rows, int k) {
  return mx::astype(mx::random::normal({rows, k}, mx::float32, mx::random::key(2)), mx::bfloat16);
}

void bytesRate(benchmark::State& state, size_t bytes) {
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

void BM_vortel(benchmark::State& state, int rows, Shape s, VortelKernels::Path path) {
  const mx::Shape stats{s.o, s.k / 128, 1};
  const mx::array codes = mx::astype(mx::random::randint(0, 256, {s.o, s.k / 2}, mx::int32, mx::random::key(1)), mx::uint8);
  const mx::array scale = mx::random::normal(stats, mx::float32, 0.0f, 0.02f, mx::random::key(3));
  const mx::array meanQ = mx::full(stats, 7.5f), meanX = mx::zeros(stats);
  const mx::array x = activations(rows, s.k);
  for (auto _ : state) benchmark::DoNotOptimize(VortelKernels::project(x, codes, scale, meanQ, meanX, false, path));
  state.SetLabel(VortelKernels::pathName(VortelKernels::lastLaunch().path));
  bytesRate(state, codes.nbytes() + 3 * scale.nbytes());
}

void BM_affine8(benchmark::State& state, int rows, Shape s) {
  const auto q = mx::quantize(mx::random::normal({s.o, s.k}, mx::float32, mx::random::key(1)), 64, 8, "affine");
  const mx::array x = activations(rows, s.k);
  for (auto _ : state) benchmark::DoNotOptimize(mx::quantized_matmul(x, q[0], q[1], q[2], true, 64, 8, "affine"));
  bytesRate(state, q[0].nbytes() + q[1].nbytes() + q[2].nbytes());
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  using namespace tamsel::engine;
  namespace mx = tamsel::mx;
  tamsel::bench::printComputeSetup();
  for (int rows = 1; rows <= 8; ++rows)
    for (const Shape& s : kLayer) {
      benchmark::RegisterBenchmark(label("vortel", rows, s).c_str(), BM_vortel, rows, s, VortelKernels::Path::automatic)
          ->Unit(benchmark::kMicrosecond)->UseRealTime();
      benchmark::RegisterBenchmark(label("vortel_lut", rows, s).c_str(), BM_vortel, rows, s, VortelKernels::Path::gemvLUT)
          ->Unit(benchmark::kMicrosecond)->UseRealTime();
      benchmark::RegisterBenchmark(label("affine8", rows, s).c_str(), BM_affine8, rows, s)->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nProjections of one decoder forward (%d layers × q, k, v, o, gate, up, down), ms:\n", kLayers);
  std::printf("%5s %14s %14s %14s %12s\n", "rows", "vortel auto", "vortel LUT", "affine 8-bit", "auto/affine");
  for (int rows = 1; rows <= 8; ++rows) {
    double sums[3] = {0, 0, 0};
    bool complete = true;
    for (const Shape& s : kLayer) {
      int i = 0;
      for (const char* kind : {"vortel", "vortel_lut", "affine8"}) {
        const auto found = g_us.find(label(kind, rows, s));
        if (found == g_us.end()) complete = false;
        else sums[i] += found->second;
        ++i;
      }
    }
    if (!complete) continue;
    std::printf("%5d %14.2f %14.2f %14.2f %11.2fx\n", rows, sums[0] * kLayers / 1e3, sums[1] * kLayers / 1e3,
                sums[2] * kLayers / 1e3, sums[0] / sums[2]);
  }
  return 0;
}
