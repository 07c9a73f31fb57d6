#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/async/task.h"
#include "player/cast/cast_captions_lane.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Lane = AirPlayCaptionEngine;
using LaneFailure = Lane::Failure;
using engine::CaptionedSegment;
using engine::CaptionLanguage;
using engine::CaptionTrack;
using engine::Cue;

// A caption engine the test scripts: the segments it yields, an error to end with, or (held) a
// stream the test feeds itself.
struct ScriptedEngine final : engine::CaptionEngine {
  std::vector<CaptionedSegment> segments;
  bool fails = false;
  bool held = false;
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  std::optional<async::AsyncStream<CaptionedSegment>::Continuation> writer;

  async::AsyncStream<CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource>, std::int64_t from,
                                                std::optional<std::int64_t> to) override {
    auto [stream, feed] = async::AsyncStream<CaptionedSegment>::make();
    std::lock_guard lock(mutex);
    asked.emplace_back(from, *to);
    if (held) {
      writer = feed;
      return std::move(stream);
    }
    for (const auto& segment : segments) feed.yield(segment);
    if (fails) {
      feed.finish(std::make_exception_ptr(std::runtime_error("the model failed")));
    } else {
      feed.finish();
    }
    return std::move(stream);
  }
  bool awaitAsked(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (asked.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

Cue engineCue(double start, double end, std::string text) { return Cue{start, end, {std::move(text)}, std::nullopt}; }
CaptionedSegment segment(std::vector<Cue> cues, std::vector<CaptionTrack> translations = {}) {
  CaptionedSegment made;
  made.source.language = CaptionLanguage{"English"};
  made.sourceCues = std::move(cues);
  made.translations = std::move(translations);
  return made;
}
const CaptionChoice source{CaptionChoice::Source{}};
const CaptionChoice french{CaptionChoice::Translation{CaptionLanguage{"French"}, false}};

class LaneTest : public ::testing::Test {
 protected:
  std::shared_ptr<Lane> make(const CaptionChoice& choice, double seconds = 10) {
    return Lane::make(std::make_shared<engine::PCMBuffer>(std::vector<float>(static_cast<std::size_t>(seconds * 16000))), engine, choice);
  }
  static Lane::Result ask(const std::shared_ptr<Lane>& lane, double lower, double upper) {
    return async::detached([lane, lower, upper] { return lane->cues({lower, upper}); }).wait();
  }
  static bool failedWith(const Lane::Result& result, LaneFailure failure) {
    return !result && std::holds_alternative<LaneFailure>(result.error()) && std::get<LaneFailure>(result.error()) == failure;
  }
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
};

TEST_F(LaneTest, RecognisesTheWidenedIntervalAndGivesTheCuesShownDuringIt) {
  engine->segments = {segment({engineCue(0.5, 1.5, "before")}), segment({engineCue(3, 4, "inside")}), segment({engineCue(8.5, 9, "after")})};
  const auto lane = make(source);
  const auto cues = ask(lane, 1, 7);
  ASSERT_TRUE(cues);
  // "before" overlaps [1, 7): kept unclipped; "after" lies outside.
  EXPECT_EQ(*cues, (std::vector{*AirPlaySubtitleCue::make(0.5, 1.5, "before"), *AirPlaySubtitleCue::make(3, 4, "inside")}));
  ASSERT_TRUE(ask(lane, 6, 12));  // ends past the audio's end
  ASSERT_TRUE(ask(lane, 0, 120));  // exactly 120 s
  EXPECT_EQ(engine->asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 144000}, {64000, 160000}, {0, 160000}}));
  EXPECT_DOUBLE_EQ(lane->duration(), 10);
}

TEST_F(LaneTest, RefusesBadIntervalsAsUnavailable) {
  const auto lane = make(source);
  for (const auto& [lower, upper] : std::vector<std::pair<double, double>>{
           {0, 120.001}, {5, 5}, {6, 5}, {-1, 2}, {std::nan(""), 2}, {0, INFINITY}, {10, 12}, {11, 12}}) {
    EXPECT_TRUE(failedWith(ask(lane, lower, upper), LaneFailure::unavailable)) << lower << " " << upper;
  }
  EXPECT_TRUE(engine->asked.empty());
  engine->fails = true;
  EXPECT_TRUE(failedWith(ask(lane, 0, 6), LaneFailure::unavailable));  // the engine's own error
  engine->fails = false;
  EXPECT_TRUE(ask(lane, 0, 6));  // and the lane is idle again
}

