// The speech segmenter frame by frame on scripted scores, and over espeak-ng speech joined by silences
// with the default frame scorer.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/captions/speech_segmenter.h"
#include "engine/captions/tests/spoken.h"
#include "engine/vad/tests/scripted_scorer.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Segments = std::vector<SpeechSegment>;
constexpr int64_t F = 256;  // samples per frame

// Scores written as runs of (score, frames).
std::vector<float> runs(std::initializer_list<std::pair<float, int>> pieces) {
  std::vector<float> scores;
  for (auto [score, count] : pieces) scores.insert(scores.end(), count, score);
  return scores;
}

SpeechSegmenter scripted(int64_t origin = 0, SpeechSegmenter::Config config = {}) {
  return SpeechSegmenter(origin, config, VoiceActivityTracker(std::make_unique<testing::ScriptedScorer>()));
}

Segments feedAll(SpeechSegmenter& segmenter, const std::vector<float>& audio) { return segmenter.feed(audio); }

TEST(SpeechSegmenter, FramesAndSamplesOfTheDefaults) {
  const SpeechSegmenter::Config c;
  EXPECT_EQ(SpeechSegmenter::frames(c.minSpeech), 16);
  EXPECT_EQ(SpeechSegmenter::frames(c.closeGap), 19);  // 18.75
  EXPECT_EQ(SpeechSegmenter::frames(c.joinGap), 63);   // 62.5, half away from zero
  EXPECT_EQ(SpeechSegmenter::frames(c.maxSegment), 1500);
  EXPECT_EQ(SpeechSegmenter::samples(c.padBefore), 3200);
  EXPECT_EQ(SpeechSegmenter::samples(c.padAfter), 8000);
}

TEST(SpeechSegmenter, SilenceOnlyGivesNothing) {
  auto s = scripted();
  EXPECT_TRUE(feedAll(s, testing::scriptedAudio(runs({{0.2f, 400}}))).empty());
  EXPECT_FALSE(s.openSpeechStart());
  EXPECT_TRUE(s.finish().empty());
}

TEST(SpeechSegmenter, RegionsCloseGapsUpTo19FramesAndDropBlips) {
  const auto s = scripted();
  using R = std::vector<SpeechSegmenter::Frames>;
  const struct {
    std::vector<float> scores;
    bool final;
    R regions;
  } cases[] = {
      {runs({{0.9f, 20}, {0.1f, 19}, {0.9f, 20}}), true, R{{0, 59}}},
      {runs({{0.9f, 20}, {0.1f, 20}, {0.9f, 20}}), true, R{{0, 20}, {40, 60}}},
      {runs({{0, 10}, {0.9f, 15}, {0, 10}}), false, R{}},            // a blip between silences
      {runs({{0, 10}, {0.9f, 15}}), false, R{{10, 25}}},             // still growing at the end
      {runs({{0, 10}, {0.9f, 15}}), true, R{}},                      // but not at the last
      {runs({{0, 10}, {0.5f, 16}, {0.49f, 5}}), true, R{{10, 26}}},  // the threshold is a speech score
      {runs({{NAN, 30}}), true, R{}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.speechRegions(c.scores, 0, static_cast<int64_t>(c.scores.size()), c.final), c.regions);
  EXPECT_TRUE(s.speechRegions(cases[0].scores, 30, 30, true).empty());
}

TEST(SpeechSegmenter, BlipsAreDroppedBetweenSilencesAndKeptAtTheEndUntilFinish) {
  auto between = scripted();
  EXPECT_TRUE(feedAll(between, testing::scriptedAudio(runs({{0, 100}, {0.9f, 15}, {0, 100}}))).empty());
  EXPECT_TRUE(between.finish().empty());

  auto atEnd = scripted();
  EXPECT_TRUE(feedAll(atEnd, testing::scriptedAudio(runs({{0, 100}, {0.9f, 15}}))).empty());
  EXPECT_EQ(atEnd.openSpeechStart(), 100 * F);
  EXPECT_TRUE(atEnd.finish().empty());
}

TEST(SpeechSegmenter, HoldsASegmentBackUntil63SilentFramesFollowIt) {
  auto s = scripted();
  EXPECT_TRUE(feedAll(s, testing::scriptedAudio(runs({{0, 50}, {0.9f, 100}, {0, 62}}))).empty());
  EXPECT_EQ(s.openSpeechStart(), 50 * F);
  // The 63rd silent frame closes it: 0.2 s before the first voiced frame, 0.5 s after the last.
  EXPECT_EQ(feedAll(s, testing::scriptedAudio(runs({{0, 1}}))), (Segments{{50 * F - 3200, 150 * F + 8000}}));
  EXPECT_FALSE(s.openSpeechStart());
  EXPECT_TRUE(s.finish().empty());  // handed out once

  auto finished = scripted();
  EXPECT_TRUE(feedAll(finished, testing::scriptedAudio(runs({{0, 50}, {0.9f, 100}, {0, 10}}))).empty());
  // finish() hands it out, its end padding cut at the audio fed.
  EXPECT_EQ(finished.finish(), (Segments{{50 * F - 3200, 160 * F}}));
}

TEST(SpeechSegmenter, JoinsAcross63FramesAndSplitsAcross64) {
  auto joined = scripted();
  EXPECT_EQ(feedAll(joined, testing::scriptedAudio(runs({{0, 20}, {0.9f, 50}, {0, 63}, {0.9f, 50}, {0, 100}}))),
            (Segments{{20 * F - 3200, 183 * F + 8000}}));
  // Split: the first ends no later than where the second's speech begins.
  auto split = scripted();
  EXPECT_EQ(feedAll(split, testing::scriptedAudio(runs({{0, 20}, {0.9f, 50}, {0, 64}, {0.9f, 50}, {0, 100}}))),
            (Segments{{20 * F - 3200, 70 * F + 8000}, {134 * F - 3200, 184 * F + 8000}}));
}

TEST(SpeechSegmenter, PaddingNeverReachesBeforeThePreviousEndOrTheOrigin) {
  SpeechSegmenter::Config config;
  config.padAfter = 0.9;  // 14 400 samples: more than the 64-frame gap less padBefore
  auto s = scripted(1000, config);
  const auto out = feedAll(s, testing::scriptedAudio(runs({{0.9f, 100}, {0, 64}, {0.9f, 50}, {0, 200}})));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (SpeechSegment{1000, 1000 + 100 * F + 14400}));  // not before the origin
  EXPECT_EQ(out[1].start, out[0].end);                               // not before the previous end
  EXPECT_EQ(out[1].end, 1000 + 214 * F + 14400);
}

