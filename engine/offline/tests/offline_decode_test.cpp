// The offline decoder pass, its caches and decode state, padded prefill and greedy generation, over
// tiny random towers of the real vocabulary size.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/offline/offline_asr.h"
#include "engine/offline/tests/tiny_offline.h"
#include "engine/tests/engine_test_support.h"
#include "mx/testing/reference_script.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Adapters = std::vector<std::shared_ptr<const DecoderAdapter>>;

using testing::maxAbsDifference;

TEST(OfflineKV, GrowsInStepsOf256AndKeepsWhatItHolds) {
  OfflineKV cache;
  const mx::array first = mx::random::normal({2, 2, 255, 4}, mx::float32, 0, 1, mx::random::key(1));
  auto [keys, values] = cache.update(first, mx::multiply(first, mx::array(2.0f)));
  EXPECT_EQ(cache.keys->shape(2), 256);
  EXPECT_EQ(keys.shape(), (mx::Shape{2, 2, 255, 4}));
  const mx::array one = mx::ones({2, 2, 1, 4}, mx::float32);
  cache.update(one, one);  // exactly 256: no growth
  EXPECT_EQ(cache.keys->shape(2), 256);
  std::tie(keys, values) = cache.update(one, one);  // one more: 512
  EXPECT_EQ(cache.keys->shape(2), 512);
  EXPECT_EQ(cache.offset(), 257);
  EXPECT_EQ(keys.shape(2), 257);
  EXPECT_EQ(maxAbsDifference(mx::slice(values, {0, 0, 0, 0}, {2, 2, 255, 4}), mx::multiply(first, mx::array(2.0f))), 0.0f);
  EXPECT_EQ(maxAbsDifference(mx::slice(keys, {0, 0, 255, 0}, {2, 2, 257, 4}), mx::ones({2, 2, 2, 4}, mx::float32)), 0.0f);
  EXPECT_EQ(mx::sum(mx::abs(mx::slice(*cache.keys, {0, 0, 257, 0}, {2, 2, 512, 4}))).item<float>(), 0.0f);
}

TEST(LaneOutput, MeanLogprobOfAnEmptyLaneIsZero) {
  EXPECT_EQ(LaneOutput{}.meanLogprob(), 0.0f);
  EXPECT_FLOAT_EQ((LaneOutput{{1, 2}, std::nullopt, -3.0f}).meanLogprob(), -1.5f);
}

