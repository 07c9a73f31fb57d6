// The streaming captioner's model-free steps on scripted words, tokens and drafter steps: cadence and
// draft budgets, the commit pick, segment planning with translated slices, and the records.
#include "engine/captions/streaming_steps.h"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamsel::engine {
namespace {

using StreamingSteps::cadence;
using Step = StreamingDrafter::Step;

StreamingLive freshLive(bool translation = false) {
  StreamingLive live(platform::Uuid{}, 0, 0);
  if (translation) live.translation = StreamingLive::Translation{1, CaptionLanguage{"English"}, std::nullopt, 0};
  return live;
}

TEST(StreamingCadence, WithoutADrafterStepTheTranslationLaneWaitsForACommittedSentenceEnd) {
  StreamingCaptionerConfig config;
  struct Case {
    bool translation, sentenceEnded, atSentenceEnds, cadenceOn;
    std::optional<Step> step;
    std::vector<int64_t> lanes;
  };
  const Step words{{}, 5, false};
  for (const Case& c : std::vector<Case>{{false, false, true, true, std::nullopt, {0}},
                                         {true, false, true, true, std::nullopt, {0}},
                                         {true, true, true, true, std::nullopt, {0, 1}},
                                         {true, false, false, true, std::nullopt, {0, 1}},
                                         {true, false, true, false, words, {0}}}) {
    auto live = freshLive(c.translation);
    live.sentenceEnded = c.sentenceEnded;
    config.translationAtSentenceEnds = c.atSentenceEnds;
    config.brannetCadence = c.cadenceOn;
    EXPECT_EQ(cadence(live, config, c.step, 32000), c.lanes) << c.translation << c.sentenceEnded << c.atSentenceEnds;
    EXPECT_EQ(live.deferred, (std::array<int64_t, 2>{0, 0})) << "the counters stay";
  }
}

TEST(StreamingCadence, SourceLaneWaitsForWordsUpToItsDeferralLimit) {
  const StreamingCaptionerConfig config;
  // Two words a pulse: the first defers, the second reaches three heard words.
  auto live = freshLive();
  EXPECT_TRUE(cadence(live, config, Step{{}, 2, false}, 32000).empty());
  EXPECT_EQ(live.deferred[0], 1);
  EXPECT_EQ(cadence(live, config, Step{{}, 2, false}, 32000), std::vector<int64_t>{0});
  EXPECT_EQ(live.sourceWordsHeard, 0);
  EXPECT_EQ(live.deferred[0], 0);
  // No words: deferred three times, the fourth pulse runs it.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cadence(live, config, Step{}, 32000).empty()) << i;
  EXPECT_EQ(cadence(live, config, Step{}, 32000), std::vector<int64_t>{0});
}

TEST(StreamingCadence, ALaggingSourceLineForcesLaneZero) {
  const StreamingCaptionerConfig config;
  struct Case {
    int64_t target, sourceLine;
    bool pulses;
  };
  // reach = target + 13 s − line: over 23 s, or over 12 s beyond the right context, forces a pulse.
  for (const Case& c : std::vector<Case>{{16000, 0, false},                 // reach 14 s: 11 s behind
                                         {16000 * 2 + 1, 0, true},          // reach 15 s: over 12 s behind
                                         {16000 * 2, 0, false},             // exactly 12 s behind
                                         {16000 * 11, 16000 * 1, true}}) {  // reach 23 s: lags 20 s
    auto live = freshLive();
    live.sourceLine = c.sourceLine;
    EXPECT_EQ(!cadence(live, config, Step{}, c.target).empty(), c.pulses) << c.target << " " << c.sourceLine;
  }
  auto live = freshLive();
  StreamingCaptionerConfig wide = config;
  wide.maxSourceLagSeconds = 100;  // only the session's audio bound is left: reach 23.0625 s > 23 s
  EXPECT_TRUE(cadence(live, wide, Step{}, 16000 * 10 + 1000).size() == 1);
  live = freshLive();
  EXPECT_TRUE(cadence(live, wide, Step{}, 16000 * 10).empty()) << "reach exactly 23 s waits";
}

TEST(StreamingCadence, TranslationLaneCountsHeardWordsAndSentenceEnds) {
  const StreamingCaptionerConfig config;
  struct Case {
    std::vector<Step> steps;
    bool pulses;  // on the last step
  };
  for (const Case& c :
       std::vector<Case>{{{Step{{}, 5, true}}, true},                              // a sentence end and 5 words
                         {{Step{{}, 2, true}, Step{{}, 3, false}}, true},          // the end heard earlier still counts
                         {{Step{{}, 5, false}}, false},                            // 5 words, no end
                         {{Step{{}, 12, false}}, true},                            // 12 regardless
                         {{Step{}, Step{}, Step{}, Step{}, Step{}}, false},        // no word: never, however deferred
                         {{Step{{}, 1, false}, Step{}, Step{}, Step{}}, true}}) {  // one word, deferred three times
    auto live = freshLive(true);
    std::vector<int64_t> lanes;
    for (const Step& step : c.steps) lanes = cadence(live, config, step, 32000);
    EXPECT_EQ(std::find(lanes.begin(), lanes.end(), 1) != lanes.end(), c.pulses) << c.steps.size();
    if (c.pulses) {
      EXPECT_EQ(live.wordsHeard, 0);
    }
    if (c.pulses) {
      EXPECT_FALSE(live.sentenceHeard);
    }
  }
}

TEST(StreamingCadence, DraftBudgetsShareTheRowBudget) {
  StreamingCaptionerConfig config;
  EXPECT_EQ(StreamingSteps::draftLookahead(config, 1), 3);
  EXPECT_EQ(StreamingSteps::draftLookahead(config, 2), 1);
  config.forwardRowBudget = 12;
  EXPECT_EQ(StreamingSteps::draftLookahead(config, 2), 3) << "never above the lane's lookahead";
  config.forwardRowBudget = 1;
  EXPECT_EQ(StreamingSteps::draftLookahead(config, 2), 0);
  EXPECT_EQ(StreamingSteps::draftLookahead(config, 1), 3) << "a lone lane keeps its lookahead";
}

TEST(StreamingTranslationLane, FollowsADetectedLanguageOnlyWithoutAConfiguredSource) {
  StreamingCaptionerConfig config;
  config.target = CaptionLanguage{"German"};
  const CaptionLanguage english{"English"};
  using StreamingSteps::reopenFor;
  EXPECT_EQ(StreamingSteps::captionName(std::string(" french\n")), "French");
  EXPECT_EQ(StreamingSteps::captionName(std::string("Klingon")), "Klingon");
  EXPECT_FALSE(StreamingSteps::captionName(std::nullopt));
  EXPECT_EQ(reopenFor(config, "English", std::nullopt), english) << "no lane yet";
  EXPECT_FALSE(reopenFor(config, "English", english)) << "the open lane already translates from it";
  EXPECT_EQ(reopenFor(config, "French", english), CaptionLanguage{"French"}) << "a change reopens it";
  EXPECT_FALSE(reopenFor(config, std::nullopt, english)) << "nothing detected";
  config.sourceLanguage = english;
  EXPECT_FALSE(reopenFor(config, "French", english)) << "a configured source is never followed";
  config.sourceLanguage.reset();
  config.target.reset();
  EXPECT_FALSE(reopenFor(config, "French", std::nullopt)) << "no target, no lane";
}

// ---- commit pick ----

LiveWord word(std::string text, std::optional<double> end, std::optional<int64_t> tokenEnd) {
  LiveWord w;
  w.word = std::move(text);
  w.start = end ? std::optional(*end - 0.2) : std::nullopt;
  w.end = end;
  w.tokenEnd = tokenEnd;
  return w;
}

TEST(StreamingCommit, PicksTheReachedRunWithItsPunctuationAndNeverInsideAContraction) {
  struct Case {
    std::vector<std::string> tokens;
    std::vector<LiveWord> words;
    double line;
    std::optional<int64_t> candidate, through;
  };
  const std::vector<std::string> sentence{" hello", " world", ".", " next"};
  const std::vector<LiveWord> two{word("hello", 1.2, 1), word("world", 1.9, 2), word("next", 3.0, 4)};
  for (const Case& c : std::vector<Case>{
           {sentence, two, 1.5, 1, 1},  // the second word is not reached
           {sentence, two, 2.0, 2, 3},  // reached: the full stop goes with it
           {sentence, two, 1.0, std::nullopt, std::nullopt},
           {sentence, {word("hello", std::nullopt, 1), word("world", 1.9, 2)}, 2.0, std::nullopt, std::nullopt},
           {sentence, {word("hello", 1.2, std::nullopt), word("world", 1.9, 2)}, 2.0, std::nullopt, std::nullopt},
           // The run ends at the first word without a time, even when later ones are timed.
           {sentence, {word("hello", 1.2, 1), word("world", std::nullopt, 2), word("next", 1.4, 4)}, 2.0, 1, 1},
           // An apostrophe token right after the first word: nothing.
           {{" I", "'m", " here"}, {word("i'm", 0.5, 1), word("here", 1.0, 3)}, 0.7, 1, std::nullopt},
           {{" we", " don", "\u2019t", " go"},
            {word("we", 0.3, 1), word("don", 0.6, 2), word("go", 1.0, 4)},
            0.7,
            2,
            1},
           // Punctuation stops at an empty token and at an apostrophe.
           {{" so", "?!", "\"", " then"}, {word("so", 0.5, 1), word("then", 2.0, 4)}, 1.0, 1, 3},
           {{" so", "", ","}, {word("so", 0.5, 1)}, 1.0, 1, 1},
           {{" so", ",", "'"}, {word("so", 0.5, 1)}, 1.0, 1, 2},
           {{" so"}, {word("so", 0.5, 1)}, 1.0, 1, 1}}) {
    std::vector<int32_t> ids(c.tokens.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
    const auto pick =
        StreamingSteps::commitPick(c.words, c.line, ids, [&](int32_t id) { return c.tokens[static_cast<size_t>(id)]; });
    EXPECT_EQ(pick.candidate, c.candidate) << c.tokens[0] << " line " << c.line;
    EXPECT_EQ(pick.through, c.through) << c.tokens[0] << " line " << c.line;
  }
  EXPECT_TRUE(StreamingSteps::hasSentenceEnd(" world."));
  EXPECT_TRUE(StreamingSteps::hasSentenceEnd("\u3002"));
  EXPECT_FALSE(StreamingSteps::hasSentenceEnd(" world,"));
}

TEST(StreamingCommit, MonotoneSpansNeverRunBackwards) {
  LiveWord a = word("a", 1.0, 1), b = word("b", std::nullopt, 2), c = word("c", 0.5, 3);
  const auto spans = StreamingSteps::monotoneSpans(std::vector<LiveWord>{a, b, c});
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[1].start, 1.0);  // absent: the previous end
  EXPECT_EQ(spans[1].end, 1.0);    // absent: its start
  EXPECT_EQ(spans[2].start, 1.0);  // never before the previous end
  EXPECT_EQ(spans[2].end, 1.0);    // never before its start
}

// ---- segments ----

TimedWord timedWord(std::string text, double start, double end) { return {std::move(text), start, end, false}; }

// Words of 0.4 s every 0.5 s from `start`, the last ending in ".".
std::vector<TimedWord> sentenceOf(int count, double start) {
  std::vector<TimedWord> words;
  for (int i = 0; i < count; ++i)
    words.push_back(timedWord(i + 1 == count ? "end." : "w" + std::to_string(i), start + 0.5 * i, start + 0.5 * i + 0.4));
  return words;
}

std::vector<std::pair<int64_t, int64_t>> ranges(const StreamingSteps::Plan& plan) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& s : plan.segments) out.emplace_back(s.first, s.end);
  return out;
}

