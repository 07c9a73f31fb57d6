#include <gtest/gtest.h>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/lane_records.h"
#include "engine/decoder/position_run.h"
#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/decoder/rewind_decoder_trace.h"
#include "mx/io/safetensors.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

TEST(Qwen3DecoderConfigTest, Presets) {
  const Qwen3DecoderConfig big{2048, 28, 16, 8, 128, 6144, 151936, 1e-6f, 1000000.0f, true};
  const Qwen3DecoderConfig small{1024, 28, 16, 8, 128, 3072, 151936, 1e-6f, 1000000.0f, true};
  const Qwen3DecoderConfig aligner{1024, 28, 16, 8, 128, 3072, 152064, 1e-6f, 1000000.0f, false};
  EXPECT_EQ(Qwen3DecoderConfig::qwen3ASR_1_7B, big);
  EXPECT_EQ(Qwen3DecoderConfig::qwen3ASR_0_6B, small);
  EXPECT_EQ(Qwen3DecoderConfig::qwen3ForcedAligner, aligner);
  for (const auto* c : {&big, &small, &aligner}) EXPECT_EQ(c->nHeads * c->headDim, 2048);
}

// A trace saves only when complete: the layers' stages are checked before the final outputs.
TEST(RewindDecoderTraceTest, SavesOnlyACompleteTrace) {
  platform::testing::TempFolder folder("decoder-trace");
  const mx::array one = mx::ones({1, 2});
  RewindDecoderTrace trace;
  for (int64_t layer = 0; layer < 2; ++layer)
    for (std::string_view stage : RewindDecoderTrace::layerStages)
      if (layer == 0 || stage != "q_norm") trace.record(RewindDecoderTrace::layerKey(layer, stage), one);
  trace.record("logits", one);
  const auto file = folder.path() / "trace.safetensors";
  auto missing = trace.save(file, "decoder-0001-append-initial-text-one.safetensors", 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, 1);
  EXPECT_EQ(missing.error().description(), "Missing decoder trace stage layer.01.q_norm");
  auto finals = trace.save(file, "capture", 0);
  ASSERT_FALSE(finals.has_value());
  EXPECT_EQ(finals.error().code, 2);
  EXPECT_EQ(finals.error().description(), "Missing final decoder trace outputs");
  EXPECT_FALSE(std::filesystem::exists(file));

  trace.record("final_norm", one);
  ASSERT_TRUE(trace.save(file, "capture", 1).has_value());
  const auto [arrays, metadata] = mx::load_safetensors(file.string());
  EXPECT_EQ(arrays.size(), trace.arrays.size());
  EXPECT_EQ(metadata.at("schema"), "tamsel-rewind-decoder-layer-trace-v1");
  EXPECT_EQ(metadata.at("source_capture"), "capture");
  EXPECT_EQ(metadata.at("compiled_mlp"), "true");
  EXPECT_EQ(metadata.at("timing_claim"), "false");
  auto unwritable = trace.save(folder.path() / "absent" / "trace.safetensors", "capture", 1);
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().code, 0);
}

TEST(PositionRunTest, Runs) {
  using V = std::vector<PositionRun>;
  EXPECT_EQ(PositionRun::runs({10, 11, 12, 40, 41}), (V{{10, 0, 3}, {40, 3, 2}}));
  EXPECT_EQ(PositionRun::runs({5}), (V{{5, 0, 1}}));
  EXPECT_EQ(PositionRun::runs({5, 7}), (V{{5, 0, 1}, {7, 1, 1}}));
  EXPECT_EQ(PositionRun::runs({7, 6}), (V{{7, 0, 1}, {6, 1, 1}}));
  EXPECT_TRUE(PositionRun::runs({}).empty());
}

mx::array randomArray(mx::Shape shape, uint64_t seed) {
  return mx::random::normal(shape, mx::float32, 0.0f, 1.0f, mx::random::key(seed));
}

std::shared_ptr<const DecoderAdapter> adapterWith(const std::string& projection, uint64_t seed, int in = 4,
                                                  int out = 3) {
  std::vector<DecoderAdapter::LayerFactors> layers(2);
  layers[1][projection] = {randomArray({in, 2}, seed), randomArray({2, out}, seed + 1)};
  return std::make_shared<DecoderAdapter>(std::move(layers));
}

void expectElementsNear(const mx::array& a, const mx::array& b) {
  ASSERT_EQ(a.shape(), b.shape());
  std::vector<float> x = a.to_vector<float>(), y = b.to_vector<float>();
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-5f) << i;
}