TEST(RepeatingTail, FindsTheShortestRepeatingPeriod) {
  auto run = [](std::vector<int32_t> unit, size_t copies, std::vector<int32_t> head = {7, 8, 9}) {
    for (size_t i = 0; i < copies; ++i) head.insert(head.end(), unit.begin(), unit.end());
    return head;
  };
  auto alternating = [](size_t n) {
    std::vector<int32_t> tokens;
    for (size_t i = 0; i < n; ++i) tokens.push_back(i % 2 ? 5 : 6);
    return tokens;
  };
  using Tail = std::optional<std::pair<int64_t, int64_t>>;
  const struct {
    std::vector<int32_t> tokens;
    Tail tail;
  } cases[] = {{run({4}, 16), std::pair{1, 15}},         {run({4}, 15), std::nullopt},
               {run({1, 2, 3}, 10), std::pair{3, 27}},   {run({1, 2, 3}, 9), std::nullopt},
               {alternating(29), std::nullopt},          {alternating(30), std::pair{6, 24}},
               {alternating(32), std::pair{2, 30}},      {run({1, 2, 3, 4, 5, 6, 7}, 4), std::pair{7, 21}},
               {run({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 8), std::nullopt},
               {{}, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(OfflineASR::repeatingTail(c.tokens), c.tail) << c.tokens.size();
}

class OfflineDecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("offline-decode");
    asr_ = new std::shared_ptr<OfflineASR>(testing::tinyOfflineASR(folder_->path() / "vocab"));
  }
  static void TearDownTestSuite() {
    delete asr_;
    delete folder_;
  }
  static OfflineASR& asr() { return **asr_; }
  static std::shared_ptr<const EncodedAudio> audio(int rows, uint64_t seed) {
    return std::make_shared<const EncodedAudio>(
        EncodedAudio{mx::random::normal({rows, 64}, mx::float32, 0, 1, mx::random::key(seed)), rows * 0.08});
  }
  // A prompt of `rows` rows in all: a short token run and audio rows.
  static Prompt prompt(int rows, uint64_t seed) {
    return {PromptPiece::tokens({151644, 872}), PromptPiece::audio(audio(rows - 2, seed))};
  }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline std::shared_ptr<OfflineASR>* asr_ = nullptr;
};

TEST_F(OfflineDecodeTest, SpeechPromptsEmbedAndLayOutTheirRuns) {
  const auto clip = audio(5, 3);
  auto pieces = asr().speechPrompt(clip, {11528, 6364, 151704});
  EXPECT_EQ(std::get<std::vector<int32_t>>(pieces[0].value).size(), 9u);
  EXPECT_EQ(std::get<std::vector<int32_t>>(pieces[2].value),
            (std::vector<int32_t>{151670, 151645, 198, 151644, 77091, 198, 11528, 6364, 151704}));
  EXPECT_EQ(asr().embed(pieces).shape(), (mx::Shape{9 + 5 + 9, 64}));
  EXPECT_EQ(asr().embed({PromptPiece::tokens({}), PromptPiece::audio(clip)}).shape(), (mx::Shape{5, 64}));

  asr().prompt = PromptStyle::noSystem;
  EXPECT_EQ(std::get<std::vector<int32_t>>(asr().speechPrompt(clip, {})[0].value), (std::vector<int32_t>{151644, 872, 198, 151669}));
  EXPECT_EQ(std::get<std::vector<int32_t>>(asr().speechPrompt(clip, {}, PromptStyle::official)[0].value).size(), 9u);
  auto layout = asr().promptLayout(CaptionLanguage::english());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->first.size(), 4u);
  EXPECT_EQ(layout->second.back(), 151704);
  asr().prompt = PromptStyle::official;
  EXPECT_EQ(asr().promptLayout(std::nullopt)->second.size(), 6u);
  EXPECT_EQ(asr().promptLayout(CaptionLanguage{"Korean"}).error().description(),
            "Korean cannot be forced (its name is not one Qwen3 token)");
}

TEST_F(OfflineDecodeTest, DockBiasLowersOnlyTheListedIdsOfEachLane) {
  const mx::array bias = asr().dockBias({{5, 151935, 151936}, {}}, 2.5f);
  EXPECT_EQ(bias.shape(), (mx::Shape{2, 151936}));
  EXPECT_EQ(mx::sum(bias).item<float>(), -5.0f);
  EXPECT_EQ(mx::slice(bias, {0, 5}, {1, 6}).item<float>(), -2.5f);
  EXPECT_EQ(mx::sum(mx::abs(mx::slice(bias, {1, 0}, {2, 151936}))).item<float>(), 0.0f);
}