TEST(StreamingSegments, SentenceEndsPausesAndTheLengthLimitCut) {
  const StreamingCaptionerConfig config;
  struct Case {
    std::string name;
    std::vector<TimedWord> words;
    bool final;
    std::vector<std::pair<int64_t, int64_t>> segments;
  };
  auto join = [](std::vector<TimedWord> a, const std::vector<TimedWord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // 8 words: 0.1 … 3.9 + 0.4 = 3.9 s long before "."; 12 words: 5.9 s.
  const auto shortSentence = join(sentenceOf(8, 0.1), {timedWord("more", 4.1, 4.5), timedWord("words.", 4.6, 5.0)});
  const auto longSentence = join(sentenceOf(12, 0.1), {timedWord("more", 6.1, 6.5), timedWord("words.", 6.6, 7.0)});
  std::vector<TimedWord> endless;
  for (int i = 0; i < 30; ++i) endless.push_back(timedWord("w", 0.1 + 0.5 * i, 0.5 + 0.5 * i));
  for (const Case& c : std::vector<Case>{
           {"4 s before the stop", shortSentence, true, {{0, 10}}},
           {"6 s before the stop", longSentence, true, {{0, 12}, {12, 14}}},
           {"a gap of 1.2 s", {timedWord("one", 0.5, 1.0), timedWord("two", 2.2, 2.5)}, true, {{0, 1}, {1, 2}}},
           {"a gap of 1.19 s", {timedWord("one", 0.5, 1.0), timedWord("two", 2.19, 2.5)}, true, {{0, 2}}},
           {"12 s at most", endless, true, {{0, 24}, {24, 30}}},
           {"the last segment waits", {timedWord("one", 0.5, 1.0), timedWord("two", 2.5, 3.0)}, false, {{0, 1}}},
           {"unless it ends a sentence", {timedWord("one", 0.5, 1.0), timedWord("two.", 2.5, 3.0)}, false, {{0, 1}, {1, 2}}},
       }) {
    auto live = freshLive();
    const auto plan = StreamingSteps::plan(live, config, c.words, std::nullopt, c.final);
    EXPECT_EQ(ranges(plan), c.segments) << c.name;
    EXPECT_EQ(live.emittedSource, c.segments.empty() ? 0 : c.segments.back().second) << c.name;
  }
}

TEST(StreamingSegments, WordsBeforeTheWindowStartAreNeverEmitted) {
  StreamingLive live(platform::Uuid{}, 0, 16000 * 2);  // opened for the window at 2 s
  const std::vector<TimedWord> words{timedWord("old", 1.0, 2.0), timedWord("new", 2.1, 2.5)};
  const auto plan = StreamingSteps::plan(live, StreamingCaptionerConfig{}, words, std::nullopt, true);
  EXPECT_EQ(ranges(plan), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}}));
}