TEST(SpeechSegmenter, CutsOverlongSpeechAtItsQuietestFrame) {
  auto scores = runs({{0.9f, 2000}, {0, 100}});
  scores[1200] = 0.6f;
  scores[1300] = 0.6f;  // a tie: the earlier frame wins
  scores[400] = 0.5f;   // quieter, but before the cut window (750…1500)
  for (bool more : {true, false}) {
    auto s = scripted();
    auto audio = testing::scriptedAudio(scores);
    if (!more) audio.resize(2000 * F);  // speech still going when the audio stops
    auto out = feedAll(s, audio);
    auto rest = s.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), 2u) << more;
    EXPECT_EQ(out[0], (SpeechSegment{0, 1200 * F}));
    EXPECT_EQ(out[1].start, 1200 * F);
    EXPECT_EQ(out[1].end, more ? 2000 * F + 8000 : 2000 * F);
  }
}

// ---- espeak-ng speech with the default scorer ------------------------------------------------------

using testing::spoken;

struct Speech {
  std::vector<float> audio;
  std::vector<std::pair<int64_t, int64_t>> utterances;  // sample ranges of speech
  void say(const std::vector<float>& words) {
    utterances.emplace_back(std::ssize(audio), std::ssize(audio) + std::ssize(words));
    audio.insert(audio.end(), words.begin(), words.end());
  }
  void pause(double seconds) { audio.insert(audio.end(), static_cast<size_t>(seconds * 16000), 0.0f); }
};

Segments segmentInBlocks(const std::vector<float>& audio, size_t block) {
  auto s = SpeechSegmenter::make(0, {});
  EXPECT_TRUE(s);
  Segments out;
  for (size_t at = 0; at < audio.size(); at += block) {
    auto got = s->feed(std::span(audio).subspan(at, std::min(block, audio.size() - at)));
    out.insert(out.end(), got.begin(), got.end());
  }
  auto rest = s->finish();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(SpeechSegmenterSpeech, JoinsShortGapsSplitsLongOnesAndCutsLongSpeech) {
  platform::testing::TempFolder folder("speech-segmenter");
  const auto phrase = spoken(folder, "the quick brown fox jumps over the lazy dog");
  Speech speech;
  speech.pause(1.0);
  speech.say(spoken(folder, "good morning everybody"));
  speech.pause(0.8);
  speech.say(spoken(folder, "welcome to the show"));
  speech.pause(1.2);
  speech.say(spoken(folder, "tonight we talk about rivers"));
  speech.pause(2.6);
  const size_t longStart = speech.audio.size();
  while (speech.audio.size() - longStart < 30 * 16000) {
    speech.say(phrase);
    speech.pause(0.05);
  }
  speech.pause(2.0);

  const Segments segments = segmentInBlocks(speech.audio, 16000);
  for (size_t block : {size_t{1}, size_t{256}}) EXPECT_EQ(segmentInBlocks(speech.audio, block), segments) << block;

  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_LT(segments[i].start, segments[i].end);
    if (i > 0) {
      EXPECT_GE(segments[i].start, segments[i - 1].end);
    }
    EXPECT_LE(segments[i].end, std::ssize(speech.audio));
  }
  ASSERT_GE(segments.size(), 4u);
  const auto& u = speech.utterances;
  const auto covers = [](const SpeechSegment& s, std::pair<int64_t, int64_t> utterance) {
    return s.start <= utterance.first + 1600 && s.end >= utterance.second - 1600;  // within 0.1 s
  };
  EXPECT_TRUE(covers(segments[0], {u[0].first, u[1].second})) << segments[0].start << " " << segments[0].end;
  EXPECT_TRUE(covers(segments[1], u[2])) << segments[1].start << " " << segments[1].end;
  EXPECT_LE(segments[0].end, u[2].first);
  EXPECT_LE(segments[1].end, static_cast<int64_t>(longStart));
  // The 30 s stretch: its first segment ends at a cut 12…24 s after its first voiced frame.
  const auto& first = segments[2];
  EXPECT_GE(first.start, static_cast<int64_t>(longStart) - 3200 - 1600);
  const int64_t voicedLength = first.end - (first.start + 3200);
  EXPECT_GE(voicedLength, 12 * 16000 - 256);
  EXPECT_LE(voicedLength, 24 * 16000 + 256);
  EXPECT_EQ(segments[3].start, first.end);  // the next starts at the cut
  EXPECT_GE(segments.back().end, u.back().second - 1600);
}

}  // namespace
}  // namespace tamsel::engine
