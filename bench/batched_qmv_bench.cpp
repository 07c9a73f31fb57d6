// The batched 8-bit group-64 product against mlx's quantized product for 2, 4 and 8 rows, at the 0.6B
// decoder's MLP and attention shapes, bfloat16 inputs: the measurement behind BatchedQMV::pays (run it
// with TAMSEL_MX_ISA=portable, avx2 or unset for each path).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/compute_setup.h"
#include "engine/decoder/batched_qmv.h"

namespace tamsel::engine {
namespace {

void BM_product(benchmark::State& state, bool kernel) {
  const int rows = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1)),
            k = static_cast<int>(state.range(2));
  auto q = mx::nn::QuantizedLinear::from(
      mx::nn::Linear(mx::random::normal({n, k}, mx::float32, mx::random::key(1)), std::nullopt), {64, 8, "affine"});
  BatchedQuantizedLinear layer(q->weight(), std::nullopt, q->scales(), *q->biases(), 64, 8, "affine");
  const mx::array x = mx::astype(mx::random::normal({rows, k}, mx::float32, mx::random::key(2)), mx::bfloat16);
  // The kernel is called directly: the layer takes it only where it pays (BatchedQMV::pays).
  BatchedQMV::enabled = false;
  for (auto _ : state)
    benchmark::DoNotOptimize(kernel ? BatchedQMV::apply(x, q->weight(), q->scales(), *q->biases()) : layer(x));
  // Weight bytes read per product: the codes plus scales and biases.
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(q->weight().nbytes() + q->scales().nbytes() + q->biases()->nbytes()),
      benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  using namespace tamsel;
  tamsel::bench::printComputeSetup();
  for (int rows : {2, 4, 8})
    for (auto [n, k] : {std::pair{3072, 1024}, std::pair{1024, 3072}, std::pair{2048, 1024}}) {
      benchmark::RegisterBenchmark("kernel", engine::BM_product, true)->Args({rows, n, k})->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("mlx_qmm", engine::BM_product, false)->Args({rows, n, k})->Unit(benchmark::kMicrosecond);
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
