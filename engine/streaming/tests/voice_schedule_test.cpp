// The voice schedule in front of the streaming session: a scripted score sequence that waits, releases,
// parks and wakes at exactly known samples; a spoken phrase fed in real time against a manual clock; a
// noise clip that never releases; and appends split at multiples of 256 samples.
#include "engine/streaming/voice_schedule.h"

#include <gtest/gtest.h>

#include "engine/audio/wav_file.h"
#include "engine/streaming/tests/tiny_service.h"
#include "engine/vad/tests/scripted_scorer.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using platform::Uuid;
using Transitions = std::vector<VoiceTrace::Transition>;

class VoiceScheduleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("voice-schedule");
    clock_ = new platform::ManualClock();
    service_ = testing::tinyDecodingService(folder_->path() / "pack", *clock_).release();
    phrase_ = new std::vector<float>(
        testing::spokenPhrase(folder_->path(), "Please schedule the meeting for half past nine tomorrow."));
  }
  static void TearDownTestSuite() {
    delete service_;
    delete clock_;
    delete folder_;
    delete phrase_;
  }
  void TearDown() override {
    service_->sessions().clear();
    service_->makeTracker = [] { return VoiceActivityTracker::make(); };
    service_->finishDecodesWaiting = false;
  }

  static Uuid session() {
    auto id = service_->createPrimedSession({});
    if (!id) throw std::runtime_error(description(id.error()));
    return *id;
  }
  static SessionState& state(const Uuid& id) { return *service_->sessions().at(id); }
  // The scripted scorer: frame f of the audio scores its first sample.
  static void scripted() {
    service_->makeTracker = [] { return VoiceActivityTracker(std::make_unique<testing::ScriptedScorer>()); };
  }
  // Feeds `audio` in blocks of `block` samples, moving the clock on by each block's duration.
  static void feedInRealTime(const Uuid& id, const std::vector<float>& audio, size_t block) {
    for (size_t at = 0; at < audio.size(); at += block) {
      const size_t n = std::min(block, audio.size() - at);
      ASSERT_TRUE(service_->append(id, std::span(audio).subspan(at, n), 16000).has_value());
      clock_->advance(std::chrono::microseconds(int64_t(n) * 1'000'000 / 16000));
    }
  }

  static std::vector<float> silence(double seconds) { return std::vector<float>(size_t(seconds * 16000), 0.0f); }
  static std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline platform::ManualClock* clock_ = nullptr;
  static inline InferenceService* service_ = nullptr;
  static inline std::vector<float>* phrase_ = nullptr;
};

// Frames 0–99 silent, 100–119 voiced, a 2 s pause (frames 120–244), voiced again from 245 to 264.
TEST_F(VoiceScheduleTest, WaitsReleasesParksAndWakesAtTheScriptedFrames) {
  scripted();
  std::vector<float> scores(265, 0.0f);
  for (int f = 100; f < 120; ++f) scores[f] = 1.0f;
  for (int f = 245; f < 265; ++f) scores[f] = 1.0f;
  const auto audio = testing::scriptedAudio(scores);
  const Uuid id = session();
  feedInRealTime(id, audio, 256);
  const SessionState& s = state(id);
  // Confirmed on frame 104 (five voiced of the last twelve), the first voiced frame at sample 25600:
  // released from 0.5 s before it. Parked once 12000 samples followed the last voiced frame (ends at
  // 30720): at the end of frame 166. Woken by the second voiced frame since parking (246) with the last
  // 8000 parked samples.
  EXPECT_EQ(s.voiceTransitions, (Transitions{{25600 - 8000, "active"}, {167 * 256, "parked"}, {246 * 256 - 8000, "active"}}));
  EXPECT_EQ(s.leadingTrimSamples, 25600 - 8000);
  EXPECT_EQ(s.wakeups, 1);
  // Parked frames 167–245 (79 frames), of which 8000 samples were kept.
  EXPECT_EQ(s.skippedSamples, 79 * 256 - 8000);
  const int64_t fed = 167 * 256 - (25600 - 8000) + 8000 + (265 - 246) * 256;
  EXPECT_EQ(s.sessionFed16k, fed);
  EXPECT_EQ(service_->streamingSession(id)->pcmCount(), fed);
  EXPECT_EQ(service_->snapshot(id, 0)->vad.state, "active");
  // The fed stream is the source with the trimmed and skipped stretches cut out.
  const auto& pcm = service_->streamingSession(id)->pcmBuffer();
  EXPECT_TRUE(std::equal(audio.begin() + (25600 - 8000), audio.begin() + 167 * 256, pcm.begin()));
  EXPECT_TRUE(std::equal(audio.begin() + 246 * 256 - 8000, audio.end(), pcm.begin() + (167 * 256 - (25600 - 8000))));
}