TEST_F(LaneTest, TranslationIsCheckedOnlyWhenTheChoiceAsksForIt) {
  const CaptionTrack overlapping{CaptionLanguage{"French"}, {engineCue(1, 2, "bonjour")}, {}, {}};
  const CaptionTrack touching{CaptionLanguage{"French"}, {engineCue(2, 3, "bonjour")}, {}, {}};
  const CaptionTrack german{CaptionLanguage{"German"}, {engineCue(1, 2, "hallo")}, {}, {}};
  const CaptionTrack lowercase{CaptionLanguage{"french"}, {engineCue(1, 2, "bonjour")}, {}, {}};
  struct Case {
    CaptionedSegment segment;
    bool passes;
    const char* why;
  };
  const Case cases[] = {
      {segment({engineCue(1, 2, "hello")}, {overlapping}), true, "an overlapping translation"},
      {segment({engineCue(1, 2, "  ")}), true, "blank speech needs no translation"},
      {segment({engineCue(1, 2, "hello")}), false, "no track"},
      {segment({engineCue(1, 2, "hello")}, {german}), false, "another language"},
      {segment({engineCue(1, 2, "hello")}, {lowercase}), false, "names compare case-sensitively"},
      {segment({engineCue(1, 2, "hello")}, {touching}), false, "touching is no overlap"},
  };
  for (const auto& c : cases) {
    engine->segments = {c.segment};
    EXPECT_EQ(ask(make(french), 0, 6).has_value(), c.passes) << c.why;
    if (!c.passes) {
      EXPECT_TRUE(failedWith(ask(make(french), 0, 6), LaneFailure::missingTranslation)) << c.why;
    }
    EXPECT_TRUE(ask(make(source), 0, 6)) << c.why;  // no target: no check
    EXPECT_TRUE(ask(make(CaptionChoice{CaptionChoice::Dub{1, "de"}}), 0, 6)) << c.why;
  }
  const CaptionChoice layered{CaptionChoice::Layered{std::nullopt, {CaptionSecondary::Translation{{"French"}}}}};
  engine->segments = {segment({engineCue(1, 2, "hello")})};
  EXPECT_TRUE(failedWith(ask(make(layered), 0, 6), LaneFailure::missingTranslation));
}

TEST_F(LaneTest, LimitsOfSegmentsCuesAndText) {
  const auto lane = make(source);
  engine->segments.assign(1000, segment({engineCue(1, 2, "a")}));
  EXPECT_TRUE(ask(lane, 0, 6));
  engine->segments.push_back(segment({engineCue(1, 2, "a")}));
  EXPECT_TRUE(failedWith(ask(lane, 0, 6), LaneFailure::resourceLimit));

  std::vector<Cue> many(10000, engineCue(1, 2, "x"));
  engine->segments = {segment(many)};
  EXPECT_TRUE(ask(lane, 0, 6));  // 10000 cues in all pass
  many.push_back(engineCue(3, 4, "x"));
  engine->segments = {segment(many)};
  EXPECT_TRUE(failedWith(ask(lane, 0, 6), LaneFailure::resourceLimit));

  engine->segments = {segment({engineCue(1, 2, std::string(16385, 'a'))})};
  EXPECT_TRUE(failedWith(ask(lane, 0, 6), LaneFailure::resourceLimit));
  std::vector<Cue> wide(65, engineCue(1, 2, std::string(16384, 'a')));  // 1,064,960 bytes in all
  engine->segments = {segment(wide)};
  EXPECT_TRUE(failedWith(ask(lane, 0, 6), LaneFailure::resourceLimit));
}

TEST_F(LaneTest, OneCallAtATimeAndStopEndsTheWorkingOne) {
  engine->held = true;
  const auto lane = make(source);
  auto first = async::detached([lane] { return lane->cues({0, 6}); });
  ASSERT_TRUE(engine->awaitAsked(1));
  EXPECT_TRUE(failedWith(ask(lane, 6, 12), LaneFailure::busy));  // the first is unaffected
  engine->writer->yield(segment({engineCue(1, 2, "one")}));
  engine->writer->finish();
  const auto answered = first.wait();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->size(), 1u);

  auto working = async::detached([lane] { return lane->cues({0, 6}); });
  ASSERT_TRUE(engine->awaitAsked(2));
  async::detached([lane] { return lane->stop(); }).wait();
  engine->writer->yield(segment({engineCue(1, 2, "late")}));
  const auto stopped = working.wait();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(std::holds_alternative<async::CancellationError>(stopped.error()));
  EXPECT_TRUE(failedWith(ask(lane, 0, 6), LaneFailure::busy));
  engine->writer.reset();
}

TEST_F(LaneTest, ACancelledCallEndsAsCancelled) {
  engine->held = true;
  const auto lane = make(source);
  auto call = async::detached([lane] { return lane->cues({0, 6}); });
  ASSERT_TRUE(engine->awaitAsked(1));
  call.cancel();
  const auto cancelled = call.wait();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(std::holds_alternative<async::CancellationError>(cancelled.error()));
  engine->writer.reset();
  engine->held = false;
  EXPECT_TRUE(ask(lane, 0, 6));  // idle again
}

}  // namespace
}  // namespace tamsel::player
