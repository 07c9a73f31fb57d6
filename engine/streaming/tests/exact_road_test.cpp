// The pulse loop's default road against its exact road (PulseLoop::exactRoad: every head computed, the
// drain's scaffold and seed in forwards of their own): a spoken phrase dictated through the service in
// 20 ms blocks gives, pulse by pulse, the same tokens, the same rows behind them, the same logits, the same
// final text and the same keys and values in the ring after the drain on both, also where tokens freeze
// a pulse after they are made (the default road then writes a pulse's last token before the next pulse).
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/streaming/inference_service.h"
#include "engine/streaming/tests/tiny_service.h"

namespace tamsel::engine {
namespace {

struct Road {
  std::vector<std::vector<int32_t>> tokens;  // per pulse
  std::vector<mx::array> rows;               // per token, the row that chose it
  std::vector<std::optional<mx::array>> finals;  // per pulse, the row after its last token, where computed
  std::vector<int32_t> committed;
  std::string text;
  int64_t skippedHeads = 0, tailsLeft = 0, tailsWritten = 0, drainsLeftOut = 0;
  std::optional<PulseStop> lastStop;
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

  static Road dictate(std::span<const float> audio, bool exact, int64_t tokensPerPulse,
                      std::optional<double> freezeSeconds, float endBias) {
    // The dictation's 0.32 s pulse, as the application and streaming_pulse_bench run it.
    const auto id = service_->createSession(*EncoderStreamPolicy::parse("ring:4:1:lazy:b2+1:p32"), std::nullopt, std::nullopt);
    EXPECT_TRUE(id.has_value());
    const auto session = service_->streamingSession(*id);
    PulseLoop& loop = session->pulseLoop();
    loop.exactRoad = exact;
    loop.maxTokensPerPulse = tokensPerPulse;
    loop.freezeSeconds = freezeSeconds;
    loop.frozenContext = freezeSeconds ? 4 : 0;  // frozen tokens stay visible as context
    Road road;
    session->lane0().onPulse = [&](const PulseResult& result) {
      road.tokens.push_back(result.tokens);
      road.rows.insert(road.rows.end(), result.hiddens.begin(), result.hiddens.end());
      road.finals.push_back(result.finalHidden);
      road.skippedHeads += loop.lastPulseWork().skippedHeads;
      road.tailsLeft += loop.lastPulseWork().tailsLeft;
      road.tailsWritten += loop.lastPulseWork().tailsWritten;
      road.lastStop = result.stop;
    };
    for (size_t at = 0; at < audio.size(); at += 320)
      EXPECT_TRUE(service_->append(*id, audio.subspan(at, std::min<size_t>(320, audio.size() - at)), 16000));
    // The end token raised for the final pass, as the last words of a trained model's text are followed by it.
    if (endBias != 0) loop.setLogitBias({{loop.eosTokenID, endBias}});
    const auto final = service_->finish(*id);
    EXPECT_TRUE(final.has_value());
    road.text = final ? final->transcript : "";
    road.committed = loop.committedTokens();
    road.drainsLeftOut = loop.drainsLeftOut();
    const RingKVCache& cache = *session->lane0().cache;
    for (const auto& layer : cache.layers)
      for (const mx::array& a : {layer.keys, layer.values}) {
        road.ring.push_back(mx::astype(a, mx::float32).to_vector<float>());
        // A final pass that drops the last pulse's tokens leaves the slot of a token whose forward only the
        // exact road ran: dead, and left out of the comparison.
        if (endBias == 0) continue;
        const int64_t slots = a.shape(2), width = a.shape(3);
        for (int64_t head = 0; head < a.shape(1); ++head)
          for (int64_t slot = 0; slot < slots; ++slot)
            if (slot >= int64_t(cache.logMap.size()) || cache.logMap[size_t(slot)] < 0)
              std::fill_n(road.ring.back().begin() + (head * slots + slot) * width, width, 0.0f);
      }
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
  // default road leaves out the heads at the budgets' ends, leaves a pulse's last token to the next pulse,
  // which writes it again, and joins each round's scaffold and seed. With tokens that freeze a pulse
  // after they are made and stay visible, the next pulse reads the last token's row, so it writes it first.
  // With the end token raised for the final pass, that pulse ends at it, as a trained model's last pulse
  // does: the default road leaves out the drain's first round, whose decision that pulse made already.
  struct Case {
    int64_t budget;
    std::optional<double> freezeSeconds;
    float endBias = 0;
  };
  for (const Case c : {Case{2, std::nullopt}, Case{8, std::nullopt}, Case{2, 0.3}, Case{2, 0.3, 1000.0f}}) {
    SCOPED_TRACE("tokens per pulse " + std::to_string(c.budget) + (c.freezeSeconds ? ", freezing after 0.3 s" : "") +
                 (c.endBias != 0 ? ", the end token raised" : ""));
    const Road exact = dictate(phrase, true, c.budget, c.freezeSeconds, c.endBias);
    const Road fast = dictate(phrase, false, c.budget, c.freezeSeconds, c.endBias);
    EXPECT_EQ(exact.skippedHeads + exact.tailsLeft + exact.drainsLeftOut, 0);
    if (c.endBias == 0) {
      EXPECT_GT(fast.tailsLeft, 0) << "the budget's end should leave the last token's forward to the next pulse";
    } else {
      EXPECT_EQ(fast.lastStop, PulseStop::eos);
      EXPECT_EQ(fast.drainsLeftOut, 1) << "the drain's first round repeats the last pulse's end";
      EXPECT_FALSE(fast.committed.empty());
    }
    if (c.freezeSeconds) {
      EXPECT_GT(fast.tailsWritten, 0) << "frozen tails should be written before the next pulse";
    }
    ASSERT_GE(exact.tokens.size(), 8u);
    EXPECT_EQ(fast.tokens, exact.tokens);
    EXPECT_EQ(fast.committed, exact.committed);
    EXPECT_EQ(fast.text, exact.text);
    EXPECT_TRUE(fast.ring == exact.ring) << "the ring's keys and values after the drain differ";
    ASSERT_EQ(fast.rows.size(), exact.rows.size());
    // Bound 0, bit for bit: both roads run the same kernels on every row in the same order (a row's
    // products do not depend on the rows beside it, nor its attention on rows after it) and differ only in
    // heads whose choice nothing reads, in when a pulse's last token is written and in how the drain's
    // rows are grouped into forwards, so every row and its logits are the same bits on every machine. A
    // change that reorders sums must state its own bound here.
    for (size_t i = 0; i < exact.rows.size(); ++i) {
      const auto a = mx::astype(exact.rows[i], mx::float32).to_vector<float>();
      const auto b = mx::astype(fast.rows[i], mx::float32).to_vector<float>();
      ASSERT_EQ(a, b) << "row " << i;
      const auto la = mx::astype(service_->decoder->lmHead(exact.rows[i]), mx::float32).to_vector<float>();
      const auto lb = mx::astype(service_->decoder->lmHead(fast.rows[i]), mx::float32).to_vector<float>();
      ASSERT_EQ(la, lb) << "logits of row " << i;
    }
    ASSERT_EQ(fast.finals.size(), exact.finals.size());
    for (size_t p = 0; p < fast.finals.size(); ++p) {
      if (fast.finals[p]) {
        ASSERT_EQ(mx::astype(*fast.finals[p], mx::float32).to_vector<float>(),
                  mx::astype(*exact.finals[p], mx::float32).to_vector<float>())
            << "final row of pulse " << p;
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::engine