TEST_F(OfflineDecodeTest, PaddedLanesMatchTheirPromptsDecodedAlone) {
  const std::vector<Prompt> prompts{prompt(5, 10), prompt(3, 11)};
  ASRWork work;
  auto [state, logits] = asr().prefill(prompts, Adapters(2), work);
  EXPECT_EQ(work.prefillRows, 10);  // lanes × the longest prompt, not the sum of lengths
  EXPECT_EQ(state->promptLength, 5);
  ASSERT_TRUE(state->padColumns);
  EXPECT_EQ(state->padColumns->shape(), (mx::Shape{2, 1, 1, 5}));
  EXPECT_TRUE(std::isinf(mx::slice(*state->padColumns, {1, 0, 0, 1}, {2, 1, 1, 2}).item<float>()));
  EXPECT_EQ(mx::slice(*state->padColumns, {1, 0, 0, 2}, {2, 1, 1, 3}).item<float>(), 0.0f);
  state->steps = 3;
  EXPECT_EQ(state->stepMask().additive->shape(3), 5 + 4);
  state->steps = 0;

  // Rotary scores depend on relative positions only, and pad columns are hidden: each lane's logits are
  // those of its prompt alone, up to float32 rounding of the reordered sums (logits are O(1)).
  for (size_t lane = 0; lane < prompts.size(); ++lane) {
    ASRWork alone;
    auto [single, singleLogits] = asr().prefill({prompts[lane]}, Adapters(1), alone);
    EXPECT_FALSE(single->padColumns);
    EXPECT_TRUE(single->stepMask().isNone());
    EXPECT_LT(maxAbsDifference(mx::slice(logits, {int(lane), 0}, {int(lane) + 1, 151936}), singleLogits), 2e-4f) << lane;
  }
}

TEST_F(OfflineDecodeTest, EqualPromptsBatchLikeEachAloneAndSelectDuplicatesALane) {
  const std::vector<Prompt> prompts{prompt(4, 20), prompt(4, 21)};
  ASRWork work;
  auto batch = asr().generateCapturing(prompts, {6, 6}, Adapters(2), work);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->second->padColumns);
  for (size_t lane = 0; lane < prompts.size(); ++lane) {
    auto alone = asr().generateCapturing({prompts[lane]}, {6}, Adapters(1), work);
    EXPECT_EQ(alone->first[0].tokens, batch->first[lane].tokens) << lane;
    EXPECT_NEAR(alone->first[0].logprob, batch->first[lane].logprob, 1e-3f) << lane;
  }
  EXPECT_EQ(work.batches, 3);

  // Two copies of lane 1 continue identically.
  auto [state, logits] = asr().prefill(prompts, Adapters(2), work);
  auto twins = state->select({1, 1});
  EXPECT_EQ(twins->batch, 2);
  EXPECT_FALSE(twins->capture);
  const mx::array token = mx::array({int32_t(1879), int32_t(1879)}, {2, 1});
  const mx::array out = asr().decoder->forwardOffline(asr().decoder->embed(token), twins->cachePointers(),
                                                      twins->stepMask(), std::nullopt);
  EXPECT_LT(maxAbsDifference(mx::slice(out, {0, 0, 0}, {1, 1, 64}), mx::slice(out, {1, 0, 0}, {2, 1, 64})), 1e-6f);
}

TEST_F(OfflineDecodeTest, NoAdapterListIsEmptySlotsAndCaptureSeesEveryLayerInOrder) {
  const mx::array x = mx::random::normal({2, 3, 64}, mx::float32, 0, 1, mx::random::key(40));
  DecodeState a(2, std::nullopt, 3, 2), b(2, std::nullopt, 3, 2);
  std::vector<int64_t> seen;
  std::vector<mx::array> captured;
  const mx::array plain = asr().decoder->forwardOffline(x, a.cachePointers(), OfflineMask::causalMask(), std::nullopt,
                                                        [&](int64_t layer, const mx::array& h) {
                                                          seen.push_back(layer);
                                                          captured.push_back(h);
                                                        });
  const mx::array slots = asr().decoder->forwardOffline(x, b.cachePointers(), OfflineMask::causalMask(), Adapters(2));
  EXPECT_EQ(maxAbsDifference(plain, slots), 0.0f);
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1}));
  const auto& norm = *asr().decoder->finalNorm();
  EXPECT_EQ(maxAbsDifference(mx::fast::rms_norm(captured[1], norm.weight(), norm.eps), plain), 0.0f);
  EXPECT_EQ(a.caches[0]->offset(), 3);
}

