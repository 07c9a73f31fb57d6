#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>

#include "engine/decoder/batched_qmv.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/tests/random_decoder.h"
#include "engine/tests/engine_test_support.h"
#include "mx/fast/custom_kernel.h"
#include "mx/io/safetensors.h"
#include "mx/testing/reference_script.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using testing::liveOrder;
using testing::maxAbsDifference;
using testing::randn;
using testing::rowsOf;

// Five layers (so the research range 1 ..< 5 leaves layer 0 out), 128-wide heads and widths that are
// multiples of 256, so that the ring, epilogue, residual-norm and batched kernels really run.
const Qwen3DecoderConfig kTiny{256, 5, 4, 2, 128, 512, 64, 1e-6f, 10000.0f, true};
constexpr int kLayers = 5;
// 3 prefix, 6 audio, 2 bridge, 2 task-prefix and 8 text slots; the last task-prefix slot is 12.
const RingLayout kLayout(3, 6, 2, 2, 8);
constexpr int64_t kLastTaskPrefixSlot = 12;

// A decoder with random weights, the same in every test (they are drawn once).
std::shared_ptr<Qwen3Decoder> randomDecoder() { return testing::randomDecoder(kTiny, 100); }

// A wrapped audio ring (9 rows into 6 slots) and a text window from ordinal 5: 3 + 6 + 2 + 2 + text live slots.
std::shared_ptr<RingKVCache> preparedCache(int64_t textCount = 4) {
  auto c = std::make_shared<RingKVCache>(kLayout, kLayers, kTiny.nKVHeads, kTiny.headDim, 1, mx::float32);
  for (int i = 0; i < 9; ++i) c->allocateAudioSlot(i);
  c->textFirstLive = 5;
  c->textCount = textCount;
  c->rebuildLogMap();
  return c;
}

std::vector<int64_t> slice(const std::vector<int64_t>& v, size_t from, size_t to) {
  return {v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(to)};
}

mx::array randomIds(int batch, int rows, uint64_t seed) {
  return mx::random::randint(0, static_cast<int>(kTiny.vocabSize), {batch, rows}, mx::int32, mx::random::key(seed));
}

void expectClose(const mx::array& a, const mx::array& b, float tol = 2e-4f) {
  ASSERT_EQ(a.shape(), b.shape());
  EXPECT_LE(maxAbsDifference(a, b), tol);
}

bool same(const mx::array& a, const mx::array& b) { return a.shape() == b.shape() && mx::array_equal(a, b).item<bool>(); }

// Kernel dispatches since construction, by kernel name.
struct Dispatches {
  static constexpr const char* ring = "tamsel_ring_attention";
  static constexpr const char* residual = "tamsel_residual_rms_norm";
  static constexpr const char* batched = "tamsel_batched_qmv8_g64";
  static constexpr const char* keysEpilogue = "tamsel_kv_epilogue";
  std::map<std::string, uint64_t> before;
  Dispatches() {
    for (const char* k : {ring, residual, batched, keysEpilogue}) before[k] = mx::fast::kernel_call_count(k);
  }
  uint64_t operator()(const char* name) const { return mx::fast::kernel_call_count(name) - before.at(name); }
};

// Sets the process-wide batched-product switch for one test and puts it back.
struct BatchedSwitch {
  explicit BatchedSwitch(bool on) : was(BatchedQMV::enabled.load()) { BatchedQMV::enabled = on; }
  ~BatchedSwitch() { BatchedQMV::enabled = was; }
  bool was;
};

// The whole decoder against torch: embedding, every layer, final norm and the tied head, two sequences.
TEST(Qwen3DecoderForwardsTest, CausalForwardMatchesTorch) {
  auto d = randomDecoder();
  const mx::array ids = randomIds(2, 17, 1);
  const mx::array hidden = d->forwardCausal(d->embed(ids));
  EXPECT_EQ(hidden.shape(), (mx::Shape{2, 17, 256}));
  std::unordered_map<std::string, mx::array> tensors{{"ids", ids}, {"hidden", hidden}, {"logits", d->lmHead(hidden)}};
  for (const auto& [path, value] : d->flattened_parameters()) tensors.emplace(path, value);
  mx::testing::checkWithReferenceScript(
      "engine/decoder/tests/decoder_reference.py", tensors,
      {{"layers", "5"}, {"heads", "4"}, {"kv_heads", "2"}, {"eps", "1e-6"}, {"theta", "10000"}});
}

