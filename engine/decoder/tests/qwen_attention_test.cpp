#include "engine/decoder/qwen_attention.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>

#include "engine/decoder/tests/random_decoder.h"
#include "engine/tests/engine_test_support.h"
#include "mx/testing/reference_script.h"

namespace tamsel::engine {
namespace {

using testing::liveOrder;
using testing::randn;
using testing::rowsOf;

// Narrow, but with 128-wide heads so the ring and epilogue kernels run.
const Qwen3DecoderConfig kAttentionConfig{96, 2, 4, 2, 128, 192, 64, 1e-6f, 10000.0f, true};
// 3 prefix, 6 audio, 2 bridge, 1 task-prefix and 8 text slots.
const RingLayout kAttentionLayout(3, 6, 2, 1, 8);

std::shared_ptr<QwenAttention> randomAttention(uint64_t seed) {
  auto a = std::make_shared<QwenAttention>(kAttentionConfig);
  mx::nn::ParameterList params;
  for (const auto& [path, value] : a->flattened_parameters()) {
    const bool norm = path.find("norm") != std::string::npos;
    params.push_back({path, norm ? randn(value.shape(), seed++, 0.2f) + 1.0f : randn(value.shape(), seed++, 0.1f)});
  }
  a->update(params);
  return a;
}

// A cache whose counters are set: a wrapped audio ring (9 rows into 6 slots) and a text window that
// starts at ordinal 5, three tokens long. 3 + 6 + 2 + 1 + 3 = 15 live slots.
std::shared_ptr<RingKVCache> preparedAttentionCache(mx::Dtype dtype = mx::float32) {
  auto c = std::make_shared<RingKVCache>(kAttentionLayout, kAttentionConfig.nLayers, kAttentionConfig.nKVHeads,
                                         kAttentionConfig.headDim, 1, dtype);
  for (int i = 0; i < 9; ++i) c->allocateAudioSlot(i);
  c->textFirstLive = 5;
  c->textCount = 3;
  c->rebuildLogMap();
  return c;
}

std::vector<int64_t> positions(const RingKVCache& c, const std::vector<int64_t>& slots) {
  std::vector<int32_t> p = c.positionIDs(slots).to_vector<int32_t>();
  return {p.begin(), p.end()};
}

// The general ring path for the rows at `slots` (rows of x in that order).
mx::array ringForward(QwenAttention& a, const mx::array& x, const std::vector<int64_t>& slots, RingKVCache& c,
                      int64_t layer = 0, RewindDecoderTrace* trace = nullptr, const DecoderAdapter* adapter = nullptr,
                      const QKVEpilogue::Params* epilogue = nullptr) {
  auto pos = positions(c, slots);
  return a(x, pos.front(), PositionRun::runs(pos), c.liveSlotIndices(), slots, c, layer, c.buildCausalMask(slots),
           nullptr, trace, nullptr, epilogue, adapter);
}

mx::array kernelForward(QwenAttention& a, const mx::array& x, const std::vector<int64_t>& slots, RingKVCache& c,
                        const QKVEpilogue::Params* epilogue) {
  auto pos = positions(c, slots);
  const int64_t stride = kAttentionConfig.headDim *
                         (epilogue ? kAttentionConfig.nHeads + 2 * kAttentionConfig.nKVHeads : kAttentionConfig.nHeads);
  auto fused = RingAttention::Forward::make(c, slots, kAttentionConfig.nHeads, stride, kAttentionConfig.ropeTheta,
                                            kAttentionConfig.rmsNormEps);
  return a(x, pos.front(), PositionRun::runs(pos), c.liveSlotIndices(), slots, c, 0, std::nullopt, nullptr, nullptr,
           &fused, epilogue, nullptr);
}

void expectAttentionClose(const mx::array& a, const mx::array& b, float tol = 2e-5f) {
  ASSERT_EQ(a.shape(), b.shape());
  std::vector<float> x = mx::astype(a, mx::float32).to_vector<float>(), y = mx::astype(b, mx::float32).to_vector<float>();
  float worst = 0;
  for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::abs(x[i] - y[i]));
  EXPECT_LE(worst, tol);
}

// Every live slot written after the counters were set: the ring path over the live slots is plain causal
// attention over the logical sequence, whether the rows come in one forward or two.
TEST(QwenAttentionTest, RingPathEqualsCausalAttention) {
  auto a = randomAttention(10);
  const mx::array x = randn({1, 15, 96}, 1);
  const mx::array expected = a->causal(x);
  auto once = preparedAttentionCache();
  const std::vector<int64_t> order = liveOrder(*once);
  expectAttentionClose(ringForward(*a, x, order, *once), expected);

  auto twice = preparedAttentionCache();
  mx::array first = ringForward(*a, rowsOf(x, 0, 10), {order.begin(), order.begin() + 10}, *twice);
  mx::array second = ringForward(*a, rowsOf(x, 10, 15), {order.begin() + 10, order.end()}, *twice);
  expectAttentionClose(mx::concatenate({first, second}, 1), expected);
  // Rows in another order than their positions: each run is rotated from its own start.
  auto shuffled = preparedAttentionCache();
  ringForward(*a, rowsOf(x, 0, 9), {order.begin(), order.begin() + 9}, *shuffled);
  std::vector<int64_t> late{order[13], order[14], order[9], order[10], order[11], order[12]};
  mx::array lateRows = mx::concatenate({rowsOf(x, 13, 15), rowsOf(x, 9, 13)}, 1);
  mx::array out = ringForward(*a, lateRows, late, *shuffled);
  expectAttentionClose(rowsOf(out, 0, 2), rowsOf(expected, 13, 15));
  expectAttentionClose(rowsOf(out, 2, 6), rowsOf(expected, 9, 13));
}

// The kernel path and the fused projection agree with the general path, for one row and for the
// largest row count the kernel serves, with the query input fused and plain.
TEST(QwenAttentionTest, KernelAndFusedPathsMatchTheGeneralPath) {
  auto a = randomAttention(20);
  const mx::array x = randn({1, 15, 96}, 2);
  auto base = preparedAttentionCache();
  const std::vector<int64_t> order = liveOrder(*base);
  for (int rows : {1, 8}) {
    const int split = 15 - rows;
    ringForward(*a, rowsOf(x, 0, split), {order.begin(), order.begin() + split}, *base);
    const std::vector<int64_t> slots(order.begin() + split, order.end());
    const mx::array newRows = rowsOf(x, split, 15);
    auto general = base->copy();
    const mx::array expected = ringForward(*a, newRows, slots, *general);
    QKVEpilogue::Params epilogue(kAttentionConfig, rows);
    auto plain = std::make_shared<QwenAttention>(kAttentionConfig);
    plain->update(a->flattened_parameters());
    for (bool fuse : {false, true}) {
      QwenAttention& layer = fuse ? *a : *plain;
      if (fuse) a->fuseProjections();
      auto kernelCache = base->copy();
      expectAttentionClose(kernelForward(layer, newRows, slots, *kernelCache, fuse ? &epilogue : nullptr), expected);
      expectAttentionClose(kernelCache->layers[0].keys, general->layers[0].keys);
      expectAttentionClose(kernelCache->layers[0].values, general->layers[0].values);
      auto fusedGeneral = base->copy();
      expectAttentionClose(
          ringForward(layer, newRows, slots, *fusedGeneral, 0, nullptr, nullptr, fuse ? &epilogue : nullptr), expected);
    }
  }
}

TEST(QwenAttentionTest, AdapterDeltaOnValuesOnly) {
  auto a = randomAttention(30);
  const mx::array x = randn({1, 2, 96}, 3);
  std::vector<DecoderAdapter::LayerFactors> factors(2);
  factors[1]["v_proj"] = {randn({96, 4}, 4, 0.1f), randn({4, 256}, 5, 0.1f)};
  DecoderAdapter adapter(factors);
  auto c1 = preparedAttentionCache(), c2 = preparedAttentionCache();
  const std::vector<int64_t> slots{liveOrder(*c1)[0], liveOrder(*c1)[1]};
  RewindDecoderTrace plainTrace, adaptedTrace;
  ringForward(*a, x, slots, *c1, 1, &plainTrace);
  ringForward(*a, x, slots, *c2, 1, &adaptedTrace, &adapter);
  auto at = [](RewindDecoderTrace& t, const char* name) { return t.arrays.at(std::string("layer.01.") + name); };
  EXPECT_TRUE(mx::array_equal(at(plainTrace, "q_proj"), at(adaptedTrace, "q_proj")).item<bool>());
  EXPECT_TRUE(mx::array_equal(at(plainTrace, "k_proj"), at(adaptedTrace, "k_proj")).item<bool>());
  const auto& f = adapter.pair(1, "v_proj");
  expectAttentionClose(at(adaptedTrace, "v_proj"), at(plainTrace, "v_proj") + mx::matmul(mx::matmul(x, f->a), f->b));
}

TEST(QwenAttentionTest, TraceUsesSeparateProjections) {
  auto a = randomAttention(40);
  a->fuseProjections();
  ASSERT_TRUE(a->fusedQKV);
  auto c = preparedAttentionCache();
  const std::vector<int64_t> slots{liveOrder(*c)[0]};
  QKVEpilogue::Params epilogue(kAttentionConfig, 1);
  RewindDecoderTrace trace;
  ringForward(*a, randn({1, 1, 96}, 4), slots, *c, 0, &trace, nullptr, &epilogue);
  std::vector<std::string> keys;
  for (const auto& [k, v] : trace.arrays) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"layer.00.attention_context", "layer.00.attention_output",
                                            "layer.00.k_gather", "layer.00.k_norm", "layer.00.k_proj",
                                            "layer.00.k_rope", "layer.00.q_norm", "layer.00.q_proj",
                                            "layer.00.q_rope", "layer.00.v_gather", "layer.00.v_proj"}));
  EXPECT_EQ(trace.arrays.at("layer.00.q_proj").shape(), (mx::Shape{1, 1, 512}));
}