TEST_F(VoiceScheduleTest, FinishReleasesWaitingAudioOnlyWhenAsked) {
  scripted();
  std::vector<float> scores(50, 0.0f);
  for (int f = 40; f < 43; ++f) scores[f] = 1.0f;  // three voiced frames: never confirmed
  const auto audio = testing::scriptedAudio(scores);
  const Uuid dropped = session();
  feedInRealTime(dropped, audio, 1000);
  ASSERT_TRUE(service_->finish(dropped).has_value());
  EXPECT_EQ(service_->streamingSession(dropped)->pcmCount(), 0);
  EXPECT_TRUE(state(dropped).voiceTransitions.empty());

  service_->finishDecodesWaiting = true;
  const Uuid decoded = session();
  feedInRealTime(decoded, audio, 1000);
  ASSERT_TRUE(service_->finish(decoded).has_value());
  EXPECT_EQ(state(decoded).voiceTransitions, (Transitions{{0, "active-at-finish"}}));
  EXPECT_EQ(service_->streamingSession(decoded)->pcmCount(), int64_t(audio.size()));
  EXPECT_TRUE(service_->streamingSession(decoded)->finished());
}

TEST_F(VoiceScheduleTest, ASpokenPhraseFedInRealTime) {
  const auto& phrase = *phrase_;
  // 1.5 s of silence, the phrase, a 2 s pause, the phrase again, 1.5 s of silence.
  const auto audio = joined({silence(1.5), phrase, silence(2.0), phrase, silence(1.5)});
  const int64_t onset = 24000, gap = onset + int64_t(phrase.size()), second = gap + 32000;
  const Uuid id = session();
  const auto started = clock_->now();
  feedInRealTime(id, audio, 320);
  EXPECT_EQ(clock_->now() - started, std::chrono::microseconds(int64_t(audio.size()) * 1'000'000 / 16000));
  const SessionState& s = state(id);
  const Transitions& t = s.voiceTransitions;
  ASSERT_EQ(t.size(), 4u) << service_->voiceTrace(id)->json();
  // Released from before the onset, no more than 0.5 s (plus a scoring frame) before it.
  EXPECT_EQ(t[0].state, "active");
  EXPECT_LT(t[0].sample, onset + 256);
  EXPECT_GE(t[0].sample, onset - 8000 - 256);
  ASSERT_TRUE(s.voiceActivity.firstVoicedSample().has_value());
  // Parked within the pause (the phrase ends in some silence of its own) by the 320-sample block
  // in which the trailing silence after the last voiced frame reached 0.75 s.
  EXPECT_EQ(t[1].state, "parked");
  EXPECT_GT(t[1].sample, gap - 8000);
  EXPECT_LT(t[1].sample, second);
  const auto& scores = s.voiceActivity.scores();
  int64_t lastVoicedEnd = 0;
  // Tracker frames count from the source start here (no primer).
  for (int64_t f = 0; f < int64_t(scores.size()) && (f + 1) * 256 <= t[1].sample; ++f)
    if (scores[size_t(f)] >= 0.5f) lastVoicedEnd = (f + 1) * 256;
  EXPECT_GE(t[1].sample - lastVoicedEnd, 12000);
  EXPECT_LT(t[1].sample - lastVoicedEnd, 12000 + 320 + 256);
  // Woken with a pre-roll of at most 0.5 s before the waking piece, close before the second phrase.
  EXPECT_EQ(t[2].state, "active");
  EXPECT_GE(t[2].sample, second - 8000 - 2560);
  EXPECT_LT(t[2].sample, second + 2560);
  EXPECT_EQ(t[3].state, "parked");
  EXPECT_EQ(s.wakeups, 1);
  // Of the parked stretch of the pause only the pre-roll was fed.
  EXPECT_GT(s.skippedSamples, 0);
  EXPECT_EQ(s.sessionFed16k + s.leadingTrimSamples + s.skippedSamples + int64_t(s.parkedPCM.size()),
            int64_t(audio.size()));
  // The session encoded what it was fed; its durations are the manual clock's (which did not move
  // inside the calls).
  const auto session = service_->streamingSession(id);
  EXPECT_EQ(session->pcmCount(), s.sessionFed16k);
  EXPECT_GT(session->encoderPasses(), 0);
  EXPECT_EQ(session->encoderSeconds(), 0.0);
  EXPECT_EQ(session->melSeconds(), 0.0);
}