// Streaming the live rows in logical order, in one forward or several, is the causal forward, whichever
// fast paths the switches allow; 8 rows take the ring kernel (one dispatch per layer), 9 the masked path.
TEST(Qwen3DecoderForwardsTest, StreamingForwardsEqualTheCausalForward) {
  auto d = randomDecoder();
  const mx::array ids = randomIds(1, 17, 2);
  const std::vector<int32_t> idList = ids.to_vector<int32_t>();
  const mx::array expected = d->forwardCausal(d->embed(ids));
  struct Case {
    std::vector<int> chunks;
    bool ring, residual;
    std::vector<uint64_t> ringDispatches;  // per chunk
  };
  const std::vector<Case> cases{
      {{17}, false, false, {0}},
      {{17}, true, false, {0}},
      {{9, 8}, true, false, {0, 5}},
      {{8, 9}, true, false, {5, 0}},
      {{4, 1, 1, 11}, true, true, {5, 5, 5, 0}},
      {{5, 12}, false, true, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chunks " << c.chunks.size() << " ring " << c.ring << " residual " << c.residual);
    d->fusedRingAttention = c.ring;
    d->fusedResidualNorm = c.residual;
    auto cache = preparedCache();
    const std::vector<int64_t> order = liveOrder(*cache);
    ASSERT_EQ(order.size(), 17u);
    std::vector<mx::array> pieces;
    int at = 0;
    for (size_t k = 0; k < c.chunks.size(); ++k) {
      const int n = c.chunks[k];
      const std::vector<int64_t> slots = slice(order, at, at + n);
      Dispatches seen;
      if (n == 1) {
        auto [hidden, logits] = d->stepToken(idList[static_cast<size_t>(at)], slots[0], *cache);
        EXPECT_TRUE(same(logits, d->lmHead(hidden)));
        pieces.push_back(hidden);
      } else {
        pieces.push_back(d->prefillTokens(std::span(idList).subspan(at, n), slots, *cache));
      }
      EXPECT_EQ(seen(Dispatches::ring), c.ringDispatches[k]) << "chunk " << k;
      EXPECT_EQ(seen(Dispatches::residual), c.residual ? 2u * kLayers : 0u) << "chunk " << k;
      at += n;
    }
    expectClose(mx::concatenate(pieces, 1), expected);
  }
}

// With fused projections the kernel reads q|k|v rows; a layer whose projections stayed separate (a
// refused fusion) reads plain query rows, and must get the record of that stride.
TEST(Qwen3DecoderForwardsTest, FusedAndUnfusedLayersInOneKernelForward) {
  auto d = randomDecoder();
  const mx::array x = d->embed(randomIds(1, 17, 3));
  const mx::array expected = d->forwardCausal(x);
  d->fuseProjections();
  d->layers()[2]->attention()->fusedQKV.reset();
  d->fusedRingAttention = true;
  auto cache = preparedCache();
  const std::vector<int64_t> order = liveOrder(*cache);
  mx::array first = d->forward(rowsOf(x, 0, 13), slice(order, 0, 13), *cache);
  Dispatches seen;
  mx::array second = d->forward(rowsOf(x, 13, 17), slice(order, 13, 17), *cache);
  EXPECT_EQ(seen(Dispatches::ring), 5u);
  EXPECT_EQ(seen(Dispatches::keysEpilogue), 4u);  // the four fused layers split their keys in the epilogue
  expectClose(mx::concatenate({first, second}, 1), expected);
}

// The 8-bit decoder with compiled MLPs and the batched few-row product is the plain quantized decoder.
TEST(Qwen3DecoderForwardsTest, CompiledBatchedDecoderEqualsThePlainQuantizedOne) {
  BatchedSwitch on(true);
  auto plain = randomDecoder(), compiled = randomDecoder();
  for (auto* d : {plain.get(), compiled.get()}) mx::nn::quantize(*d, mx::nn::QuantizationSpec{64, 8, "affine"});
  compiled->enableCompiledMLP();
  const mx::array x = plain->embed(randomIds(1, 17, 4));
  auto c1 = preparedCache(), c2 = preparedCache();
  const std::vector<int64_t> order = liveOrder(*c1);
  plain->forward(rowsOf(x, 0, 13), slice(order, 0, 13), *c1);
  compiled->forward(rowsOf(x, 0, 13), slice(order, 0, 13), *c2);
  const mx::array expected = plain->forward(rowsOf(x, 13, 17), slice(order, 13, 17), *c1);
  Dispatches seen;
  const mx::array got = compiled->forward(rowsOf(x, 13, 17), slice(order, 13, 17), *c2);
  // every projection of every layer, where the kernel pays on this kernel path
  EXPECT_EQ(seen(Dispatches::batched), BatchedQMV::pays() ? 7u * kLayers : 0u);
  expectClose(got, expected, 2e-3f);
}

// Which path each forward takes under its switches and hooks, seen through the kernels' dispatch counts.
TEST(Qwen3DecoderForwardsTest, PathsFollowTheSwitchesAndHooks) {
  std::vector<DecoderAdapter::LayerFactors> factors(kLayers);
  factors[1]["v_proj"] = {randn({256, 4}, 5, 0.1f), randn({4, 256}, 6, 0.1f)};
  auto adapter = std::make_shared<const DecoderAdapter>(factors);
  std::map<std::string, mx::array> research;
  for (int l = 1; l < kLayers; ++l) {
    const std::string p = "layer" + std::to_string(l) + ".";
    research.insert_or_assign(p + "q_A", randn({256, 4}, 10 + l, 0.1f));
    research.insert_or_assign(p + "q_B", randn({4, 512}, 20 + l, 0.1f));
    research.insert_or_assign(p + "v_A", randn({256, 4}, 30 + l, 0.1f));
    research.insert_or_assign(p + "v_B", randn({4, 256}, 40 + l, 0.1f));
  }
  enum class Hook { none, research, adapter, liveCondition, trace, capture };
  struct Case {
    const char* name;
    bool ring, residual;
    int rows;
    Hook hook;
    uint64_t ringDispatches, residualDispatches;
  };
  const std::vector<Case> cases{
      {"switches off", false, false, 1, Hook::none, 0, 0},
      {"ring, 8 rows", true, false, 8, Hook::none, 5, 0},
      {"ring, 9 rows", true, false, 9, Hook::none, 0, 0},
      {"both, 1 row", true, true, 1, Hook::none, 5, 10},
      {"residual, 9 rows", false, true, 9, Hook::none, 0, 10},
      {"research adapters", true, true, 1, Hook::research, 0, 0},
      {"decoder adapter", true, true, 1, Hook::adapter, 0, 0},
      {"live condition", true, true, 1, Hook::liveCondition, 5, 0},
      {"trace", true, true, 1, Hook::trace, 0, 0},
      {"capture", true, true, 1, Hook::capture, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = randomDecoder();
    d->fusedRingAttention = c.ring;
    d->fusedResidualNorm = c.residual;
    std::shared_ptr<const DecoderAdapter> passed;
    if (c.hook == Hook::research) {
      ASSERT_TRUE(d->setResearchAdapters(research).has_value());
    }
    if (c.hook == Hook::adapter) passed = adapter;
    if (c.hook == Hook::liveCondition) d->researchLiveCondition = randn({256}, 7);
    if (c.hook == Hook::trace) d->rewindTrace = std::make_shared<RewindDecoderTrace>();
    if (c.hook == Hook::capture) d->researchCapture = [](const Qwen3Decoder::Arrays&) {};
    auto cache = preparedCache();
    const std::vector<int64_t> order = liveOrder(*cache);
    Dispatches seen;
    const mx::array out =
        d->forward(randn({1, c.rows, 256}, 8), slice(order, order.size() - c.rows, order.size()), *cache, passed);
    EXPECT_EQ(out.shape(), (mx::Shape{1, c.rows, 256}));
    EXPECT_EQ(seen(Dispatches::ring), c.ringDispatches);
    EXPECT_EQ(seen(Dispatches::residual), c.residualDispatches);
  }
}

// Lanes of 1 and 3 rows (one with an adapter on attention and MLP) give what each lane gives alone, and
// write only their own slots: the caches end as the single-lane forwards leave them.
TEST(Qwen3DecoderForwardsTest, LanesEqualSingleLaneForwards) {
  auto d = randomDecoder();
  d->fusedRingAttention = true;
  std::vector<DecoderAdapter::LayerFactors> factors(kLayers);
  factors[0]["q_proj"] = {randn({256, 4}, 1, 0.1f), randn({4, 512}, 2, 0.1f)};
  factors[3]["gate_proj"] = {randn({256, 4}, 3, 0.1f), randn({4, 512}, 4, 0.1f)};
  auto adapter = std::make_shared<const DecoderAdapter>(factors);
  auto a = preparedCache(4), b = preparedCache(3);
  const std::vector<int64_t> orderA = liveOrder(*a), orderB = liveOrder(*b);
  const mx::array xa = randn({1, 17, 256}, 11), xb = randn({1, 16, 256}, 12);
  d->forward(rowsOf(xa, 0, 16), slice(orderA, 0, 16), *a);
  d->forward(rowsOf(xb, 0, 13), slice(orderB, 0, 13), *b);
  auto aloneA = a->copy(), aloneB = b->copy();
  const LaneForward laneA(rowsOf(xa, 16, 17), slice(orderA, 16, 17), a);
  const LaneForward laneB(rowsOf(xb, 13, 16), slice(orderB, 13, 16), b, adapter);
  const mx::array expectedA = d->forward(laneA.inputEmbeds, laneA.writeSlots, *aloneA);
  const mx::array expectedB = d->forward(laneB.inputEmbeds, laneB.writeSlots, *aloneB, adapter);

  const std::vector<mx::array> out = d->forwardLanes({laneA, laneB});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].shape(), (mx::Shape{1, 1, 256}));
  expectClose(out[0], expectedA);
  expectClose(out[1], expectedB);
  for (int l = 0; l < kLayers; ++l) {
    SCOPED_TRACE(l);
    expectClose(a->layers[l].keys, aloneA->layers[l].keys, 1e-5f);
    expectClose(a->layers[l].values, aloneA->layers[l].values, 1e-5f);
    expectClose(b->layers[l].keys, aloneB->layers[l].keys, 1e-5f);
  }
  // One lane is exactly the streaming forward.
  auto again = aloneA->copy(), one = aloneA->copy();
  EXPECT_TRUE(same(d->forwardLanes({LaneForward(laneA.inputEmbeds, laneA.writeSlots, one)})[0],
                   d->forward(laneA.inputEmbeds, laneA.writeSlots, *again)));
}

