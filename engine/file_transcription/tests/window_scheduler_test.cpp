#include "engine/file_transcription/window_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "engine/file_transcription/testing/scripted_speech.h"

namespace tamsel::engine::FileTranscription {
namespace {

using testing::kRate;
using Expected = std::expected<ASRWindowResult, ASRWindowingError>;

MediaTimeRange seconds(double start, double length) {
  return {MediaTime::fromSeconds(start, 16000), MediaTime::fromSeconds(length, 16000)};
}

// A window-relative word with `tokens` token ids.
ASRWindowWord word(std::string text, double start, double length, int tokens) {
  ASRWindowWord out{{std::move(text), seconds(start, length)}, {}};
  for (int k = 0; k < tokens; ++k) out.tokens.push_back(100 + k);
  return out;
}

std::vector<ASRWindowWord> words(const std::vector<int>& tokenCounts) {
  std::vector<ASRWindowWord> out;
  for (std::size_t i = 0; i < tokenCounts.size(); ++i) {
    out.push_back(word("w" + std::to_string(i), static_cast<double>(i), 0.5, tokenCounts[i]));
  }
  return out;
}

// A step that answers every request with the same result and keeps the requests it saw.
struct Fixed {
  ASRWindowResult result;
  std::vector<ASRWindowRequest>* seen = nullptr;
  Expected operator()(const ASRWindowRequest& request) const {
    if (seen) seen->push_back(request);
    return result;
  }
};

ASRWindowSchedulerState stepped(const ASRWindowScheduler& scheduler, const ASRWindowSchedulerState& state,
                                std::int64_t total, const ASRWindowResult& result) {
  auto next = scheduler.step(state, total, total, kRate, Fixed{result});
  EXPECT_TRUE(next.has_value()) << (next ? "" : next.error().description());
  EXPECT_TRUE(next && next->has_value());
  return next && *next ? **next : state;
}

std::string failure(const ASRWindowScheduler& scheduler, const ASRWindowSchedulerState& state, std::int64_t total,
                    const ASRWindowResult& result) {
  auto next = scheduler.step(state, total, total, kRate, Fixed{result});
  return next ? "no failure" : next.error().description();
}

TEST(WindowScheduler, ValidateNamesTheFirstProblem) {
  struct Case {
    ASRWindowScheduler scheduler;
    std::int64_t total;
    double rate;
    std::string expected;
  };
  const ASRWindowScheduler policy;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {policy, 0, 0, "Windowed transcription needs at least one audio sample"},
      {policy, 1, 0, "Windowed transcription needs a positive sample rate, got 0.0"},
      {policy, 1, -8000, "Windowed transcription needs a positive sample rate, got -8000.0"},
      {policy, 1, nan, "Windowed transcription needs a positive sample rate, got nan"},
      {{0, 8, 16, 15, 1}, 1, kRate, "Windowing policy is unusable: window duration must be positive"},
      {{20, 8, 16, nan, 1}, 1, kRate, "Windowing policy is unusable: silent-window stride must be positive"},
      {{20, -1, 16, 15, 1}, 1, kRate, "Windowing policy is unusable: token tails cannot be negative"},
      {{20, 8, -1, 15, 1}, 1, kRate, "Windowing policy is unusable: token tails cannot be negative"},
      // The cursor counts whole milliseconds: a stride of none would never move it.
      {{20, 8, 16, 0.0004, 1}, 1, kRate,
       "Windowing policy is unusable: silent-window stride must round to 1 ... 2^53 milliseconds"},
      {{1e300, 8, 16, 15, 1}, 1, kRate,
       "Windowing policy is unusable: window duration must round to 1 ... 2^53 milliseconds"},
  };
  for (const Case& c : cases) {
    auto valid = c.scheduler.validate(c.total, c.rate);
    ASSERT_FALSE(valid.has_value()) << c.expected;
    EXPECT_EQ(valid.error().description(), c.expected);
  }
  EXPECT_TRUE(ASRWindowScheduler({20, 8, 16, 15, 0}).validate(1, kRate).has_value());
  EXPECT_TRUE(policy.validate(1, kRate).has_value());
}

TEST(WindowScheduler, SeamSplitKeepsTheTailAndCarriesTheLastCommittedWords) {
  const ASRWindowScheduler scheduler;
  using Split = ASRWindowScheduler::SeamSplit;
  EXPECT_EQ(scheduler.seamSplit({}), (Split{0, 0}));
  EXPECT_EQ(scheduler.seamSplit(words({3, 2, 4, 1, 2, 3, 2, 2, 3, 2})), (Split{6, 1}));
  EXPECT_EQ(scheduler.seamSplit(words({2, 2, 2})), (Split{3, 3}));      // no more tokens than the tail
  EXPECT_EQ(scheduler.seamSplit(words({5, 9})), (Split{1, 1}));         // one committed word is never carried
  EXPECT_EQ(scheduler.seamSplit(words({2, 17, 8})), (Split{2, 2}));     // the last committed word alone is too long
  EXPECT_EQ(scheduler.seamSplit(words({4, 4, 4, 4, 4, 4, 8})), (Split{6, 2}));  // 16 tokens carried exactly
}

TEST(WindowScheduler, AShortFileRunsOneFinalWindow) {
  const ASRWindowScheduler scheduler;
  std::vector<ASRWindowRequest> seen;
  ASRWindowResult result{{}, {word("a", 0, 0.01, 5), word("b", 0.01, 0.01, 5), word("c", 0.02, 0.02, 5)}, "English"};
  auto next = scheduler.step(ASRWindowSchedulerState::initial(), 800, 800, kRate, Fixed{result, &seen});
  ASSERT_TRUE(next && *next);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].startSample, 0);
  EXPECT_EQ(seen[0].endSampleExclusive, 800);
  EXPECT_TRUE(seen[0].isFinal);
  const ASRWindowSchedulerState& state = **next;
  EXPECT_TRUE(state.isComplete);
  EXPECT_EQ(state.words.size(), 3u);  // a final window commits every word, tail or not
  EXPECT_EQ(state.cursorTicks, 0);
  ASSERT_EQ(state.windows.size(), 1u);
  EXPECT_EQ(state.windows[0].advance, ASRWindowAdvanceReason::reachedEnd);
  EXPECT_DOUBLE_EQ(state.windows[0].nextStartSeconds, 0.05);
  EXPECT_DOUBLE_EQ(state.coveredSeconds(), 0.05);
  EXPECT_EQ(state.windows[0].language, "English");
}

