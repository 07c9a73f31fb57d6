// CaptionTimeline on segments built by hand: word dedupe across overlapping windows, covered
// ranges, the cue at the playhead per choice, AirPlay cues and the spoken language.
#include "player/captions/caption_timeline.h"

#include <gtest/gtest.h>

namespace tamsel::player {
namespace {

using engine::CaptionedSegment;
using engine::CaptionLanguage;
using engine::CaptionTrack;
using engine::Cue;
using engine::TimedWord;

TimedWord word(std::string text, double start, double end) { return {std::move(text), start, end, false}; }

// A timed cue of one line: its text is its words joined.
Cue timed(std::vector<TimedWord> words) {
  Cue cue{words.front().start, words.back().end, {}, std::vector<std::vector<TimedWord>>{words}};
  std::string line;
  for (const TimedWord& w : words) line += (line.empty() ? "" : " ") + w.text;
  cue.lines = {line};
  return cue;
}

Cue untimed(double start, double end, std::string line) { return Cue{start, end, {std::move(line)}, std::nullopt}; }

CaptionedSegment segment(std::vector<Cue> cues, std::optional<std::string> language = "English",
                         std::vector<CaptionTrack> translations = {}) {
  CaptionedSegment made;
  if (language) made.source.language = CaptionLanguage{*language};
  made.sourceCues = std::move(cues);
  made.translations = std::move(translations);
  return made;
}

const CaptionChoice source{CaptionChoice::Source{}};
CaptionChoice translated(bool dual) { return {CaptionChoice::Translation{CaptionLanguage{"French"}, dual}}; }
const CaptionChoice layeredFrench{CaptionChoice::Layered{std::nullopt, {CaptionSecondary::Translation{{"French"}}}}};

std::vector<std::string> linesAt(const CaptionTimeline& timeline, double time, const CaptionChoice& choice = source) {
  const auto cues = timeline.cues(time, choice);
  return cues.empty() ? std::vector<std::string>{} : cues.front().lines;
}

TEST(CaptionTimeline, KeepsEveryWordOnceAcrossOverlappingWindows) {
  struct Case {
    const char* what;
    std::vector<TimedWord> held;
    std::vector<TimedWord> arriving;
    std::vector<std::string> linesAt;  // what shows at the arriving cue's start afterwards
    double at;
  };
  const Case cases[] = {
      {"starts 0.3 s apart with overlapping spans: one word",
       {word("hello", 1.0, 1.5), word("world", 1.6, 2.0)},
       {word("hello", 1.3, 1.7), word("world", 1.9, 2.2)},
       {"hello world"},
       1.3},
      {"starts 0.4 s apart: new words, shown with the others in time order",
       {word("hello", 1.0, 1.5), word("world", 1.6, 2.0)},
       {word("hello", 1.4, 1.7), word("world", 2.0, 2.3)},
       {"hello hello world world"},
       1.4},
      {"a held word absorbs one arriving word only",
       {word("no", 1.0, 1.2)},
       {word("no", 1.0, 1.2), word("no", 1.0, 1.2)},
       {"no no"},
       1.0},
      {"a partly new cue starts at its first novel word",
       {word("one", 1.0, 1.4), word("two", 1.5, 1.9)},
       {word("one", 1.0, 1.4), word("two", 1.5, 1.9), word("three", 2.5, 3.0)},
       {"three"},
       2.6},
  };
  for (const Case& c : cases) {
    CaptionTimeline timeline;
    timeline.add(segment({timed(c.held)}));
    timeline.add(segment({timed(c.arriving)}));
    EXPECT_EQ(linesAt(timeline, c.at), c.linesAt) << c.what;
  }

  CaptionTimeline twice;
  const auto once = segment({timed({word("same", 0, 1)})});
  twice.add(once);
  const auto before = twice.cues(0.5, source);
  twice.add(once);
  EXPECT_EQ(twice.segmentCount(), 1);
  EXPECT_EQ(twice.cues(0.5, source), before);
}

TEST(CaptionTimeline, ATrimmedUnitKeepsItsTranslationWindow) {
  CaptionTimeline timeline;
  timeline.add(segment({timed({word("one", 1.0, 1.4), word("two", 1.5, 1.9)})}));
  const CaptionTrack french{CaptionLanguage{"French"},
                            {untimed(0.0, 1.0, "avant"), untimed(1.0, 2.0, "un deux"), untimed(2.0, 3.0, "trois"),
                             untimed(3.0, 4.0, "après")},
                            "whole",
                            std::nullopt};
  timeline.add(segment({timed({word("one", 1.0, 1.4), word("two", 1.5, 1.9), word("three", 2.5, 3.0)})}, "English",
                       {french}));
  // The unit shows "three" from 2.5 to 3.0; its translation window is the untrimmed 1.0 to 3.0, so
  // 2.75 maps to 2.0 + … → the cue "trois", and "avant" and "après" never overlapped it.
  const auto cue = timeline.cues(2.99, translated(false));
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue.front().lines, std::vector<std::string>{"trois"});
  EXPECT_FALSE(cue.front().words.has_value());  // not exact: translated words are not shown
  EXPECT_EQ(linesAt(timeline, 2.5, translated(false)), std::vector<std::string>{"un deux"});
  EXPECT_EQ(timeline.segmentCount(), 2);
}

TEST(CaptionTimeline, SpreadsTheWordsOfAnUntimedCueToCompareThem) {
  CaptionTimeline timeline;
  timeline.add(segment({untimed(0.0, 2.0, "aa bb")}));  // spread: aa 0–1, bb 1–2
  timeline.add(segment({untimed(0.1, 2.1, "aa bb cc")}));  // aa 0.1–0.77, bb 0.77–1.43: held
  const auto cue = timeline.cues(1.5, source);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue.front().lines, (std::vector<std::string>{"aa bb", "cc"}));
  EXPECT_FALSE(cue.front().words.has_value());
}