// Two lanes of different text lengths through one batch-2 cache and a plan: each lane's rows are the
// causal forward of its own sequence, the shorter lane padded to the trash slot.
TEST(Qwen3DecoderForwardsTest, PlanForwardEqualsPerLaneForwards) {
  auto d = randomDecoder();
  const mx::array x = randn({2, 17, 256}, 13);
  auto batched = std::make_shared<RingKVCache>(kLayout, kLayers, kTiny.nKVHeads, kTiny.headDim, 2, mx::float32);
  for (int i = 0; i < 9; ++i) batched->allocateAudioSlot(i);
  const std::vector<int64_t> order0 = liveOrder(*preparedCache(4)), order1 = liveOrder(*preparedCache(3));
  const RingKVCache::KVPlan plan = batched->plan({{batched->logicalMap(5, 4), order0}, {batched->logicalMap(5, 3), order1}});
  ASSERT_EQ(plan.nQuery, 17);
  const mx::array out = d->forwardPlan(x, plan, *batched);
  EXPECT_EQ(out.shape(), (mx::Shape{2, 17, 256}));
  expectClose(out[mx::range(0, 1)], d->forwardCausal(x[mx::range(0, 1)]));
  expectClose(out[mx::range(1, 2), mx::range(0, 16)], d->forwardCausal(x[mx::range(1, 2), mx::range(0, 16)]));
}