TEST(StreamingSegments, ImplausibleSpeechRatesAreDropped) {
  const StreamingCaptionerConfig config;
  auto burst = [](int count, double seconds) {
    std::vector<TimedWord> words;
    for (int i = 0; i < count; ++i)
      words.push_back(timedWord("w", 1.0 + seconds * i / count, 1.0 + seconds * (i + 1) / count));
    return words;
  };
  auto live = freshLive();
  auto plan = StreamingSteps::plan(live, config, burst(10, 1.0), std::nullopt, true);
  EXPECT_TRUE(plan.segments.empty());
  ASSERT_TRUE(plan.implausible);
  EXPECT_DOUBLE_EQ(plan.implausible->rate, 10.0);
  EXPECT_EQ(plan.implausible->line(),
            "IMPLAUSIBLE [1.00\u20132.00] 10 words at 10.0 words/s, dropped: w w w w w w w w w w");
  EXPECT_TRUE(live.implausible);
  EXPECT_EQ(live.emittedSource, 10);

  live = freshLive();
  plan = StreamingSteps::plan(live, config, burst(7, 0.1), std::nullopt, true);
  EXPECT_EQ(plan.segments.size(), 1u) << "fewer than 8 words are never judged";
  live = freshLive();
  plan = StreamingSteps::plan(live, config, burst(8, 0.2), std::nullopt, true);
  ASSERT_TRUE(plan.implausible);
  EXPECT_DOUBLE_EQ(plan.implausible->rate, 32.0) << "0.2 s counts as 0.25 s";
  StreamingCaptionerConfig off = config;
  off.maxWordsPerSecond.reset();
  live = freshLive();
  EXPECT_EQ(StreamingSteps::plan(live, off, burst(10, 1.0), std::nullopt, true).segments.size(), 1u);
}