TEST_F(OfflineDecodeTest, PaddedPrefillAndGreedyStepsMatchTorchWithPerLaneAdapters) {
  // Lane 0's adapter corrects layer 0's query and layer 1's down projection; lane 1 has none.
  auto factor = [](int rows, int cols, uint64_t seed) {
    return mx::random::normal({rows, cols}, mx::float32, 0, 1.0f, mx::random::key(seed));
  };
  std::vector<DecoderAdapter::LayerFactors> layers(2);
  layers[0]["q_proj"] = {factor(64, 4, 80), factor(4, 64, 81)};
  layers[1]["down_proj"] = {factor(128, 4, 82), factor(4, 64, 83)};
  const auto adapter = std::make_shared<const DecoderAdapter>(layers);
  const std::vector<Prompt> prompts{prompt(5, 70), prompt(3, 71)};
  const Adapters slots{adapter, nullptr};
  ASRWork work;
  auto [state, logits] = asr().prefill(prompts, slots, work);
  auto generated = asr().generateCapturing(prompts, {6, 6}, slots, work);
  ASSERT_TRUE(generated);

  std::unordered_map<std::string, mx::array> arrays{{"prefill_logits", logits}};
  for (const auto& [path, value] : asr().decoder->flattened_parameters()) arrays.insert_or_assign("w." + path, value);
  for (size_t lane = 0; lane < prompts.size(); ++lane) {
    arrays.insert_or_assign("lane." + std::to_string(lane), asr().embed(prompts[lane]));
    const auto& tokens = generated->first[lane].tokens;
    arrays.insert_or_assign("tokens." + std::to_string(lane), mx::array(tokens.begin(), {int(tokens.size())}, mx::int32));
  }
  for (size_t layer = 0; layer < layers.size(); ++layer)
    for (const auto& [name, pair] : layers[layer]) {
      const std::string key = "adapter.0.layers." + std::to_string(layer) + "." + name;
      arrays.insert_or_assign(key + ".a", pair.a);
      arrays.insert_or_assign(key + ".b", pair.b);
    }
  mx::testing::checkWithReferenceScript("engine/offline/tests/offline_prefill_reference.py", arrays,
                                        {{"heads", "4"}, {"kv_heads", "2"}, {"eps", "1e-6"}, {"theta", "1000000"},
                                         {"layers", "2"}, {"lanes", "2"}});

  // The neighbour without an adapter is unchanged by its lane's adapter (its delta rows are zeros).
  auto [plainState, plainLogits] = asr().prefill(prompts, Adapters(2), work);
  EXPECT_LT(maxAbsDifference(mx::slice(logits, {1, 0}, {2, 151936}), mx::slice(plainLogits, {1, 0}, {2, 151936})), 1e-6f);
  // Lane 0's delta moves its logits (≈ 7e-4 on logits of 0.1) far past the reference's error (≈ 2e-8).
  EXPECT_GT(maxAbsDifference(mx::slice(logits, {0, 0}, {1, 151936}), mx::slice(plainLogits, {0, 0}, {1, 151936})), 1e-4f);
}

// Towers steered so that the output repeats the input token: attention and MLP outputs zeroed, so the
// final hidden state is the last input's embedding, whose own row scores highest through the tied head.
class SteeredDecodeTest : public OfflineDecodeTest {
 protected:
  static void SetUpTestSuite() {
    OfflineDecodeTest::SetUpTestSuite();
    mx::nn::ParameterList zeroed;
    for (const auto& [path, value] : asr().decoder->flattened_parameters())
      if (path.ends_with("o_proj.weight") || path.ends_with("down_proj.weight")) zeroed.emplace_back(path, mx::zeros_like(value));
      else if (path == "norm.weight") zeroed.emplace_back(path, mx::ones_like(value));
    asr().decoder->update(zeroed, mx::nn::Verify::none);
  }
  static void setEmbeddingRow(int32_t id, const mx::array& row) {
    mx::array table = asr().decoder->embedTokens()->weight();
    table = mx::slice_update(table, mx::reshape(row, {1, -1}), {id, 0}, {id + 1, int(table.shape(1))});
    asr().decoder->update({{"embed_tokens.weight", table}}, mx::nn::Verify::none);
  }
  static mx::array embeddingRow(int32_t id) { return mx::squeeze(asr().decoder->embed(mx::array({id}, {1})), 0); }
};

