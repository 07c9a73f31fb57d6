// One streaming decoder forward over a full standard ring cache (167 live slots, bfloat16) at the 0.6B
// preset's shapes, with random weights quantized to 8 bits in groups of 64 as dictation runs them, for 1,
// 4, 19 and 64 new rows: ms per forward and GB/s of layer weights read, beside the machine's own read
// bandwidth from a read loop on the same threads. "plain" is the decoder as the
// model loaders leave it; "fast" fuses the projections, compiles the MLPs with the batched 8-bit product
// and turns on the ring-attention and residual-norm kernels. The output head of one row is timed apart.
// PyTorch eager bfloat16 on the same shapes runs afterwards (decoder_forward_torch.py) unless the first
// argument after the benchmark flags is --no-torch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/compute_setup.h"
#include "bench/read_bandwidth.h"
#include "engine/decoder/batched_qmv.h"
#include "engine/decoder/qwen3_decoder.h"
#include "platform/testing/build_paths.h"

namespace tamsel::engine {
namespace {

const Qwen3DecoderConfig& kConfig = Qwen3DecoderConfig::qwen3ASR_0_6B;
constexpr mx::Dtype kType = mx::bfloat16;
constexpr int kRows[] = {1, 4, 19, 64};

struct Model {
  std::shared_ptr<Qwen3Decoder> decoder = std::make_shared<Qwen3Decoder>(kConfig);
  std::shared_ptr<RingKVCache> cache = std::make_shared<RingKVCache>(RingLayout::standard, kConfig.nLayers,
                                                                     kConfig.nKVHeads, kConfig.headDim, 1, kType);
  double layerBytes = 0;  // quantized codes, scales and biases of every layer, read once per forward

  Model() {
    // The constructor's random initialisation serves as the weights, in bfloat16 before quantizing.
    mx::nn::ParameterList params;
    for (const auto& [path, value] : decoder->flattened_parameters()) params.push_back({path, mx::astype(value, kType)});
    decoder->update(params);
    mx::nn::quantize(*decoder, mx::nn::QuantizationSpec{64, 8, "affine"});
    for (const auto& [path, value] : decoder->flattened_parameters())
      if (path.starts_with("layers.")) layerBytes += static_cast<double>(value.nbytes());
    // A wrapped audio ring and a full text window: every slot live, filled with random rows.
    for (int i = 0; i < 130; ++i) cache->allocateAudioSlot(i);
    cache->textFirstLive = 7;
    cache->textCount = RingLayout::standard.textSlots;
    cache->rebuildLogMap();
    const int32_t total = static_cast<int32_t>(cache->trashSlot()) + 1;
    const mx::Shape shape{1, static_cast<int32_t>(kConfig.nKVHeads), total, static_cast<int32_t>(kConfig.headDim)};
    for (size_t l = 0; l < cache->layers.size(); ++l)
      cache->layers[l] = {mx::astype(mx::random::normal(shape, mx::float32, mx::random::key(1000 + l)), kType),
                          mx::astype(mx::random::normal(shape, mx::float32, mx::random::key(2000 + l)), kType)};
  }
};

Model& model() {
  static Model m;
  return m;
}

std::map<std::pair<std::string, int>, double> fastestMs;

// The plain forwards must run before the fast ones: fusing and compiling cannot be undone (Google
// Benchmark keeps the registration order, filtered or not).
void BM_forward(benchmark::State& state, bool fast) {
  Model& m = model();
  Qwen3Decoder& d = *m.decoder;
  if (fast) {
    if (!d.projectionsFused()) d.fuseProjections();
    if (!d.compiledMLPEnabled()) d.enableCompiledMLP();
  } else if (d.projectionsFused() && kConfig.nLayers > 0) {
    state.SkipWithError("the decoder was already fused by a fast run");
    return;
  }
  BatchedQMV::enabled = fast;
  d.fusedRingAttention = d.fusedResidualNorm = fast;
  const int rows = static_cast<int>(state.range(0));
  std::vector<int32_t> live = m.cache->liveSlotIndices().to_vector<int32_t>();
  const std::vector<int64_t> slots(live.end() - rows, live.end());
  const mx::array x = mx::astype(
      mx::random::normal({1, rows, static_cast<int32_t>(kConfig.hiddenSize)}, mx::float32, 0.0f, 1.0f,
                         mx::random::key(7)),
      kType);
  double fastest = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    mx::array out = d.forwardUnrecorded(x, slots, *m.cache);
    mx::eval(out);
    benchmark::DoNotOptimize(out);
    fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  fastestMs[{fast ? "fast" : "plain", rows}] = fastest;
  state.counters["GB/s"] =
      benchmark::Counter(m.layerBytes, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// Logits of the last row: the quantized embedding used as the output projection.
void BM_lmHead(benchmark::State& state) {
  Model& m = model();
  const mx::array h = mx::astype(
      mx::random::normal({1, 1, static_cast<int32_t>(kConfig.hiddenSize)}, mx::float32, mx::random::key(8)), kType);
  for (auto _ : state) benchmark::DoNotOptimize(m.decoder->lmHead(h));
  double bytes = 0;
  for (const auto& [path, value] : m.decoder->flattened_parameters())
    if (path.starts_with("embed_tokens.")) bytes += static_cast<double>(value.nbytes());
  state.counters["GB/s"] =
      benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  using namespace tamsel;
  tamsel::bench::printComputeSetup("; ring max rows " + std::to_string(engine::RingAttention::maxRows()));
  for (bool fast : {false, true})
    for (int rows : engine::kRows)
      benchmark::RegisterBenchmark(fast ? "forward/fast" : "forward/plain", engine::BM_forward, fast)
          ->Arg(rows)
          ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("lm_head/1_row", engine::BM_lmHead)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  const bool torchSide = !(argc > 1 && std::string(argv[1]) == "--no-torch");
  engine::model();  // build the weights before timing
  std::printf("layer weights read per forward: %.1f MB (8-bit, group 64)\n", engine::model().layerBytes / 1e6);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double readGBs = bench::readBandwidth();
  std::printf("this machine reads %.1f GB/s on %d threads (a read loop over 512 MiB)\n", readGBs, mx::thread_count());
  for (const auto& [key, ms] : engine::fastestMs) {
    const double gbs = engine::model().layerBytes / (ms * 1e6);
    std::printf("mx %-5s %2d rows: %8.2f ms per forward (fastest), %6.1f GB/s of weights, %3.0f %% of the read loop\n",
                key.first.c_str(), key.second, ms, gbs, 100 * gbs / readGBs);
  }
  std::fflush(stdout);
  if (!torchSide) return 0;
  if (std::system(TAMSEL_PYTHON " -c 'import torch' 2>/dev/null") == 0) {
    std::string command =
        TAMSEL_PYTHON " '" + tamsel::platform::testing::sourcePath("bench/decoder_forward_torch.py") + "' " + std::to_string(mx::thread_count());
    for (int rows : engine::kRows) command += " " + std::to_string(rows);
    if (std::system(command.c_str()) != 0) std::printf("the PyTorch side failed\n");
  } else {
    std::printf("no python3-torch: PyTorch eager figures skipped\n");
  }
  return 0;
}