TEST(WindowScheduler, NoWindowIsDueForTheLastTwentiethOfASecond) {
  const ASRWindowScheduler scheduler;
  ASRWindowSchedulerState state;
  state.nextWindowIndex = 2;
  state.cursorTicks = 39950;
  std::vector<ASRWindowRequest> seen;
  auto next = scheduler.step(state, 640000, 640000, kRate, Fixed{{}, &seen});
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->has_value());
  EXPECT_TRUE(seen.empty());
}

TEST(WindowScheduler, WindowsAreCappedAtTheEndAndFinalWhenTheyReachIt) {
  const ASRWindowScheduler scheduler;
  const std::int64_t total = 960000;  // 60 s
  auto first = scheduler.request(ASRWindowSchedulerState::initial(), total, kRate);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sampleRange(), (SampleRange{0, 320000}));
  EXPECT_FALSE(first->isFinal);
  ASRWindowSchedulerState late;
  late.nextWindowIndex = 3;
  late.cursorTicks = 45000;
  auto last = scheduler.request(late, total, kRate);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->sampleRange(), (SampleRange{720000, 960000}));
  EXPECT_TRUE(last->isFinal);
  EXPECT_EQ(last->start, MediaTime(45, 1));
  EXPECT_EQ(scheduler.nextWindowSamples(late, kRate), (SampleRange{720000, 1040000}));  // not capped
}

