// Real-time dictation on tiny random towers: an espeak-ng phrase fed in 20 ms blocks gives, pulse by pulse,
// committed and provisional text whose invariants hold after every append, the same for the same audio,
// with timed words that freeze; added lanes decode the same rows into their own rings without touching
// lane 0; gates defer a lane's pulses and merge its hands.
#include <gtest/gtest.h>

#include "engine/audio/wav_file.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using platform::Uuid;

// What one append showed.
struct Step {
  TranscriptSnapshot snapshot;
  std::vector<int32_t> tokens;
  int64_t frozenTextEnd = 0;
};

class LanesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("lanes");
    clock_ = new platform::ManualClock();
    // Decoder and encoder 256 wide (two decoder layers, 512-wide MLP) over the real vocabulary, so that
    // decoded tokens render as text.
    const auto vocabulary = testing::qwen3Vocabulary(folder_->path());
    if (!vocabulary) return;
    const Qwen3DecoderConfig decoder{256, 2, 4, 2, 64, 512, 151936, 1e-6f, 1'000'000.0f, true};
    const AudioEncoderConfig encoder{128, 64, 4, 1, 128, 16, 256, 50, 800};
    InferenceService::Towers towers{std::make_shared<Qwen3Decoder>(decoder), std::make_shared<Qwen3AudioEncoder>(encoder)};
    testing::randomize(*towers.decoder, 11);
    testing::randomize(*towers.encoder, 12);
    ::testing::internal::CaptureStderr();
    auto made = InferenceService::make(std::move(towers), {.vocab = *vocabulary / "vocab.json"}, *clock_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made.has_value()) << description(made.error());
    service_ = made->release();
    service_->kvDType = mx::float32;
    service_->encoderDType = mx::float32;
    // A random timing head for 256-wide decoder states and encoder rows, from the head's torch reference.
    const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + folder_->path().string() +
                                "' 5 1 2 512 256 24 32 32 256";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto head = TimingHead::load(folder_->path() / "head.safetensors");
    ASSERT_TRUE(head.has_value()) << head.error().description();
    timingHead_ = std::make_shared<const TimingHead>(std::move(*head));
    phrase_ = new std::vector<float>(testing::spokenPhrase(folder_->path(), "Dictation turns speech into text as you talk."));
  }
  static void TearDownTestSuite() {
    delete service_;
    delete clock_;
    delete folder_;
    delete phrase_;
    timingHead_.reset();
  }
  void SetUp() override {
    if (!service_) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  }
  void TearDown() override {
    if (!service_) return;
    service_->sessions().clear();
    service_->timingHead.reset();
    service_->makeTracker = [] { return VoiceActivityTracker::make(); };
  }

  static Uuid session(InferenceService::PrimedSessionOptions options = {}) {
    auto id = service_->createPrimedSession(options);
    if (!id) throw std::runtime_error(description(id.error()));
    return *id;
  }

  // Feeds the audio in 20 ms blocks as it would arrive, recording every append; then finishes.
  static std::vector<Step> dictate(const Uuid& id, std::span<const float> audio) {
    std::vector<Step> steps;
    const auto lane = service_->decoderLane(id, 0);
    for (size_t at = 0; at < audio.size(); at += 320) {
      clock_->advance(std::chrono::milliseconds(20));
      auto snapshot = service_->append(id, audio.subspan(at, std::min<size_t>(320, audio.size() - at)), 16000);
      EXPECT_TRUE(snapshot.has_value());
      steps.push_back({*snapshot, lane->committedTokens(), lane->frozenTextEnd()});
    }
    steps.push_back({*service_->finish(id), lane->committedTokens(), lane->frozenTextEnd()});
    EXPECT_EQ(*service_->finish(id), steps.back().snapshot) << "a second finish returns the same snapshot";
    return steps;
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline platform::ManualClock* clock_ = nullptr;
  static inline InferenceService* service_ = nullptr;
  static inline std::shared_ptr<const TimingHead> timingHead_;
  static inline std::vector<float>* phrase_ = nullptr;
};

