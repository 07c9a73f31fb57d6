// Commit mode's pulse at the 0.6B decoder's shapes (random weights quantized to 8 bits in groups of 64,
// the commit sessions' float16 ring of 4 prefix, 104 audio, 6 bridge, 3 task-prefix and 45 text slots):
// the fused prefill of 3 new audio rows, the 9 scaffold tokens and 20 live tokens in one forward against
// the same rows in three forwards (audio, scaffold, text), and one whole commit pulse on a fresh loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/streaming/pulse_loop.h"

namespace tamsel::engine {
namespace {

const Qwen3DecoderConfig& kConfig = Qwen3DecoderConfig::qwen3ASR_0_6B;
const RingLayout kLayout(4, 104, 6, 3, 45);
const std::vector<int32_t> kBridge = {151644, 8948, 198, 151645, 198, 151644}, kTask = {872, 198, 151669};

std::shared_ptr<Qwen3Decoder> decoder() {
  static const auto d = [] {
    auto made = std::make_shared<Qwen3Decoder>(kConfig);
    mx::nn::ParameterList params;
    for (const auto& [path, value] : made->flattened_parameters()) params.push_back({path, mx::astype(value, mx::bfloat16)});
    made->update(params);
    mx::nn::quantize(*made, mx::nn::QuantizationSpec{64, 8, "affine"});
    made->fuseProjections();
    made->enableCompiledMLP();
    return made;
  }();
  return d;
}

mx::array rows(int n, uint64_t seed) {
  return mx::astype(mx::random::normal({1, n, int32_t(kConfig.hiddenSize)}, mx::float32, mx::random::key(seed)),
                    mx::bfloat16);
}

// A loop with its scaffold, 26 audio rows and 20 committed tokens (a final pulse of up to 20).
struct Lane {
  std::shared_ptr<RingKVCache> cache =
      std::make_shared<RingKVCache>(kLayout, kConfig.nLayers, kConfig.nKVHeads, kConfig.headDim, 1, mx::float16);
  PulseLoop loop;
  Lane() {
    Qwen3Decoder& d = *decoder();
    loop.eosTokenID = -1;  // random weights: never end the burst
    loop.initializeScaffold(rows(4, 1), kBridge, kTask, d, *cache);
    loop.commitMaxBurst = 20;
    loop.commitPulse(rows(26, 2), 0, true, d, *cache);
    loop.commitMaxBurst = 12;
  }
};

void BM_fusedPrefill(benchmark::State& state) {
  Lane lane;
  Qwen3Decoder& d = *decoder();
  for (auto _ : state) {
    const auto prefilled = lane.loop.fusedPrefill(rows(3, 3), 3, d, *lane.cache);  // the same 3 rows again
    prefilled.seedHidden.eval();
  }
}

void BM_separatePrefill(benchmark::State& state) {
  Lane lane;
  Qwen3Decoder& d = *decoder();
  const auto& text = lane.loop.committedTokens();
  std::vector<int64_t> audioSlots, scaffoldSlots, textSlots;
  for (int64_t k = 23; k < 26; ++k) audioSlots.push_back(kLayout.audioBase() + k);
  for (int64_t i = 0; i < 9; ++i) scaffoldSlots.push_back(kLayout.bridgeBase() + i);
  for (int64_t i = 0; i < int64_t(text.size()); ++i) textSlots.push_back(kLayout.textBase() + i);
  std::vector<int32_t> scaffold = kBridge;
  scaffold.insert(scaffold.end(), kTask.begin(), kTask.end());
  for (auto _ : state) {
    d.prefillHiddens(rows(3, 3), audioSlots, *lane.cache);
    d.prefillTokens(scaffold, scaffoldSlots, *lane.cache);
    d.prefillTokens(text, textSlots, *lane.cache).eval();
  }
}

void BM_commitPulse(benchmark::State& state) {
  Qwen3Decoder& d = *decoder();
  for (auto _ : state) {
    state.PauseTiming();
    auto lane = std::make_unique<Lane>();
    lane->loop.commitMargin = 0;  // every proposal strong: a full burst of 12
    state.ResumeTiming();
    const PulseResult result = lane->loop.commitPulse(rows(3, 4), 0, false, d, *lane->cache);
    state.counters["proposals"] = double(result.generatedTokens);
  }
}

BENCHMARK(BM_fusedPrefill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_separatePrefill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_commitPulse)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tamsel::engine