// The capture holds the research layers' ring arrays as they were before the forward, the input of the
// first research layer, the map, the slots and the results.
TEST(Qwen3DecoderForwardsTest, ResearchCapture) {
  auto d = randomDecoder();
  const mx::array x = randn({1, 17, 256}, 14);
  auto cache = preparedCache();
  const std::vector<int64_t> order = liveOrder(*cache);
  d->forward(rowsOf(x, 0, 14), slice(order, 0, 14), *cache);
  auto traced = cache->copy(), plain = cache->copy();
  const LayerKV before1 = cache->layers[1];
  Qwen3Decoder::Arrays captured;
  int calls = 0;
  d->researchCapture = [&](const Qwen3Decoder::Arrays& a) {
    captured = a;
    ++calls;
  };
  const std::vector<int64_t> slots = slice(order, 14, 17);
  const mx::array result = d->forwardUnrecorded(rowsOf(x, 14, 17), slots, *cache);
  EXPECT_EQ(calls, 1);
  std::set<std::string> keys;
  for (const auto& [k, v] : captured) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"expected_hidden", "expected_logits", "input", "keys_1", "keys_2", "keys_3",
                                         "keys_4", "log_map", "values_1", "values_2", "values_3", "values_4",
                                         "write_slots"}));
  EXPECT_TRUE(same(captured.at("keys_1"), before1.keys));
  EXPECT_TRUE(same(captured.at("values_1"), before1.values));
  EXPECT_FALSE(same(captured.at("keys_1"), cache->layers[1].keys));
  EXPECT_EQ(captured.at("log_map").to_vector<int32_t>(), cache->logMap);
  EXPECT_EQ(captured.at("write_slots").to_vector<int32_t>(), (std::vector<int32_t>(slots.begin(), slots.end())));
  EXPECT_TRUE(same(captured.at("expected_hidden"), result));
  EXPECT_TRUE(same(captured.at("expected_logits"), d->lmHead(result)));

  d->researchCapture = nullptr;
  d->rewindTrace = std::make_shared<RewindDecoderTrace>();
  d->forward(rowsOf(x, 14, 17), slots, *traced);
  EXPECT_TRUE(same(captured.at("input"), d->rewindTrace->arrays.at("layer.01.input")));
  d->rewindTrace = nullptr;
  EXPECT_TRUE(same(d->forward(rowsOf(x, 14, 17), slots, *plain), result));
}

