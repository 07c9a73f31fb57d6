// The ring attention kernel against the general path, at the 0.6B decoder's shapes (16 query heads, 8
// key/value heads of 128, hidden 1024) over a full standard ring (167 live slots, float16 keys and
// values), for 1, 4 and 19 new rows. "core" times the attention alone (the kernel dispatch against the
// query norm, rotations, gather and attention call it replaces); "layer" times the whole attention
// layer's ring forward, projections and ring writes included.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/compute_setup.h"
#include "engine/decoder/qwen_attention.h"
#include "mx/fast/fast.h"

namespace tamsel::engine {
namespace {

const Qwen3DecoderConfig& kConfig = Qwen3DecoderConfig::qwen3ASR_0_6B;
constexpr mx::Dtype kType = mx::float16;

struct Setup {
  std::shared_ptr<QwenAttention> layer = std::make_shared<QwenAttention>(kConfig);
  std::shared_ptr<RingKVCache> cache =
      std::make_shared<RingKVCache>(RingLayout::standard, 1, kConfig.nKVHeads, kConfig.headDim, 1, kType);
  std::vector<int64_t> slots;  // the newest rows' slots
  mx::array x;                 // [1, rows, hidden]
  mx::array q;                 // [1, rows, NH·128] raw queries

  explicit Setup(int rows) {
    mx::nn::ParameterList params;
    uint64_t seed = 1;
    for (const auto& [path, value] : layer->flattened_parameters())
      params.push_back({path, mx::astype(mx::random::normal(value.shape(), mx::float32, 0.0f, 0.05f,
                                                            mx::random::key(seed++)),
                                         kType)});
    layer->update(params);
    for (int i = 0; i < 130; ++i) cache->allocateAudioSlot(i);
    cache->textFirstLive = 7;
    cache->textCount = RingLayout::standard.textSlots;
    cache->rebuildLogMap();
    const int32_t total = static_cast<int32_t>(cache->trashSlot()) + 1;
    cache->layers[0] = {
        mx::astype(mx::random::normal({1, 8, total, 128}, mx::float32, mx::random::key(90)), kType),
        mx::astype(mx::random::normal({1, 8, total, 128}, mx::float32, mx::random::key(91)), kType)};
    std::vector<int32_t> live = cache->liveSlotIndices().to_vector<int32_t>();
    slots.assign(live.end() - rows, live.end());
    x = mx::astype(mx::random::normal({1, rows, 1024}, mx::float32, mx::random::key(92)), kType);
    q = (*layer->wq())(x);
  }
  RingAttention::Forward forward(int64_t stride) const {
    return RingAttention::Forward::make(*cache, slots, kConfig.nHeads, stride, kConfig.ropeTheta, kConfig.rmsNormEps);
  }
};

void BM_core_kernel(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  const auto f = s.forward(kConfig.nHeads * 128);
  const LayerKV& ring = s.cache->layers[0];
  for (auto _ : state)
    benchmark::DoNotOptimize(RingAttention::apply(s.q, s.layer->qNorm()->weight(), ring.keys, ring.values, f));
}

void BM_core_general(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Setup s(rows);
  const mx::array live = s.cache->liveSlotIndices();
  const mx::array mask = mx::astype(s.cache->buildCausalMask(s.slots), kType);
  const int start = s.cache->positionIDs({s.slots.front()}).item<int32_t>();
  const float scale = s.layer->scale;
  for (auto _ : state) {
    mx::array q = mx::fast::rms_norm(mx::reshape(s.q, {1, rows, 16, 128}), s.layer->qNorm()->weight(), 1e-6f);
    q = mx::fast::rope(mx::transpose(q, {0, 2, 1, 3}), 128, false, kConfig.ropeTheta, 1.0f, start);
    auto [k, v] = s.cache->gatherLiveKV(0, live);
    k = mx::fast::rope(k, 128, false, kConfig.ropeTheta, 1.0f, 0);
    mx::array out = mx::fast::scaled_dot_product_attention(q, k, v, scale, mask);
    benchmark::DoNotOptimize(mx::reshape(mx::transpose(out, {0, 2, 1, 3}), {1, rows, -1}));
  }
}

void BM_layer(benchmark::State& state, bool kernel) {
  Setup s(static_cast<int>(state.range(0)));
  const auto f = s.forward(kConfig.nHeads * 128);
  const mx::array live = s.cache->liveSlotIndices();
  const std::optional<mx::array> mask = s.cache->buildCausalMask(s.slots);
  const auto runs = PositionRun::runs({s.cache->logMap[static_cast<size_t>(s.slots.front())]});
  for (auto _ : state) {
    benchmark::DoNotOptimize((*s.layer)(s.x, runs.front().start, runs, live, s.slots, *s.cache, 0,
                                        kernel ? std::nullopt : mask, nullptr, nullptr, kernel ? &f : nullptr,
                                        nullptr, nullptr));
  }
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  using namespace tamsel;
  tamsel::bench::printComputeSetup("; ring NSG " + std::to_string(engine::RingAttention::simdgroups()));
  for (int rows : {1, 4, 19}) {
    benchmark::RegisterBenchmark("core/kernel", engine::BM_core_kernel)->Arg(rows)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("core/general", engine::BM_core_general)->Arg(rows)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("layer/kernel", engine::BM_layer, true)->Arg(rows)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("layer/general", engine::BM_layer, false)->Arg(rows)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