TEST_F(VoiceScheduleTest, NoiseAloneNeverReleases) {
  for (const std::string kind : {"whitenoise vol 0.05", "pinknoise vol 0.1", "whitenoise vol 0.3"}) {
    SCOPED_TRACE(kind);
    const auto wav = folder_->path() / "noise.wav";
    platform::testing::runCommand("sox -R -n -r 16000 -b 16 -c 1 '" + wav.string() + "' synth 4 " + kind);
    const auto noise = loadWAV(wav);
    ASSERT_TRUE(noise.has_value());
    const Uuid id = session();
    feedInRealTime(id, noise->samples, 320);
    ASSERT_TRUE(service_->finish(id).has_value());
    EXPECT_EQ(service_->snapshot(id, 0)->vad.state, "waiting");
    EXPECT_EQ(service_->streamingSession(id)->pcmCount(), 0);
    EXPECT_EQ(service_->streamingSession(id)->encoderPasses(), 0);
  }
}

TEST_F(VoiceScheduleTest, AppendsSplitAtMultiplesOf256FeedTheSame) {
  const auto audio = joined({silence(1.0), *phrase_, silence(1.2), *phrase_});
  struct Result {
    std::vector<float> pcm;
    Transitions transitions;
    std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> passes;  // chunk, frames, hand start, hand end
    std::vector<std::vector<float>> handed;
  };
  auto run = [&](std::vector<size_t> sizes) {
    const Uuid id = session();
    const auto streaming = service_->streamingSession(id);
    Result r;
    streaming->onEncoderPass = [&](const EncoderPassTrace& t, const std::optional<PulseResult>&) {
      r.passes.emplace_back(t.newestChunk, t.newestFrames, t.handStartRow, t.handEndRow);
      r.handed.push_back(mx::astype(*streaming->lastHandedRows(), mx::float32).to_vector<float>());
    };
    for (size_t at = 0, i = 0; at < audio.size(); ++i) {
      const size_t n = std::min(sizes[i % sizes.size()], audio.size() - at);
      EXPECT_TRUE(service_->append(id, std::span(audio).subspan(at, n), 16000).has_value());
      at += n;
    }
    EXPECT_TRUE(service_->finish(id).has_value());
    r.pcm = streaming->pcmBuffer();
    r.transitions = state(id).voiceTransitions;
    streaming->onEncoderPass = nullptr;
    return r;
  };
  const Result whole = run({audio.size()});
  ASSERT_FALSE(whole.passes.empty());
  ASSERT_GE(whole.transitions.size(), 3u);
  for (const auto& sizes : std::vector<std::vector<size_t>>{{256}, {512, 2560, 768}, {256 * 63}}) {
    const Result split = run(sizes);
    EXPECT_EQ(split.pcm, whole.pcm);
    EXPECT_EQ(split.transitions, whole.transitions);
    EXPECT_EQ(split.passes, whole.passes);
    EXPECT_EQ(split.handed, whole.handed);
  }
}

}  // namespace
}  // namespace tamsel::engine

namespace tamsel::engine {
namespace {

// A finish before speech is confirmed decodes, when asked, at most the last 3 s of the waiting audio.
TEST_F(VoiceScheduleTest, FinishDecodesAtMostTheLastThreeSecondsOfWaitingAudio) {
  scripted();
  service_->finishDecodesWaiting = true;
  std::vector<float> scores(320, 0.0f);  // 5.12 s
  for (int f = 2; f < 5; ++f) scores[f] = 1.0f;  // voiced at once, never confirmed
  const auto audio = testing::scriptedAudio(scores);
  const Uuid id = session();
  feedInRealTime(id, audio, 1024);
  ASSERT_TRUE(service_->finish(id).has_value());
  const auto& fed = service_->streamingSession(id)->pcmBuffer();
  ASSERT_EQ(fed.size(), 48000u);
  EXPECT_TRUE(std::equal(audio.end() - 48000, audio.end(), fed.begin()));
  EXPECT_EQ(state(id).leadingTrimSamples, int64_t(audio.size()) - 48000);
  EXPECT_EQ(state(id).voiceTransitions, (Transitions{{int64_t(audio.size()) - 48000, "active-at-finish"}}));
}

}  // namespace
}  // namespace tamsel::engine