TEST(WindowScheduler, CommitsAllButTheTailAndCarriesThePrefix) {
  const ASRWindowScheduler scheduler;
  const std::int64_t total = 960000;
  const ASRWindowResult ten{{}, words({3, 2, 4, 1, 2, 3, 2, 2, 3, 2}), "English"};
  const ASRWindowSchedulerState state = stepped(scheduler, ASRWindowSchedulerState::initial(), total, ten);
  ASSERT_EQ(state.words.size(), 6u);
  EXPECT_EQ(state.prefixWordCount, 5);
  EXPECT_EQ(state.prefixTokens.size(), 12u);
  EXPECT_EQ(state.cursorTicks, 1000);  // where the first carried word starts
  ASSERT_EQ(state.windows.size(), 1u);
  const ASRWindowRecord& record = state.windows[0];
  EXPECT_EQ(record.advance, ASRWindowAdvanceReason::committedWordEnd);
  EXPECT_EQ(record.returnedWordCount, 10);
  EXPECT_EQ(record.committedWordCount, 6);
  EXPECT_EQ(record.prefixTokenCount, 0);
  EXPECT_DOUBLE_EQ(record.nextStartSeconds, 1.0);
  EXPECT_DOUBLE_EQ(record.endSeconds, 20.0);

  // The next window is given the prefix and times the five carried words again, relative to 1 s.
  std::vector<ASRWindowRequest> seen;
  ASRWindowResult retimed{{seconds(0.1, 0.2), seconds(1.1, 0.2), seconds(2.1, 0.2), seconds(3.1, 0.2), seconds(4.1, 0.2)},
                          {word("x", 5, 0.5, 1)},
                          std::nullopt};
  auto next = scheduler.step(state, total, total, kRate, Fixed{retimed, &seen});
  ASSERT_TRUE(next && *next) << (next ? "" : next.error().description());
  EXPECT_EQ(seen[0].prefixTokens, state.prefixTokens);
  EXPECT_EQ((**next).words[0].range, seconds(0, 0.5));  // not carried: untouched
  for (int k = 1; k <= 5; ++k) EXPECT_EQ((**next).words[k].range, seconds(k + 0.1, 0.2)) << k;
  EXPECT_EQ((**next).words[0].text, "w0");
  EXPECT_EQ((**next).words[6].text, "x");
  EXPECT_EQ((**next).words[6].range, seconds(6, 0.5));
  EXPECT_EQ((**next).windows[1].prefixTokenCount, 12);
}

TEST(WindowScheduler, MovesTheCursorByWhatTheWindowCommitted) {
  const ASRWindowScheduler scheduler;
  const std::int64_t total = 960000;
  ASRWindowSchedulerState at10s;
  at10s.nextWindowIndex = 1;
  at10s.cursorTicks = 10000;

  // Three words of six tokens: all committed, nothing carried, on to the latest end.
  auto three = stepped(scheduler, at10s, total, {{}, {word("a", 0, 1, 2), word("b", 1, 2.5, 2), word("c", 3.5, 0.5, 2)}, {}});
  EXPECT_EQ(three.words.size(), 3u);
  EXPECT_TRUE(three.prefixTokens.empty());
  EXPECT_EQ(three.cursorTicks, 14000);
  EXPECT_EQ(three.windows.back().advance, ASRWindowAdvanceReason::committedWordEnd);

  // No words: the silent stride.
  auto silent = stepped(scheduler, at10s, total, {});
  EXPECT_EQ(silent.cursorTicks, 25000);
  EXPECT_EQ(silent.windows.back().advance, ASRWindowAdvanceReason::silentStride);
  EXPECT_EQ(silent.windows.back().returnedWordCount, 0);
  EXPECT_EQ(silent.windows.back().committedWordCount, 0);

  // Committed words that end at the cursor: the floor of one stride.
  auto stuck = stepped(scheduler, at10s, total, {{}, {word("a", 0, 0, 1)}, {}});
  EXPECT_EQ(stuck.words.size(), 1u);
  EXPECT_EQ(stuck.cursorTicks, 25000);
  EXPECT_EQ(stuck.windows.back().advance, ASRWindowAdvanceReason::forwardProgressFloor);
}

TEST(WindowScheduler, RefusesAScheduleThatMakesNoProgress) {
  const ASRWindowScheduler scheduler;
  const std::int64_t total = 1920000;  // 120 s
  const ASRWindowResult halfSecond{{}, {word("uh", 0, 0.5, 1)}, {}};
  ASRWindowSchedulerState state;
  for (int window = 0; window < 121; ++window) state = stepped(scheduler, state, total, halfSecond);
  EXPECT_EQ(state.cursorTicks, 60500);
  EXPECT_EQ(failure(scheduler, state, total, halfSecond),
            "Windowed transcription made no useful progress: 122 windows advanced only 61.00 s of 120.00 s. The "
            "transcriber is returning words that carry no forward motion.");
  // With no minimum mean advance the guard is off.
  auto unguarded = ASRWindowScheduler{20, 8, 16, 15, 0}.step(state, total, total, kRate, Fixed{halfSecond});
  EXPECT_TRUE(unguarded && *unguarded);
}