TEST(CaptionTimeline, MergesTouchingCoveredRanges) {
  CaptionTimeline timeline;
  timeline.cover({10, 20});
  timeline.cover({20, 30});
  timeline.cover({5, 8});
  EXPECT_EQ(timeline.covered(), (std::vector<CoveredRange>{{5, 8}, {10, 30}}));
  EXPECT_EQ(timeline.coverage(20), (CoveredRange{10, 30}));
  EXPECT_EQ(timeline.coverage(30), (CoveredRange{10, 30}));
  EXPECT_EQ(timeline.coverage(9), std::nullopt);
  EXPECT_EQ(timeline.nextCovered(6), (CoveredRange{10, 30}));
  EXPECT_EQ(timeline.nextCovered(10), std::nullopt);
  timeline.cover({7, 12});
  EXPECT_EQ(timeline.covered(), (std::vector<CoveredRange>{{5, 30}}));
}

TEST(CaptionTimeline, AnswersTheCueAtThePlayheadForEachChoice) {
  CaptionTimeline timeline;
  const CaptionTrack french{CaptionLanguage{"French"},
                            {Cue{1.0, 2.0, {"bonjour"},
                                 std::vector<std::vector<TimedWord>>{{word("bon", 1.0, 1.4), word("jour", 1.5, 2.0)}}}},
                            std::nullopt,
                            std::nullopt};
  timeline.add(segment({timed({word("hello", 1.0, 1.5), word("there", 1.5, 2.0)})}, "English", {french}));
  // Overlapping speech: one group with two units from 3 s.
  timeline.add(segment({timed({word("a", 3.0, 3.5), word("c", 4.0, 4.5)})}));
  timeline.add(segment({timed({word("b", 3.2, 3.8)})}));
  timeline.add(segment({untimed(6.0, 7.0, "no words")}));

  struct Case {
    const char* what;
    double at;
    CaptionChoice choice;
    std::vector<std::string> lines;
    std::optional<std::vector<std::string>> original;
    bool words;
  };
  const CaptionChoice dub{CaptionChoice::Dub{2, "fr"}};
  const Case cases[] = {
      {"source", 1.2, source, {"hello there"}, std::nullopt, true},
      {"translation", 1.2, translated(false), {"bonjour"}, std::nullopt, true},
      {"dual translation", 1.2, translated(true), {"bonjour"}, std::vector<std::string>{"hello there"}, true},
      {"layered", 1.2, layeredFrench, {"hello there"}, std::vector<std::string>{"bonjour"}, true},
      {"dub shows the source", 1.2, dub, {"hello there"}, std::nullopt, true},
      {"no track in the language: each unit's source lines", 3.3, translated(false), {"a c", "b"}, std::nullopt, true},
      {"a group of timed units: one line in time order", 3.3, source, {"a b c"}, std::nullopt, true},
      {"untimed", 6.5, source, {"no words"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto cues = timeline.cues(c.at, c.choice);
    ASSERT_EQ(cues.size(), 1u) << c.what;
    EXPECT_EQ(cues.front().lines, c.lines) << c.what;
    EXPECT_EQ(cues.front().original, c.original) << c.what;
    EXPECT_EQ(cues.front().words.has_value(), c.words) << c.what;
  }
  const auto group = timeline.cues(3.3, source).front();
  EXPECT_EQ(group.id.size(), 36u * 2 + 1);
  EXPECT_EQ(group.id[36], ':');
  // Half-open: the end of the first group (2.0) is outside it, and nothing starts there.
  EXPECT_TRUE(timeline.cues(2.0, source).empty());
  EXPECT_TRUE(timeline.cues(0.99, source).empty());
  // Swapping a dual cue exchanges its blocks.
  const auto dual = timeline.cues(1.2, translated(true)).front();
  EXPECT_EQ(dual.swapped().lines, std::vector<std::string>{"hello there"});
  EXPECT_EQ(dual.swapped().original, std::vector<std::string>{"bonjour"});
  EXPECT_EQ(timeline.cues(1.2, source).front().swapped(), timeline.cues(1.2, source).front());
}

TEST(CaptionTimeline, FindsTheTranslatedCueBeforeOrFirstAndJudgesItsWordTimes) {
  const auto wordsAt = [](std::vector<double> starts) {
    std::vector<TimedWord> words;
    for (double start : starts) words.push_back(word("w", start, start + 0.01));
    return std::vector<std::vector<TimedWord>>{words};
  };
  struct Case {
    const char* what;
    std::vector<Cue> french;
    std::string shown;
    bool words;
  };
  const Case cases[] = {
      {"only a later cue: the first", {Cue{1.8, 1.9, {"later"}, std::nullopt}}, "later", false},
      {"earlier cues that ended: the last begun", {untimed(0.9, 1.1, "x"), untimed(1.1, 1.15, "y")}, "y", false},
      {"no cue overlaps the source cue: the source", {untimed(0.0, 0.5, "x")}, "hello", true},
      {"words within one 50 ms step: not plausible", {Cue{1.0, 2.0, {"t"}, wordsAt({1.0, 1.005, 1.01, 1.015})}}, "t",
       false},
      {"four words at two steps: plausible", {Cue{1.0, 2.0, {"t"}, wordsAt({1.0, 1.01, 1.5, 1.51})}}, "t", true},
      {"a word far outside the cue: not plausible", {Cue{1.0, 2.0, {"t"}, wordsAt({1.0, 3.5})}}, "t", false},
  };
  for (const Case& c : cases) {
    CaptionTimeline timeline;
    timeline.add(segment({timed({word("hello", 1.0, 2.0)})}, "English", {CaptionTrack{{"French"}, c.french, {}, {}}}));
    const auto cues = timeline.cues(1.2, translated(false));
    ASSERT_EQ(cues.size(), 1u) << c.what;
    EXPECT_EQ(cues.front().lines, std::vector<std::string>{c.shown}) << c.what;
    EXPECT_EQ(cues.front().words.has_value(), c.words) << c.what;
  }
}

TEST(CaptionTimeline, CutsCastCuesWhereTheTextChanges) {
  CaptionTimeline timeline;
  const CaptionTrack french{CaptionLanguage{"French"},
                            {untimed(1.0, 1.5, "un"), untimed(1.5, 2.0, "deux")},
                            std::nullopt,
                            std::nullopt};
  timeline.add(segment({timed({word("one", 1.0, 1.5), word("two", 1.5, 2.0)})}, "English", {french}));
  timeline.add(segment({timed({word("three", 5.0, 6.0)})}));

  // The source text does not change at the translation's boundary at 1.5: one cue.
  const auto plain = timeline.airPlayCues(0, 10, source);
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->size(), 2u);
  EXPECT_EQ((*plain)[0], *AirPlaySubtitleCue::make(1.0, 2.0, "one two"));
  EXPECT_EQ((*plain)[1], *AirPlaySubtitleCue::make(5.0, 6.0, "three"));
  // Translated, it does; dual puts the source line first.
  const auto dual = timeline.airPlayCues(0, 3, translated(true));
  ASSERT_TRUE(dual.has_value());
  ASSERT_EQ(dual->size(), 2u);
  EXPECT_EQ((*dual)[0], *AirPlaySubtitleCue::make(1.0, 1.5, "one two\nun"));
  EXPECT_EQ((*dual)[1], *AirPlaySubtitleCue::make(1.5, 2.0, "one two\ndeux"));
  // Times are not clipped to the range asked for.
  EXPECT_EQ(timeline.airPlayCues(1.2, 1.3, source)->front().start(), 1.0);
  EXPECT_TRUE(timeline.airPlayCues(3, 4, source)->empty());

  for (const auto& [from, to] : std::vector<std::pair<double, double>>{
           {-1, 2}, {2, 2}, {3, 2}, {0, std::numeric_limits<double>::infinity()}, {std::nan(""), 1}})
    EXPECT_EQ(timeline.airPlayCues(from, to, source).error(), AirPlaySubtitleFailure::invalidCue) << from << " " << to;
}

TEST(CaptionTimeline, RefusesMoreThanTwentyThousandBoundaries) {
  const auto withCues = [](int count) {
    std::vector<Cue> cues;
    for (int i = 0; i < count; ++i) cues.push_back(untimed(1.0 + i * 0.0001, 1.0 + i * 0.0001 + 0.00005, "x"));
    CaptionTimeline timeline;
    timeline.add(segment({untimed(1.0, 3.0, "long")}, "English", {CaptionTrack{{"French"}, cues, {}, {}}}));
    return timeline.airPlayCues(0, 10, source);
  };
  // Two boundaries per translated cue plus the group's two; 1.0 itself is the group's start.
  EXPECT_TRUE(withCues(9998).has_value());
  EXPECT_EQ(withCues(10000).error(), AirPlaySubtitleFailure::resourceLimit);
}

TEST(CaptionTimeline, CountsTheSpokenLanguage) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> languages;
    std::optional<TrackLanguage> votes;
    std::optional<std::string> spoken;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, std::nullopt},
      {"no language", {std::nullopt}, std::nullopt, std::nullopt},
      {"one vote is enough", {"German"}, TrackLanguage{"de", 1.0, 1}, "German"},
      {"a majority", {"French", "English", "French", std::nullopt, "French"}, TrackLanguage{"fr", 0.75, 4}, "French"},
      {"outside the table", {"Klingon", "Klingon"}, std::nullopt, "Klingon"},
      {"a tie goes to the first met", {"Danish", "Dutch"}, TrackLanguage{"da", 0.5, 2}, "Danish"},
  };
  for (const Case& c : cases) {
    CaptionTimeline timeline;
    double at = 0;
    for (const auto& language : c.languages) {
      timeline.add(segment({timed({word("w", at, at + 0.5)})}, language));
      at += 1;
    }
    EXPECT_EQ(timeline.languageVotes(), c.votes) << c.what;
    EXPECT_EQ(timeline.spokenLanguage().transform([](const CaptionLanguage& l) { return l.name; }), c.spoken)
        << c.what;
  }
}

}  // namespace
}  // namespace tamsel::player