TEST_F(LanesTest, ASpokenPhraseInRealTimeGrowsItsTextPulseByPulse) {
  service_->timingHead = timingHead_;
  const Uuid first = session();
  const auto lane = service_->decoderLane(first, 0);
  // The dictation settings reach lane 0.
  EXPECT_TRUE(lane->pulseLoop.verifyTail && lane->pulseLoop.adaptiveRewind && lane->pulseLoop.adaptiveTextReplay);
  EXPECT_EQ(lane->pulseLoop.freezeSeconds, 4.2);
  EXPECT_EQ(lane->pulseLoop.fusePrefill, service_->rewindFusePrefill);
  EXPECT_EQ(lane->pulseLoop.drainTextReserve, 8);
  ASSERT_NE(lane->wordTimer(), nullptr);
  EXPECT_EQ(lane->pulseLoop.timingCapture, lane->wordTimer()->capture());

  const std::vector<Step> steps = dictate(first, *phrase_);
  EXPECT_GE(lane->pulseLoop.pulsesEnded(), 2);
  EXPECT_FALSE(steps.back().tokens.empty());
  std::map<int64_t, LiveWord> frozen;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("append " + std::to_string(i));
    const TranscriptSnapshot& s = steps[i].snapshot;
    EXPECT_TRUE(s.transcript.starts_with(s.finalizedTranscript)) << s.finalizedTranscript << " | " << s.transcript;
    for (const LiveWord& word : s.words) {
      if (!word.frozen) continue;
      const auto [seen, added] = frozen.emplace(word.id, word);
      if (!added) {
        EXPECT_EQ(seen->second, word) << "a frozen word changed";
      }
    }
    for (const auto& [id, word] : frozen)
      EXPECT_TRUE(std::ranges::any_of(s.words, [&](const LiveWord& w) { return w.id == id && w.frozen; }))
          << "frozen word " << id << " left the snapshot";
    if (i == 0) continue;
    const Step& before = steps[i - 1];
    EXPECT_TRUE(s.finalizedTranscript.starts_with(before.snapshot.finalizedTranscript)) << "finalised text changed";
    EXPECT_GE(steps[i].frozenTextEnd, before.frozenTextEnd);
    ASSERT_GE(steps[i].tokens.size(), size_t(before.frozenTextEnd));
    EXPECT_TRUE(std::equal(before.tokens.begin(), before.tokens.begin() + before.frozenTextEnd, steps[i].tokens.begin()))
        << "a frozen token was rewound";
  }
  EXPECT_EQ(steps.back().snapshot.transcript, steps.back().snapshot.finalizedTranscript);
  EXPECT_FALSE(steps.back().snapshot.transcript.empty());

  // The same audio again gives the same tokens and texts, append by append.
  const std::vector<Step> again = dictate(session(), *phrase_);
  ASSERT_EQ(again.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(again[i].tokens, steps[i].tokens) << "append " << i;
    EXPECT_EQ(again[i].snapshot.transcript, steps[i].snapshot.transcript) << "append " << i;
  }
}

TEST_F(LanesTest, ASessionFinishedBeforeSpeechIsEmpty) {
  const Uuid id = session();
  ASSERT_TRUE(service_->append(id, std::vector<float>(8000, 0.0f), 16000));
  const auto final = service_->finish(id);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->transcript, "");
  EXPECT_EQ(final->finalizedTranscript, "");
  EXPECT_TRUE(service_->committedTokens(id, 0).empty());
}