TEST_F(SteeredDecodeTest, ARepeatingLaneIsTrimmedToOneCopyAndCapsHold) {
  // The prompts end in newline (198): every lane repeats it.
  const std::vector<Prompt> prompts{asr().speechPrompt(audio(3, 50), {}), asr().speechPrompt(audio(5, 51), {})};
  ASRWork work;
  auto result = asr().generateCapturing(prompts, {100, 0}, Adapters(2), work);
  ASSERT_TRUE(result);
  const auto& [lanes, state] = *result;
  EXPECT_EQ(lanes[0].tokens, (std::vector<int32_t>{198}));
  EXPECT_EQ(lanes[0].stop, ASRDecodeResult::Stop::repetition);
  EXPECT_EQ(lanes[1].tokens, (std::vector<int32_t>{198}));  // cap 0 still keeps one token
  EXPECT_EQ(lanes[1].stop, ASRDecodeResult::Stop::maxTokens);
  // Every step sees the same hidden state, so lane 0's sum holds sixteen of lane 1's one log-probability,
  // the fifteen trimmed tokens included.
  EXPECT_NEAR(lanes[0].logprob, 16 * lanes[1].logprob, 1e-3f * std::abs(lanes[0].logprob));
  EXPECT_EQ(work.decodeSteps, 16);  // the lookahead runs one step past the sixteenth token's read
  EXPECT_EQ(work.generatedTokens, 2);
  EXPECT_EQ(work.batches, 1);
  EXPECT_EQ(state->steps, 16);
  EXPECT_FALSE(state->capture);  // no timing head
  EXPECT_TRUE(state->stepHiddens.empty());
}

TEST_F(SteeredDecodeTest, WithoutTheRepetitionStopARepeatingLaneRunsToItsCap) {
  asr().repetitionStop = false;
  ASRWork work;
  auto result = asr().generateCapturing({asr().speechPrompt(audio(3, 50), {})}, {40}, Adapters(1), work);
  asr().repetitionStop = true;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first[0].tokens, std::vector<int32_t>(40, 198));
  EXPECT_EQ(result->first[0].stop, ASRDecodeResult::Stop::maxTokens);
  EXPECT_EQ(work.decodeSteps, 40);
  EXPECT_EQ(work.generatedTokens, 40);
}

TEST_F(SteeredDecodeTest, AFirstEndTokenStopsTheLaneAfterOneStep) {
  const mx::array newline = embeddingRow(198), original = embeddingRow(151645);
  setEmbeddingRow(151645, mx::multiply(newline, mx::array(3.0f)));
  ASRWork work;
  auto result = asr().generateCapturing({asr().speechPrompt(audio(4, 60), {})}, {10}, Adapters(1), work);
  setEmbeddingRow(151645, original);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first[0].tokens.empty());
  EXPECT_EQ(result->first[0].stop, ASRDecodeResult::Stop::eos);
  EXPECT_EQ(work.decodeSteps, 1);
  EXPECT_EQ(work.generatedTokens, 0);
  EXPECT_FALSE(asr().generateCapturing({}, {}, {}, work));
  EXPECT_EQ(work.batches, 1);
}

TEST_F(OfflineDecodeTest, ListLengthsArePreconditions) {
  ASRWork work;
  EXPECT_DEATH(asr().prefill({}, {}, work), "at least one prompt");
  EXPECT_DEATH(asr().generateCapturing({prompt(3, 1)}, {4}, Adapters(2), work), "one adapter slot per prompt");
  EXPECT_DEATH(asr().generateCapturing({prompt(3, 1)}, {}, Adapters(1), work), "one cap per prompt");
}

}  // namespace
}  // namespace tamsel::engine
