// The pulse loop's default road against its exact road (PulseLoop::exactRoad, every head computed as the
// reference takes it): a spoken phrase dictated through the service in 20 ms blocks gives, pulse by pulse,
// the same tokens, the same rows behind them, the same logits and the same final text on both.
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
};

class ExactRoadTest : public testing::TinyServiceSuite {
 protected:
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
    service_->remove(*id);
    return road;
  }
};

TEST_F(ExactRoadTest, EveryPulseDecodesWhatTheExactRoadDecodes) {
  const auto phrase = testing::spokenPhrase(folder_->path(), "Dictation turns speech into text while you talk, and the words appear a moment later.");
  // A budget of two tokens ends every pulse at its budget (random weights seldom end a text), so the
  // heads the default road leaves out are left out on every pulse; 45 is the dictation default.
  for (const int64_t budget : {int64_t(2), int64_t(45)}) {
    SCOPED_TRACE("tokens per pulse " + std::to_string(budget));
    const Road exact = dictate(phrase, true, budget), fast = dictate(phrase, false, budget);
    EXPECT_EQ(exact.skippedHeads, 0);
    if (budget == 2) {
      EXPECT_GT(fast.skippedHeads, 0) << "the budget's end should leave heads out";
    }
    ASSERT_GE(exact.tokens.size(), 8u);
    EXPECT_EQ(fast.tokens, exact.tokens);
    EXPECT_EQ(fast.committed, exact.committed);
    EXPECT_EQ(fast.text, exact.text);
    ASSERT_EQ(fast.rows.size(), exact.rows.size());
    // Bound 0, bit for bit: both roads run the same forwards through the same kernels in the same order
    // and differ only in heads whose choice nothing reads, so every row and its logits are the same bits
    // on every machine. A change that reorders sums must state its own bound here.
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