TEST(StreamingSegments, TranslatedSlicesWaitForTheLaneAndSnapToItsSentenceEnds) {
  const StreamingCaptionerConfig config;
  const std::vector<TimedWord> source = sentenceOf(12, 0.1);  // ends at 6.0 s with "end."
  struct Case {
    std::string name;
    std::vector<TimedWord> source, translated;
    bool final;
    std::vector<std::pair<int64_t, int64_t>> segments;
    std::pair<int64_t, int64_t> slice;  // of the first segment
  };
  auto with = [](std::vector<TimedWord> words, TimedWord more) {
    words.push_back(std::move(more));
    return words;
  };
  for (const Case& c : std::vector<Case>{
           {"the lane has not passed the segment", source, {timedWord("Hallo", 1.5, 2.5)}, false, {}, {}},
           {"no translated word yet", source, {}, false, {}, {}},
           {"on the final pulse nothing waits", source, {timedWord("Hallo", 1.5, 2.5)}, true, {{0, 12}}, {0, 1}},
           {"the lane passed it", source, {timedWord("Hallo", 1.5, 2.5), timedWord("da.", 6.3, 6.6)}, false, {{0, 12}}, {0, 2}},
           {"the source ran 21 s past it",
            with(source, timedWord("later", 26.5, 27.0)),
            {timedWord("Hallo", 1.5, 2.5)},
            false,
            {{0, 12}},
            {0, 1}},
           {"snapped to a translated sentence end",
            with(source, timedWord("Next", 6.4, 6.8)),
            {timedWord("Hallo", 1.0, 2.0), timedWord("da.", 4.5, 5.0), timedWord("noch", 5.2, 5.8), timedWord("Und", 6.5, 7.0)},
            false,
            {{0, 12}},
            {0, 2}},
       }) {
    auto live = freshLive(true);
    const auto plan = StreamingSteps::plan(live, config, c.source, c.translated, c.final);
    EXPECT_EQ(ranges(plan), c.segments) << c.name;
    if (plan.segments.empty()) continue;
    EXPECT_EQ(std::pair(plan.segments[0].sliceBegin, plan.segments[0].sliceEnd), c.slice) << c.name;
    EXPECT_EQ(live.emittedTranslation, c.slice.second) << c.name;
  }
  // A lane opened after the segment's end gives it no slice.
  auto live = freshLive(true);
  live.translation->opened = 7.0;
  const auto plan = StreamingSteps::plan(live, config, source, std::vector<TimedWord>{}, false);
  ASSERT_EQ(plan.segments.size(), 1u);
  EXPECT_EQ(plan.segments[0].sliceEnd, plan.segments[0].sliceBegin);
}

