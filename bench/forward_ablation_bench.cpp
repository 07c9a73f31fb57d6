// One streaming decoder forward over a synthetic ring cache (the standard layout, bfloat16, 30 text
// slots kept) at the 0.6B and 1.7B shapes, random weights quantized to 8 bits in groups of 64, for 1, 4
// and 19 new rows: ms per forward with the full stage-by-stage pass ("full"), with each stage skipped or
// swapped, and with the production forward plain and with its fused options forced. The difference to
// "full" is the stage's cost. Each shape's model is built when its first benchmark runs (the 1.7B one
// takes about 6 GB while it is made), so `--benchmark_filter=0.6B` never builds the larger one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/compute_setup.h"
#include "tools/engine_check/checks/forward_bench.h"
#include "engine/decoder/ring_attention.h"

namespace tamsel::engine {
namespace {

struct Shape {
  const char* name;
  const Qwen3DecoderConfig* config;
};
const Shape kShapes[] = {{"0.6B", &Qwen3DecoderConfig::qwen3ASR_0_6B}, {"1.7B", &Qwen3DecoderConfig::qwen3ASR_1_7B}};
constexpr int kRows[] = {1, 4, 19};

// One model at a time: the last shape asked for.
std::shared_ptr<Qwen3Decoder> decoderFor(const Qwen3DecoderConfig& config) {
  static std::shared_ptr<Qwen3Decoder> current;
  if (current && current->config == config) return current;
  current = nullptr;
  auto d = std::make_shared<Qwen3Decoder>(config);
  mx::nn::ParameterList params;
  for (const auto& [path, value] : d->flattened_parameters()) params.push_back({path, mx::astype(value, mx::bfloat16)});
  d->update(params);
  mx::nn::quantize(*d, mx::nn::QuantizationSpec{64, 8, "affine"});
  mx::eval(d->parameters());
  current = d;
  return current;
}

void BM_forward(benchmark::State& state, const Qwen3DecoderConfig* config, ForwardAblation ablate) {
  Qwen3Decoder& d = *decoderFor(*config);
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    // benchForward builds its cache each call; one timed pass after one warm-up is the manual time.
    state.SetIterationTime(benchForward(d, RingLayout::standard, mx::bfloat16, rows, 30, ablate, 1, 1));
  }
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  using namespace tamsel::engine;
  tamsel::bench::printComputeSetup("; ring NSG " + std::to_string(RingAttention::simdgroups()));
  std::vector<std::pair<std::string, ForwardAblation>> variants{{"full", ForwardAblation{}}};
  for (const auto& [name, member] : ForwardAblation::names)
    if (member != ForwardAblation::verify) variants.emplace_back(std::string(name), member);
  for (const Shape& shape : kShapes)
    for (const auto& [name, ablate] : variants)
      for (int rows : kRows) {
        // The ring kernel serves a few rows only.
        if (ablate == ForwardAblation::fused && rows > 11) continue;
        const std::string label = std::string(shape.name) + "/" + name;
        const ForwardAblation switches = ablate;
        benchmark::RegisterBenchmark(label.c_str(), BM_forward, shape.config, switches)
            ->Arg(rows)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