// The live condition is added to the row written at the last task-prefix slot only: rows before it are
// untouched, and a later forward with no row there is unchanged.
TEST(Qwen3DecoderForwardsTest, LiveConditionReachesOnlyTheLastTaskPrefixRow) {
  auto d = randomDecoder();
  const mx::array x = randn({1, 17, 256}, 15);
  auto plainCache = preparedCache(), conditionedCache = preparedCache();
  const std::vector<int64_t> order = liveOrder(*plainCache);
  const auto at = std::find(order.begin(), order.end(), kLastTaskPrefixSlot) - order.begin();
  ASSERT_EQ(at, 12);
  const std::vector<int64_t> prompt = slice(order, 0, 13), text = slice(order, 13, 17);
  const mx::array plain = d->forward(rowsOf(x, 0, 13), prompt, *plainCache);
  d->researchLiveCondition = randn({256}, 16);
  const mx::array conditioned = d->forward(rowsOf(x, 0, 13), prompt, *conditionedCache);
  EXPECT_LE(maxAbsDifference(rowsOf(conditioned, 0, 12), rowsOf(plain, 0, 12)), 1e-6f);
  EXPECT_GT(maxAbsDifference(rowsOf(conditioned, 12, 13), rowsOf(plain, 12, 13)), 1e-2f);

  auto withCondition = plainCache->copy();
  const mx::array textConditioned = d->forward(rowsOf(x, 13, 17), text, *withCondition);
  d->researchLiveCondition.reset();
  EXPECT_LE(maxAbsDifference(textConditioned, d->forward(rowsOf(x, 13, 17), text, *plainCache)), 1e-6f);
}

TEST(Qwen3DecoderForwardsTest, TraceKeys) {
  auto d = randomDecoder();
  d->fusedRingAttention = d->fusedResidualNorm = true;
  d->rewindTrace = std::make_shared<RewindDecoderTrace>();
  auto cache = preparedCache();
  const std::vector<int64_t> order = liveOrder(*cache);
  const mx::array x = randn({1, 2, 256}, 17);
  const mx::array out = d->forward(x, slice(order, 0, 2), *cache);
  std::set<std::string> expected{"final_norm"};
  for (int l = 0; l < kLayers; ++l)
    for (const char* name : {"input", "input_norm", "q_proj", "k_proj", "v_proj", "q_norm", "k_norm", "q_rope",
                             "k_gather", "v_gather", "k_rope", "attention_context", "attention_output",
                             "attention_residual", "post_attention_norm", "mlp_down", "output"})
      expected.insert(RewindDecoderTrace::layerKey(l, name));
  std::set<std::string> keys;
  for (const auto& [k, v] : d->rewindTrace->arrays) keys.insert(k);
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(keys.contains("layer.03.input"));
  EXPECT_TRUE(same(d->rewindTrace->arrays.at("layer.00.input"), x));
  EXPECT_TRUE(same(d->rewindTrace->arrays.at("final_norm"), out));
}