// Lanes and plans are batched forms of the ring forward: each lane gets what it would get alone, and
// a lane's filler rows are zero before the output projection.
TEST(QwenAttentionTest, LanesAndPlansMatchSingleLaneForwards) {
  auto a = randomAttention(50);
  const mx::array x = randn({2, 3, 96}, 5);
  auto lane0 = preparedAttentionCache(), lane1 = preparedAttentionCache();
  lane1->textCount = 2;
  lane1->rebuildLogMap();
  const std::vector<int64_t> live1 = liveOrder(*lane1);
  const std::vector<int64_t> slots0{liveOrder(*lane0)[14]}, slots1(live1.end() - 3, live1.end());
  auto alone0 = lane0->copy(), alone1 = lane1->copy();
  const mx::array expected0 = ringForward(*a, x[mx::range(0, 1), mx::range(0, 1)], slots0, *alone0);
  const mx::array expected1 = ringForward(*a, x[mx::range(1, 2)], slots1, *alone1);

  std::vector<LaneAttention> records{LaneAttention(LaneForward(x[mx::range(0, 1), mx::range(0, 1)], slots0, lane0), mx::float32),
                                     LaneAttention(LaneForward(x[mx::range(1, 2)], slots1, lane1), mx::float32)};
  mx::array out = a->lanes(x, records, 0);
  EXPECT_EQ(out.shape(), (mx::Shape{2, 3, 96}));
  expectAttentionClose(out[mx::range(0, 1), mx::range(0, 1)], expected0);
  expectAttentionClose(out[mx::range(1, 2)], expected1);
  expectAttentionClose(out[mx::range(0, 1), mx::range(1, 3)], mx::zeros({1, 2, 96}));

  // The same two lanes through one batch-2 cache and a plan.
  auto batched = std::make_shared<RingKVCache>(kAttentionLayout, kAttentionConfig.nLayers, kAttentionConfig.nKVHeads,
                                               kAttentionConfig.headDim, 2, mx::float32);
  for (int i = 0; i < 9; ++i) batched->allocateAudioSlot(i);
  RingKVCache::KVPlan plan =
      batched->plan({{batched->logicalMap(5, 3), slots0}, {batched->logicalMap(5, 2), slots1}});
  mx::array planned = (*a)(x, plan, *batched, 0);
  expectAttentionClose(planned[mx::range(0, 1), mx::range(0, 1)], expected0);
  expectAttentionClose(planned[mx::range(1, 2)], expected1);
}

