// The service's public records: error texts, history layouts, primers, lag samples, policy presets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/offline/inference_error.h"
#include "engine/streaming/live_primer.h"
#include "engine/streaming/rewind_decode_policy.h"

namespace tamsel::engine {
namespace {

TEST(StreamingRecordsTest, InferenceErrorTexts) {
  const auto id = platform::Uuid::parse("1a2b3c4d-0000-4000-8000-00000000abcd").value();
  const std::vector<std::pair<InferenceError, std::string>> cases{
      {InferenceError::tokenizerUnavailable("x"), "Tokenizer vocabulary unavailable: x"},
      {InferenceError::invalidPCMData("odd byte count 3"), "Invalid PCM16 input: odd byte count 3"},
      {InferenceError::unsupportedSampleRate(8000), "Unsupported source sample rate 8000 Hz (supported: 16000, 24000, 48000)"},
      {InferenceError::sourceRateChanged(48000, 24000), "Source sample rate changed mid-utterance: 48000 -> 24000 Hz"},
      {InferenceError::sessionNotFound(id), "Unknown session 1A2B3C4D-0000-4000-8000-00000000ABCD"},
      {InferenceError::utteranceTooLong(1800), "Utterance exceeds the 1800s session duration cap; start a new session"},
      {InferenceError::decoderWeightsMismatch("w"), "Decoder weights do not match the decoder quantization: w"},
      {InferenceError::laneNotFound(7), "Unknown lane 7"},
      {InferenceError::primerTooLong(16300, 16384),
       "Primer prefix of 16300 rows leaves the ring over its 16384 logical positions"},
      {InferenceError::modelNotFound("Qwen3-ASR-0.6B"), "Qwen3-ASR-0.6B weights not found in HuggingFace cache"},
      {InferenceError::sessionFinished(), "Session already finished; appends are rejected until reset"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(StreamingRecordsTest, HistoryLayoutsAndPrimers) {
  std::vector<std::string> names;
  for (HistoryLayout layout : HistoryLayouts::allCases()) {
    names.emplace_back(HistoryLayouts::rawValue(layout));
    EXPECT_EQ(HistoryLayouts::fromRawValue(HistoryLayouts::rawValue(layout)), layout);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"english", "none", "relanguage", "second-turn", "split-turns", "multilang"}));
  EXPECT_FALSE(HistoryLayouts::fromRawValue("secondTurn"));

  const LivePrimer history{LivePrimer::History{"before", {0.1f}, 2}}, rows{LivePrimer::HistoryRows{"rows", {}}};
  const LivePrimer speech{LivePrimer::Speech{{0.1f}}}, turn{LivePrimer::Turn{{0.5f}, "hi"}};
  const LivePrimer vocabulary{LivePrimer::Vocabulary{{"word"}}};
  EXPECT_EQ(history.historyText(), "before");
  EXPECT_EQ(rows.historyText(), "rows");
  EXPECT_FALSE(speech.historyText());
  EXPECT_EQ(turn.turns(), (std::vector<LivePrimerTurn>{LivePrimerTurn{{0.5f}, "hi"}}));
  EXPECT_TRUE(vocabulary.turns().empty());
}

TEST(StreamingRecordsTest, LagSampleKeysAndPolicyPresets) {
  EXPECT_EQ(nlohmann::json::parse(StreamingLagSample{1.5, 0.25, std::nullopt, 12}.json()),
            nlohmann::json::parse(R"({"fed":1.5,"source":0.25,"activeBytes":12})"));
  const auto& rewind = RewindDecodePolicy::rewindDefault();
  EXPECT_EQ(rewind.textSlots, 64);
  EXPECT_EQ(rewind.audioLookback, 0);
  EXPECT_EQ(rewind.freezeSeconds, 4.2);
  EXPECT_TRUE(rewind.preserveStamps);
  EXPECT_EQ(RewindDecodePolicy::baseline(), RewindDecodePolicy{});
  EXPECT_EQ(RewindDecodePolicy::baseline().textSlots, 45);
}

}  // namespace
}  // namespace tamsel::engine