TEST(DecoderAdapterTest, LaneDeltas) {
  auto q = adapterWith("q_proj", 1);
  auto q2 = adapterWith("q_proj", 7);
  auto v = adapterWith("v_proj", 3);
  EXPECT_FALSE(q->touchesMLP());
  EXPECT_TRUE(adapterWith("down_proj", 5)->touchesMLP());
  const mx::array x = randomArray({3, 2, 4}, 9);
  auto own = [&](const DecoderAdapter& a, int row) {
    const auto* f = a.pair(1, "q_proj");
    return mx::matmul(mx::matmul(mx::slice(x, {row, 0, 0}, {row + 1, 2, 4}), f->a), f->b);
  };
  // No adapter has the pair: absent.
  EXPECT_FALSE(DecoderAdapter::lanes({v, v, nullptr}, 1, "q_proj", x, 3).has_value());
  EXPECT_FALSE(DecoderAdapter::lanes({q, q, q}, 0, "q_proj", x, 3).has_value());
  // One shared adapter: one product over the whole batch.
  auto shared = DecoderAdapter::lanes({q, q, q}, 1, "q_proj", x, 3);
  ASSERT_TRUE(shared.has_value());
  const auto* f = q->pair(1, "q_proj");
  expectElementsNear(*shared, mx::matmul(mx::matmul(x, f->a), f->b));
  // Mixed lanes: each row its own adapter's delta, zeros where absent or lacking the pair.
  auto mixed = DecoderAdapter::lanes({q2, nullptr, q}, 1, "q_proj", x, 3);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->shape(), (mx::Shape{3, 2, 3}));
  expectElementsNear(mx::slice(*mixed, {0, 0, 0}, {1, 2, 3}), own(*q2, 0));
  expectElementsNear(mx::slice(*mixed, {1, 0, 0}, {2, 2, 3}), mx::zeros({1, 2, 3}));
  expectElementsNear(mx::slice(*mixed, {2, 0, 0}, {3, 2, 3}), own(*q, 2));
  auto withV = DecoderAdapter::lanes({v, q, q}, 1, "q_proj", x, 3);
  expectElementsNear(mx::slice(*withV, {0, 0, 0}, {1, 2, 3}), mx::zeros({1, 2, 3}));
  // Deltas come in x's element type.
  auto half = DecoderAdapter::lanes({q, nullptr, q}, 1, "q_proj", mx::astype(x, mx::bfloat16), 3);
  EXPECT_EQ(half->dtype(), mx::bfloat16);
}

TEST(LaneRecordsTest, AttentionRecordFromTheCache) {
  auto cache = std::make_shared<RingKVCache>(RingLayout(2, 2, 1, 0, 4), 1, 1, 2, 1, mx::float32);
  cache->allocateAudioSlot(0);
  cache->textFirstLive = 3;
  cache->textCount = 2;
  cache->rebuildLogMap();  // prefix 0,1; audio slot 2 → 2; bridge slot 4 → 3; text ordinals 3, 4 → slots 8, 5
  LaneForward lane(mx::zeros({1, 3, 8}), {2, 8, 5}, cache);
  LaneAttention a(lane, mx::bfloat16);
  EXPECT_EQ(a.rows, 3);
  EXPECT_EQ(a.startPos, 2);
  EXPECT_EQ(a.positionRuns, (std::vector<PositionRun>{{2, 0, 1}, {4, 1, 2}}));
  EXPECT_EQ(a.liveIndices.to_vector<int32_t>(), (std::vector<int32_t>{0, 1, 2, 4, 8, 5}));
  EXPECT_EQ(a.mask.dtype(), mx::bfloat16);
  EXPECT_EQ(a.mask.shape(), (mx::Shape{1, 1, 3, 6}));
  EXPECT_EQ(a.cache, cache);
  EXPECT_EQ(a.adapter, nullptr);
}

TEST(LaneRecordsDeathTest, RowsMatchSlots) {
  auto cache = std::make_shared<RingKVCache>(RingLayout::standard, 1, 1, 2, 1, mx::float32);
  EXPECT_DEATH(LaneForward(mx::zeros({1, 2, 8}), {3}, cache), "slot");
  EXPECT_DEATH(LaneForward(mx::zeros({1, 0, 8}), {}, cache), "slot");
  EXPECT_DEATH(LaneForward(mx::zeros({2, 1, 8}), {3}, cache), "input");
}

}  // namespace
}  // namespace tamsel::engine
