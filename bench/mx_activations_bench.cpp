// mx's activations on the audio encoder's MLP hidden rows (a streaming pulse's 26 rows, the whole-clip
// pass's 780, × 3584 units), in bfloat16 as the encoder runs them and in float32: the exact GELU
// (erf inside), erf alone and the logistic function. Elements per second per run.
#include <benchmark/benchmark.h>

#include "mx/mx.h"

namespace mx = tamsel::mx;

namespace {

template <typename Op>
void activation(benchmark::State& state, Op op, int rows, mx::Dtype type) {
  const mx::array x = mx::astype(mx::random::normal({rows, 3584}, mx::float32, mx::random::key(1)) * 2.0f, type);
  mx::eval(x);
  for (auto _ : state) {
    mx::array y = op(x);
    mx::eval(y);
    benchmark::DoNotOptimize(y.raw_data());
  }
  state.counters["elements/s"] =
      benchmark::Counter(double(rows) * 3584, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

const auto gelu = [](const mx::array& x) { return mx::nn::gelu(x); };
const auto erf = [](const mx::array& x) { return mx::erf(x); };
const auto sigmoid = [](const mx::array& x) { return mx::sigmoid(x); };

#define TAMSEL_ACTIVATION(name, op)                                                                        \
  BENCHMARK_CAPTURE(activation, name##_26_bf16, op, 26, mx::bfloat16)->Unit(benchmark::kMicrosecond);    \
  BENCHMARK_CAPTURE(activation, name##_780_bf16, op, 780, mx::bfloat16)->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(activation, name##_26_f32, op, 26, mx::float32)->Unit(benchmark::kMicrosecond);
TAMSEL_ACTIVATION(gelu, gelu)
TAMSEL_ACTIVATION(erf, erf)
TAMSEL_ACTIVATION(sigmoid, sigmoid)

}  // namespace