// ---- records ----

TEST(StreamingRecords, LagSampleJSONAndErrorTexts) {
  const StreamingLagSample sample{12.5, 10.25, std::nullopt, 4096};
  EXPECT_EQ(nlohmann::json::parse(sample.json()),
            nlohmann::json::parse(R"({"fed":12.5,"source":10.25,"activeBytes":4096})"));
  EXPECT_EQ(StreamingCaptionerError::oneTarget(2).description(),
            "streaming captions translate into one language (asked for 2)");
  EXPECT_EQ(StreamingCaptionerError::noTimingHead().description(),
            "streaming captions need the timing head (its word times are the commit line)");
}

TEST(StreamingRecords, WindowSummaryWithoutWork) {
  WindowStats stats;
  EXPECT_EQ(stats.summary(),
            "STREAM window fed 0.0 s in 0.00 s (0.00\u00d7 realtime), 0 pulses: encoder 0.00 s, drafter 0.00 s, "
            "decoder 0.00 s, commit 0.00 s, gate 0.00 s; prefill 0 rows in 0 forwards, decode 0 tokens in 0 "
            "forwards (0 ms per decoder forward), rewound 0 (verify kept 0), drafts 0/0; source lane 0 pulses (0 "
            "lagging, decoded to the native stop; 0 unbelievable word times ignored; 0 implausible segments "
            "dropped, session restarted), 0 tokens in 0 forwards, rewound 0 kept 0; translation lane 0 pulses, 0 "
            "tokens in 0 forwards, rewound 0 kept 0");
  stats.pulseSeconds = 0.5;
  stats.decodeForwards = 1;  // fewer than 2 forwards divide by 1
  stats.fedSeconds = 10;
  stats.wall = 4;
  const std::string line = stats.summary();
  EXPECT_NE(line.find("(2.50\u00d7 realtime)"), std::string::npos) << line;
  EXPECT_NE(line.find("(500 ms per decoder forward)"), std::string::npos) << line;
  stats.prefillForwards = 4;
  EXPECT_NE(stats.summary().find("(100 ms per decoder forward)"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::engine