// One attention layer of a tiny decoder against torch, over the ring's logical sequence: the general
// path for every row in one forward, and the kernel path for the last rows after a first forward.
TEST(QwenAttentionTest, MatchesTorchReference) {
  auto a = randomAttention(60);
  const mx::array x = randn({1, 15, 96}, 6);
  auto c = preparedAttentionCache();
  const std::vector<int64_t> order = liveOrder(*c);
  mx::array general = ringForward(*a, x, order, *c);
  auto k = preparedAttentionCache();
  ringForward(*a, rowsOf(x, 0, 11), {order.begin(), order.begin() + 11}, *k);
  mx::array kernel = kernelForward(*a, rowsOf(x, 11, 15), {order.begin() + 11, order.end()}, *k, nullptr);

  std::unordered_map<std::string, mx::array> tensors{{"x", x}, {"general", general}, {"kernel", kernel}};
  for (const auto& [path, value] : a->flattened_parameters()) tensors.emplace(path, value);
  mx::testing::checkWithReferenceScript(
      "engine/decoder/tests/attention_reference.py", tensors,
      {{"heads", "4"}, {"kv_heads", "2"}, {"eps", "1e-6"}, {"theta", "10000"}, {"kernel_from", "11"}});
}

}  // namespace
}  // namespace tamsel::engine