TEST(WindowScheduler, RefusesAPrefixTimedWrongAndOverlappingWords) {
  const ASRWindowScheduler scheduler;
  ASRWindowSchedulerState carried;
  carried.nextWindowIndex = 3;
  carried.cursorTicks = 30000;
  carried.prefixTokens = {1, 2, 3, 4};
  carried.prefixWordCount = 4;
  for (int i = 0; i < 4; ++i) carried.words.push_back({"p" + std::to_string(i), seconds(30 + i, 0.5)});
  EXPECT_EQ(failure(scheduler, carried, 960000, {{seconds(0, 0.5), seconds(1, 0.5), seconds(2, 0.5)}, {}, {}}),
            "Window 3 carried 4 prefix words but its transcriber timed 3");

  ASRWindowSchedulerState before;
  before.nextWindowIndex = 1;
  before.cursorTicks = 12000;
  before.words = {{"now", seconds(12.0, 0.34)}};
  EXPECT_EQ(failure(scheduler, before, 960000, {{}, {word("then", 0.3, 0.2, 1)}, {}}),
            "Windowed transcription produced overlapping words across a boundary: 'then' starts at 12.300 s but the "
            "previous committed word ends at 12.340 s.");
  // Starting exactly where the previous word ends is fine.
  EXPECT_EQ(stepped(scheduler, before, 960000, {{}, {word("then", 0.34, 0.2, 1)}, {}}).words.size(), 2u);
}

// The caller's error type holds the scheduler's; the step's own failures pass unchanged.
struct StepFailure {
  std::string what;
};
using CallerError = std::variant<ASRWindowingError, StepFailure>;

TEST(WindowScheduler, RunPassesFailuresOnAndStopsAtACompleteState) {
  const ASRWindowScheduler scheduler;
  auto failing = [](const ASRWindowRequest&) -> std::expected<ASRWindowResult, CallerError> {
    return std::unexpected(CallerError(StepFailure{"model gone"}));
  };
  auto accept = [](const ASRWindowSchedulerState&) -> std::expected<void, CallerError> { return {}; };
  auto run = scheduler.run(960000, kRate, ASRWindowSchedulerState::initial(), accept, failing);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(std::get<StepFailure>(run.error()).what, "model gone");

  int transcribed = 0;
  auto counting = [&](const ASRWindowRequest&) -> std::expected<ASRWindowResult, CallerError> {
    ++transcribed;
    return ASRWindowResult{};
  };
  auto refuse = [](const ASRWindowSchedulerState& state) -> std::expected<void, CallerError> {
    if (state.nextWindowIndex == 2) return std::unexpected(CallerError(StepFailure{"disk full"}));
    return {};
  };
  auto stopped = scheduler.run(960000, kRate, ASRWindowSchedulerState::initial(), refuse, counting);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(std::get<StepFailure>(stopped.error()).what, "disk full");
  EXPECT_EQ(transcribed, 2);

  ASRWindowSchedulerState complete;
  complete.isComplete = true;
  complete.words = {{"a", seconds(0, 1)}, {"b", seconds(1, 1)}, {"c", seconds(2, 1)}};
  transcribed = 0;
  auto done = scheduler.run(960000, kRate, complete, accept, counting);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->text, "a b c");
  EXPECT_EQ(transcribed, 0);
  EXPECT_EQ(ASRWindowScheduler::transcript(ASRWindowSchedulerState::initial()).text, "");
  // Arguments are validated even then.
  auto invalid = scheduler.run(960000, 0, complete, accept, counting);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(std::get<ASRWindowingError>(invalid.error()).is<ASRWindowingError::invalidSampleRate>());
}

TEST(WindowScheduler, ScriptedSpeechRunsToTheEndWithEveryWordOnce) {
  const ASRWindowScheduler scheduler;
  const auto script = testing::ScriptedSpeech::generate(600, 7);
  platform::ManualClock clock;
  const testing::ScriptedSpeech speech(script, &clock, 1.25);
  const std::int64_t total = 600 * 16000;
  auto accept = [](const ASRWindowSchedulerState&) -> std::expected<void, ASRWindowingError> { return {}; };
  auto transcript = scheduler.run(total, kRate, ASRWindowSchedulerState::initial(), accept, speech, clock);
  ASSERT_TRUE(transcript.has_value()) << transcript.error().description();
  ASSERT_EQ(transcript->words.size(), script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    EXPECT_EQ(transcript->words[i].text, script[i].text);
    EXPECT_EQ(transcript->words[i].range, MediaTimeRange(MediaTime(script[i].startSample, 16000),
                                                          MediaTime(script[i].sampleCount, 16000)));
  }
  bool strode = false;
  for (const auto& record : transcript->windows) {
    EXPECT_EQ(record.inferenceSeconds, 1.25);
    strode = strode || record.advance == ASRWindowAdvanceReason::silentStride;
  }
  EXPECT_TRUE(strode);
  EXPECT_EQ(transcript->windows.back().advance, ASRWindowAdvanceReason::reachedEnd);
  EXPECT_GT(transcript->windows.size(), 30u);
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
