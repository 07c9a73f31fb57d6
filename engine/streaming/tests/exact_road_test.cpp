// The pulse loop's default road against its exact road (PulseLoop::exactRoad: every head computed, the
// drain's scaffold and seed in forwards of their own): a spoken phrase dictated through the service in
// 20 ms blocks gives, pulse by pulse, the same tokens, the same rows behind them, the same logits, the same
// final text and the same keys and values in the ring after the drain on both.
#include <gtest/gtest.h>

#include "engine/streaming/inference_service.h"
#include "engine/streaming/tests/tiny_service.h"

namespace tamsel::engine {
namespace {

struct Road {
  std::vector<std::vector<int32_t>> tokens;  // per pulse
  std::vector<mx::array> rows;               // per token, the row that chose it, then each pulse's final row
  std::vector<int32_t> committed;
  std::string text;
  int64_t skippedHeads = 0;
  std::vector<std::vector<float>> ring;  // every layer's keys and values after the finish's drain
};

class ExactRoadTest : public ::testing::Test {
 protected:
  // Two decoder layers (a layer's keys and values then rest on the attention below it), 256 wide, over the
  // real vocabulary's size; every frame voiced.
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("exact-road");
    packs::testing::writeTinyPack(folder_->path() / "pack", {});
    const Qwen3DecoderConfig decoder{256, 2, 4, 2, 64, 512, 151936, 1e-6f, 1'000'000.0f, true};
    const AudioEncoderConfig encoder{128, 64, 4, 1, 128, 16, 256, 50, 800};
    InferenceService::Towers towers{std::make_shared<Qwen3Decoder>(decoder),
                                    std::make_shared<Qwen3AudioEncoder>(encoder)};
    testing::randomize(*towers.decoder, 21);
    testing::randomize(*towers.encoder, 22);
    ::testing::internal::CaptureStderr();
    auto made = InferenceService::make(std::move(towers), {.vocab = folder_->path() / "pack" / "vocab.json"},
                                       platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    if (!made) throw std::runtime_error(description(made.error()));
    service_ = made->release();
    service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
  }
  static void TearDownTestSuite() {
    delete service_;
    delete folder_;
  }

  static Road dictate(std::span<const float> audio, bool exact, int64_t tokensPerPulse) {
    // The dictation's 0.32 s pulse, as the application and streaming_pulse_bench run it.
    const auto id = service_->createSession(*EncoderStreamPolicy::parse("ring:4:1:lazy:b2+1:p32"), std::nullopt, std::nullopt);
    EXPECT_TRUE(id.has_value());
    const auto session = service_->streamingSession(*id);
    PulseLoop& loop = session->pulseLoop();
    loop.exactRoad = exact;
    loop.maxTokensPerPulse = tokensPerPulse;
    Road road;
    session->lane0().onPulse = [&](const PulseResult& result) {
      road.tokens.push_back(result.tokens);
      road.rows.insert(road.rows.end(), result.hiddens.begin(), result.hiddens.end());
      if (result.finalHidden) road.rows.push_back(*result.finalHidden);
      road.skippedHeads += loop.lastPulseWork().skippedHeads;
    };
    for (size_t at = 0; at < audio.size(); at += 320)
      EXPECT_TRUE(service_->append(*id, audio.subspan(at, std::min<size_t>(320, audio.size() - at)), 16000));
    const auto final = service_->finish(*id);
    EXPECT_TRUE(final.has_value());
    road.text = final ? final->transcript : "";
    road.committed = loop.committedTokens();
    for (const auto& layer : session->lane0().cache->layers)
      for (const mx::array& a : {layer.keys, layer.values}) road.ring.push_back(mx::astype(a, mx::float32).to_vector<float>());
    service_->remove(*id);
    return road;
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline InferenceService* service_ = nullptr;
};

TEST_F(ExactRoadTest, EveryPulseDecodesWhatTheExactRoadDecodes) {
  const auto phrase = testing::spokenPhrase(folder_->path(), "Dictation turns speech into text while you talk, and the words appear a moment later.");
  // Random weights seldom end a text, so pulses end at their budget of tokens (two, or eight, where the
  // text window fills and the window's capacity stops some) and the drain runs its every round: the
  // default road leaves out the heads at the budgets' ends and joins each round's scaffold and seed.
  for (const int64_t budget : {int64_t(2), int64_t(8)}) {
    SCOPED_TRACE("tokens per pulse " + std::to_string(budget));
    const Road exact = dictate(phrase, true, budget), fast = dictate(phrase, false, budget);
    EXPECT_EQ(exact.skippedHeads, 0);
    EXPECT_GT(fast.skippedHeads, 0) << "the budget's end should leave heads out";
    ASSERT_GE(exact.tokens.size(), 8u);
    EXPECT_EQ(fast.tokens, exact.tokens);
    EXPECT_EQ(fast.committed, exact.committed);
    EXPECT_EQ(fast.text, exact.text);
    EXPECT_TRUE(fast.ring == exact.ring) << "the ring's keys and values after the drain differ";
    ASSERT_EQ(fast.rows.size(), exact.rows.size());
    // Bound 0, bit for bit: both roads run the same kernels on every row in the same order (a row's
    // products do not depend on the rows beside it, nor its attention on rows after it) and differ only in
    // heads whose choice nothing reads and in how the drain's rows are grouped into forwards, so every
    // row and its logits are the same bits on every machine. A change that reorders sums must state its
    // own bound here.
    for (size_t i = 0; i < exact.rows.size(); ++i) {
      const auto a = mx::astype(exact.rows[i], mx::float32).to_vector<float>();
      const auto b = mx::astype(fast.rows[i], mx::float32).to_vector<float>();
      ASSERT_EQ(a, b) << "row " << i;
      const auto la = mx::astype(service_->decoder->lmHead(exact.rows[i]), mx::float32).to_vector<float>();
      const auto lb = mx::astype(service_->decoder->lmHead(fast.rows[i]), mx::float32).to_vector<float>();
      ASSERT_EQ(la, lb) << "logits of row " << i;
    }
  }
}

}  // namespace
}  // namespace tamsel::engine