// A recorder captures the first forward of each situation with its hidden states, its last row's logits
// and the cache before and after; a repeat of the situation only counts.
TEST(Qwen3DecoderForwardsTest, GoldenRecorderCapturesFirstForwardOfEachSituation) {
  platform::testing::TempFolder folder("decoder-golden");
  auto d = randomDecoder();
  auto recorder = RewindGoldenRecorder::make(folder.path()).value();
  d->goldenRecorder = recorder;
  auto cache = preparedCache();
  const std::vector<int64_t> order = liveOrder(*cache);
  const mx::array x = randn({1, 3, 256}, 18);
  const auto beforeKeys = cache->layers[1].keys;
  const mx::array out = d->prefillHiddens(x, slice(order, 0, 3), *cache);
  d->forward(randn({1, 3, 256}, 19), slice(order, 0, 3), *cache);
  d->forwardUnrecorded(randn({1, 1, 256}, 20), slice(order, 16, 17), *cache);
  EXPECT_EQ(recorder->decoderCalls, 2);
  EXPECT_EQ(recorder->decoderCaptures, 1);
  ASSERT_TRUE(recorder->check().has_value());

  // Nine audio rows in a ring of six: wrapped.
  const auto [arrays, metadata] =
      mx::load_safetensors((folder.path() / "decoder-0001-append-wrapped-prefix.safetensors").string(),
                           mx::Device{mx::Device::cpu});
  EXPECT_TRUE(same(arrays.at("input_embeds"), x));
  EXPECT_TRUE(same(arrays.at("expected_hidden"), out));
  EXPECT_TRUE(same(arrays.at("expected_last_logits"), d->lmHead(rowsOf(out, 2, 3))));
  EXPECT_TRUE(same(arrays.at("before_keys_1"), beforeKeys));
  EXPECT_FALSE(same(arrays.at("after_keys_1"), beforeKeys));
  EXPECT_EQ(arrays.at("write_slots").to_vector<int32_t>(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(arrays.at("cursors").to_vector<int32_t>(), (std::vector<int32_t>{9, 6, 5, 4}));
  EXPECT_EQ(metadata.at("phase"), "append");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator{}), 1);
}

TEST(Qwen3DecoderForwardsTest, GoldenRoPEBasis) {
  auto d = randomDecoder();
  auto empty = d->goldenRoPEBasis(0);
  EXPECT_EQ(empty.at("rope_f32_basis_input").shape(), (mx::Shape{1, 1, 0, 128}));
  EXPECT_EQ(empty.at("rope_f32_basis").shape(), (mx::Shape{1, 1, 0, 128}));
  auto basis = d->goldenRoPEBasis(6);
  const std::vector<float> input = basis.at("rope_f32_basis_input").to_vector<float>();
  const std::vector<float> rotated = basis.at("rope_f32_basis").to_vector<float>();
  ASSERT_EQ(rotated.size(), 6u * 128);
  for (int p = 0; p < 6; ++p)
    for (int i = 0; i < 64; ++i) {
      const double f = std::pow(10000.0, -2.0 * i / 128.0);
      // float32 angle: the exponent's rounding scaled by its size, pow's and the product's; then cos's, sin's and
      // the rotation's own.
      const double bound = (std::log(10000.0) * 2.0 * i / 128.0 + 3) * 0x1p-24 * p * f + 3 * 0x1p-24;
      EXPECT_EQ(input[p * 128 + i], 1.0f);
      EXPECT_EQ(input[p * 128 + 64 + i], 0.0f);
      EXPECT_NEAR(rotated[p * 128 + i], std::cos(p * f), bound) << p << " " << i;
      EXPECT_NEAR(rotated[p * 128 + 64 + i], std::sin(p * f), bound) << p << " " << i;
    }
}

TEST(Qwen3DecoderForwardsDeathTest, MisusesStop) {
  auto d = randomDecoder();
  auto cache = preparedCache();
  const std::vector<int64_t> order = liveOrder(*cache);
  const mx::array x = randn({1, 1, 256}, 21);
  EXPECT_DEATH(d->forward(mx::zeros({1, 0, 256}), {}, *cache), "no write slots");
  EXPECT_DEATH(d->forward(x, {999}, *cache), "outside the cache's map");
  const LaneForward lane(x, {order[0]}, cache);
  EXPECT_DEATH(d->forwardLanes({lane, lane}), "share one cache");
  EXPECT_DEATH(d->forwardLanes({}), "no lanes");
  auto adapter = std::make_shared<const DecoderAdapter>(std::vector<DecoderAdapter::LayerFactors>(kLayers));
  platform::testing::TempFolder folder("decoder-golden-misuse");
  d->goldenRecorder = RewindGoldenRecorder::make(folder.path()).value();
  EXPECT_DEATH(d->forward(x, {order[0]}, *cache, adapter), "golden recorder");
  EXPECT_DEATH(d->forwardLanes({lane, LaneForward(x, {order[0]}, preparedCache())}), "hook");
}

}  // namespace
}  // namespace tamsel::engine