TEST_F(LanesTest, AddedLanesDecodeTheSameRowsIntoTheirOwnRings) {
  service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
  const std::span<const float> audio(phrase_->data(), std::min<size_t>(phrase_->size(), 40000));
  const Uuid alone = session();
  dictate(alone, audio);
  const std::vector<int32_t> reference = service_->committedTokens(alone, 0);
  ASSERT_FALSE(reference.empty());

  const Uuid shared = session();
  EXPECT_EQ(*service_->addLane(shared, ASRLanguage::fromName("English"), std::nullopt, nullptr, std::nullopt), 1);
  const auto second = service_->addLane(shared, std::nullopt, std::nullopt, nullptr, RewindDecodePolicy::baseline());
  EXPECT_EQ(*second, 2);
  const auto english = service_->decoderLane(shared, 1);
  EXPECT_EQ(english->taskPrefixIDs.front(), 11528);
  EXPECT_EQ(english->taskPrefixIDs.back(), 151704);
  EXPECT_FALSE(service_->sessions().at(shared)->addedLanes.at(1).writesHeader);
  EXPECT_TRUE(service_->sessions().at(shared)->addedLanes.at(2).writesHeader);
  EXPECT_EQ(service_->decoderLane(shared, 2)->cache->layout().textSlots, 45);
  const size_t half = audio.size() / 2 / 320 * 320;
  for (size_t at = 0; at < audio.size(); at += 320) {
    if (at == half) service_->removeLane(shared, 2);
    ASSERT_TRUE(service_->append(shared, audio.subspan(at, std::min<size_t>(320, audio.size() - at)), 16000));
  }
  // Lane 1 decodes every row into its own ring, under its own header.
  const auto lane0 = service_->decoderLane(shared, 0);
  EXPECT_NE(english->cache, lane0->cache);
  EXPECT_EQ(english->cache->audioWriteIndex(), lane0->cache->audioWriteIndex());
  EXPECT_EQ(english->rowBase, lane0->rowBase);
  EXPECT_FALSE(service_->committedTokens(shared, 1).empty());
  EXPECT_EQ(service_->transcriptTokens(shared, 1), service_->committedTokens(shared, 1)) << "its header is in the prompt";
  // Added and removed lanes leave lane 0 as it would be alone.
  service_->removeLane(shared, 1);
  ASSERT_TRUE(service_->finish(shared));
  EXPECT_EQ(service_->committedTokens(shared, 0), reference);
  EXPECT_EQ(service_->sessions().at(shared)->session->lanes.size(), 1u);

  // Unknown ids do nothing or answer empty; ids are never reused.
  service_->removeLane(shared, 0);
  service_->removeLane(shared, 7);
  EXPECT_EQ(service_->sessions().at(shared)->session->lanes.size(), 1u);
  EXPECT_TRUE(service_->committedTokens(shared, 1).empty());
  EXPECT_TRUE(service_->transcriptTokens(shared, 7).empty());
  EXPECT_EQ(service_->decoderLane(shared, 7), nullptr);
  EXPECT_EQ(service_->snapshot(shared, 7).error().kind, InferenceError::Kind::laneNotFound);
  service_->commit(shared, 7, 3);
  service_->setStopLine(shared, 7, 1.0);
  EXPECT_EQ(*service_->addLane(shared, std::nullopt, std::nullopt, nullptr, std::nullopt), 3);
  EXPECT_FALSE(service_->addLane(platform::Uuid::random(), std::nullopt, std::nullopt, nullptr, std::nullopt));
  EXPECT_FALSE(service_->pulse(platform::Uuid::random()));
}

TEST_F(LanesTest, AGatedLaneDefersItsPulsesAndDecodesTheMergedRowsOnce) {
  service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
  const Uuid id = session();
  // Three seconds before the lane exists (a chunk is settled): it counts its rows from where it joins.
  std::vector<float> audio(*phrase_);
  while (audio.size() < 96000) audio.insert(audio.end(), phrase_->begin(), phrase_->end());
  ASSERT_TRUE(service_->append(id, std::span(audio).first(48000), 16000));
  const auto added = service_->addLane(id, std::nullopt, std::nullopt, nullptr, std::nullopt);
  const auto lane = service_->decoderLane(id, *added);
  int64_t asked = 0;
  lane->pulseGate = [&](bool final) {
    ++asked;
    return final;
  };
  std::vector<PulseResult> results;
  lane->onPulse = [&](const PulseResult& r) { results.push_back(r); };
  ASSERT_TRUE(service_->append(id, std::span(audio).subspan(48000, 48000), 16000));
  const auto lane0 = service_->decoderLane(id, 0);
  EXPECT_EQ(lane->deferredPulses, asked);
  EXPECT_GE(asked, 3);
  EXPECT_TRUE(results.empty());
  ASSERT_TRUE(lane->pendingHand.has_value());
  const int64_t start = lane->pendingHand->start;
  EXPECT_GT(start, 0);
  EXPECT_EQ(start + lane->pendingHand->rows.shape(1), lane0->rowsEnd()) << "merged hands reach the newest row";
  ASSERT_TRUE(service_->pulse(id, std::vector<int64_t>{*added}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rewindDepth, 0);
  EXPECT_EQ(lane->rowBase, start);
  EXPECT_EQ(lane->rowsEnd(), lane0->rowsEnd());
  EXPECT_FALSE(lane->pendingHand.has_value());
  EXPECT_EQ(service_->rawTokens(id, *added), lane->committedTokens()) << "the pulse syncs the lane texts";
}

}  // namespace
}  // namespace tamsel::engine
