#include "engine/vad/voice_activity_tracker.h"

#include <cmath>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "engine/vad/tests/scripted_scorer.h"

namespace tamsel::engine {
namespace {

using testing::ScriptedScorer;
using testing::scriptedAudio;

// Two seconds of steady noise with a vowel-like burst (120 Hz pulse train) in the middle, so that
// the default scorer's scores move through the whole range.
std::vector<float> mixedAudio() {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> x(32000 + 77);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool burst = i > 9000 && i < 21000;
    const float t = static_cast<float>(i) / 16000.0f;
    float voice = 0.0f;
    for (int k = 1; k <= 12; ++k) voice += std::sin(2.0f * std::numbers::pi_v<float> * 120.0f * k * t) / k;
    x[i] = noise(random) + (burst ? 0.1f * voice : 0.0f);
  }
  return x;
}

TEST(VoiceActivityTracker, ChunkedFeedsScoreLikeOneFeed) {
  const std::vector<float> audio = mixedAudio();
  auto whole = VoiceActivityTracker::make();
  ASSERT_TRUE(whole);
  whole->feed(audio);
  ASSERT_EQ(whole->scores().size(), audio.size() / 256);
  EXPECT_GT(whole->highestScore(), 0.9f);
  EXPECT_TRUE(whole->speechConfirmed());
  for (std::size_t chunk : {1, 255, 256, 257, 10000}) {
    SCOPED_TRACE(chunk);
    auto tracker = VoiceActivityTracker::make();
    for (std::size_t at = 0; at < audio.size(); at += chunk) {
      tracker->feed(std::span(audio).subspan(at, std::min(chunk, audio.size() - at)));
    }
    EXPECT_EQ(tracker->scores(), whole->scores());
    EXPECT_EQ(tracker->levels(), whole->levels());
    EXPECT_EQ(tracker->totalSamples(), static_cast<std::int64_t>(audio.size()));
    EXPECT_EQ(tracker->firstVoicedSample(), whole->firstVoicedSample());
    EXPECT_EQ(tracker->lastVoicedSampleEnd(), whole->lastVoicedSampleEnd());
    EXPECT_EQ(tracker->trailingSilenceSamples(), whole->trailingSilenceSamples());
  }
}

TEST(VoiceActivityTracker, LevelIsTheFramesLogRms) {
  auto tracker = VoiceActivityTracker::make();
  tracker->feed(std::vector<float>(256, 0.0f));
  tracker->feed(std::vector<float>(256, 0.01f));
  ASSERT_EQ(tracker->levels().size(), 2u);
  EXPECT_EQ(tracker->levels()[0], -10.0f);
  EXPECT_NEAR(tracker->levels()[1], -2.0f, 1e-6f);  // float RMS of a constant frame: a few ulps
}

TEST(VoiceActivityTracker, BookkeepingFollowsTheVoicedFrames) {
  int resets = 0;
  VoiceActivityTracker tracker(std::make_unique<ScriptedScorer>(&resets));
  EXPECT_FALSE(tracker.voicing());
  tracker.feed(std::vector<float>(100, 0.0f));  // a partial frame only
  EXPECT_EQ(tracker.trailingSilenceSamples(), 100);
  EXPECT_TRUE(tracker.scores().empty());

  // Voiced (≥ 0.5): frames 3, 5, 6 (exactly the threshold), 8, 9; 0.49 is not.
  const std::vector<float> scores = {0.1f, 0.1f, 0.1f, 0.6f, 0.2f, 0.7f, 0.5f, 0.49f, 0.8f, 0.9f};
  std::vector<float> audio = scriptedAudio(scores);
  audio.erase(audio.begin(), audio.begin() + 100);  // the first frame is completed from the partial
  tracker.feed(std::span(audio).first(audio.size() - 256));
  EXPECT_FALSE(tracker.speechConfirmed());  // four voiced frames so far
  EXPECT_EQ(tracker.lastVoicedSampleEnd(), 9 * 256);
  EXPECT_TRUE(tracker.voicing());
  tracker.feed(std::span(audio).last(256));
  EXPECT_TRUE(tracker.speechConfirmed());
  EXPECT_EQ(tracker.firstVoicedSample(), 3 * 256);
  EXPECT_EQ(tracker.lastVoicedSampleEnd(), 10 * 256);
  EXPECT_EQ(tracker.trailingSilenceSamples(), 0);
  EXPECT_EQ(tracker.highestScore(), 0.9f);

  struct Window {
    std::int64_t since, withinLast, voiced;
  };
  for (const Window& w : {Window{0, 100, 5}, Window{6, 100, 3}, Window{0, 2, 2}, Window{9, 5, 1}, Window{20, 5, 0},
                          Window{-5, 0, 0}}) {
    EXPECT_EQ(tracker.voicedFrameCount(w.since, w.withinLast), w.voiced) << w.since << " " << w.withinLast;
  }

  // Silence after the voicing: confirmation and the first voiced sample stay.
  tracker.feed(scriptedAudio({0.1f, 0.1f}));
  tracker.feed(std::vector<float>(30, 0.0f));
  EXPECT_FALSE(tracker.voicing());
  EXPECT_EQ(tracker.trailingSilenceSamples(), 2 * 256 + 30);
  EXPECT_TRUE(tracker.speechConfirmed());
  EXPECT_EQ(tracker.firstVoicedSample(), 3 * 256);

  tracker.reset();
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(tracker.scores().empty());
  EXPECT_TRUE(tracker.levels().empty());
  EXPECT_EQ(tracker.totalSamples(), 0);
  EXPECT_FALSE(tracker.speechConfirmed());
  EXPECT_FALSE(tracker.firstVoicedSample());
  EXPECT_FALSE(tracker.lastVoicedSampleEnd());
  EXPECT_EQ(tracker.highestScore(), 0.0f);
  EXPECT_FALSE(tracker.voicing());
  // The partial frame went too: 256 new samples make exactly one frame.
  tracker.feed(scriptedAudio({0.7f}));
  EXPECT_EQ(tracker.scores(), std::vector<float>{0.7f});
}

TEST(VoiceActivityTracker, FiveVoicedFramesSpreadWiderThanTheWindowDoNotConfirm) {
  VoiceActivityTracker tracker(std::make_unique<ScriptedScorer>());
  std::vector<float> scores(13, 0.0f);
  for (int f : {0, 3, 6, 9, 12}) scores[f] = 0.9f;  // frame 0 has left the window by frame 12
  tracker.feed(scriptedAudio(scores));
  EXPECT_FALSE(tracker.speechConfirmed());
  tracker.feed(scriptedAudio({0.9f}));  // frames 3, 6, 9, 12, 13
  EXPECT_TRUE(tracker.speechConfirmed());
  EXPECT_EQ(tracker.firstVoicedSample(), 3 * 256);
}

}  // namespace
}  // namespace tamsel::engine
