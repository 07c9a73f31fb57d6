#include <gtest/gtest.h>

#include <random>

#include "engine/captions/cue_builder.h"

namespace tamsel::engine {
namespace {

// Words of a text, each `each` seconds long with `gap` between them, starting at `start`.
std::vector<TimedWord> timed(const std::string& text, double start, double each = 0.3, double gap = 0.05) {
  std::vector<TimedWord> words;
  double t = start;
  for (const auto& unit : CueBuilder::units(text)) {
    words.push_back({unit.text, t, t + each, unit.joined});
    t += each + gap;
  }
  return words;
}

std::vector<TimedWord> concat(std::vector<TimedWord> a, const std::vector<TimedWord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> cueTexts(const std::vector<Cue>& cues) {
  std::vector<std::string> out;
  for (const auto& cue : cues) out.push_back(cue.text());
  return out;
}

const CueRules rules;

TEST(CueSegmentation, OneWordAndNone) {
  EXPECT_TRUE(CueBuilder::cues(std::span<const TimedWord>{}, rules, std::nullopt, false).empty());
  const std::vector<TimedWord> one{{"hi", 2, 2.2, false}};
  const auto cues = CueBuilder::cues(one, rules, std::nullopt, false);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0], (Cue{2, 3, {"hi"}, std::nullopt}));  // minDuration beats linger
  const std::vector<TimedWord> longWord{{"hmmmm", 0, 9, false}};
  EXPECT_DOUBLE_EQ(CueBuilder::cues(longWord, rules, std::nullopt, false)[0].end, 9.0);  // never before its end
  const std::vector<TimedWord> mid{{"hi", 0, 6.9, false}};
  EXPECT_DOUBLE_EQ(CueBuilder::cues(mid, rules, std::nullopt, false)[0].end, 7.0);  // capped at maxDuration
}

TEST(CueSegmentation, PausesAndSpans) {
  struct Case {
    const char* name;
    std::vector<TimedWord> words;
    std::vector<std::string> expected;
  };
  const auto first = timed("This is the first sentence here.", 0);
  const double firstEnd = first.back().end;
  const auto plain = timed("the quick brown fox", 0);
  const double plainEnd = plain.back().end;
  const std::vector<Case> cases{
      {"1.2 s after a full stop",
       concat(first, timed("And this is another one.", firstEnd + 1.2)),
       {"This is the first sentence here.", "And this is another one."}},
      {"2 s without punctuation",
       concat(plain, timed("jumps over the dog", plainEnd + 2.0)),
       {"the quick brown fox jumps over the dog"}},
      {"2.6 s without punctuation",
       concat(plain, timed("jumps over the dog", plainEnd + 2.6)),
       {"the quick brown fox", "jumps over the dog"}},
      {"Yes. then a short sentence",
       concat(timed("Yes.", 0), timed("I think that works.", 0.6)),
       {"Yes. I think that works."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cueTexts(CueBuilder::cues(c.words, rules, std::nullopt, false)), c.expected) << c.name;
  }
  // Over 7 s of speech never shares a cue, however short the text.
  const std::vector<TimedWord> slow{{"a", 0, 3, false}, {"b", 3.2, 6, false}, {"c", 6.2, 7.3, false}};
  for (const auto& cue : CueBuilder::cues(slow, rules, std::nullopt, true)) {
    std::vector<TimedWord> inCue;
    for (const auto& line : *cue.lineWords) inCue.insert(inCue.end(), line.begin(), line.end());
    EXPECT_LE(inCue.back().end - inCue.front().start, 7.0 + 1e-12);
  }
}

TEST(CueSettling, UntilLingerAndNeighbours) {
  const std::vector<TimedWord> words{{"Hello", 3.0, 4.0, false}, {"there.", 4.1, 5.0, false}};
  EXPECT_DOUBLE_EQ(CueBuilder::cues(words, rules, 5.1, false).back().end, 5.1);           // until stops linger
  EXPECT_DOUBLE_EQ(CueBuilder::cues(words, rules, std::nullopt, false).back().end, 5.3);  // linger kept
  EXPECT_DOUBLE_EQ(CueBuilder::cues(words, rules, 4.0, false).back().end, 5.0);           // never before the word

  std::vector<Cue> pair{{0, 2.0, {"a"}, std::nullopt}, {2.05, 3.0, {"b"}, std::nullopt}};
  CueBuilder::settle(pair, rules, std::nullopt);
  EXPECT_DOUBLE_EQ(pair[0].end, 2.0);  // the spoken end stays although the neighbour is 0.05 s away
  EXPECT_DOUBLE_EQ(pair[1].end, 3.3);
  std::vector<Cue> spaced{{0, 1.0, {"a"}, std::nullopt}, {1.2, 3.0, {"b"}, std::nullopt}};
  CueBuilder::settle(spaced, rules, std::nullopt);
  EXPECT_DOUBLE_EQ(spaced[0].end, 1.2 - 0.083);
}

TEST(CueSegmentation, RandomWordsLandOnceInOrderInsideTheirCues) {
  const std::vector<std::string> vocabulary{
      "we", "went", "home,", "and", "then.", "it", "rained", "a", "lot!", "incomprehensibilities", "\u4F60", "so-"};
  std::mt19937 random(11);
  std::uniform_real_distribution<double> length(0.05, 0.8), pause(0.0, 1.4);
  for (int round = 0; round < 100; ++round) {
    std::vector<TimedWord> words;
    double t = pause(random);
    const int count = 1 + static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      const double end = t + length(random);
      words.push_back({vocabulary[random() % vocabulary.size()], t, end, k > 0 && random() % 7 == 0});
      t = end + pause(random);
    }
    const std::optional<double> until = round % 2 ? std::optional<double>(t + 0.5) : std::nullopt;
    const auto cues = CueBuilder::cues(words, rules, until, true);
    std::vector<TimedWord> seen;
    for (const auto& cue : cues) {
      ASSERT_TRUE(cue.lineWords);
      std::vector<TimedWord> inCue;
      for (const auto& line : *cue.lineWords) inCue.insert(inCue.end(), line.begin(), line.end());
      ASSERT_FALSE(inCue.empty());
      EXPECT_EQ(cue.start, inCue.front().start);
      EXPECT_GE(cue.end, inCue.back().end);
      EXPECT_EQ(cue.lines, CueBuilder::lines(inCue, rules));
      seen.insert(seen.end(), inCue.begin(), inCue.end());
    }
    EXPECT_EQ(seen, words) << "round " << round;
  }
}

TEST(CueLines, LineGroupsAndWrap) {
  // 50 characters with a comma near the middle: cut after the comma.
  const auto words = timed("we went down to the river, and then we came back up", 0);
  ASSERT_EQ(CueBuilder::join(words).size(), 51u);
  EXPECT_EQ(CueBuilder::lines(words, rules),
            (std::vector<std::string>{"we went down to the river,", "and then we came back up"}));
  const auto fits = timed("short line", 0);
  EXPECT_EQ(CueBuilder::lines(fits, rules), (std::vector<std::string>{"short line"}));
  // No two-line cut fits: greedy lines, the long word alone.
  const std::string longWord(60, 'x');
  const auto wide = timed(longWord + " tail", 0);
  EXPECT_EQ(CueBuilder::lines(wide, rules), (std::vector<std::string>{longWord, "tail"}));
  EXPECT_EQ(CueBuilder::wrap(timed("aa bb cc", 0), 5), (std::vector<std::string>{"aa bb", "cc"}));
  EXPECT_TRUE(CueBuilder::wrapGroups({}, 5).empty());
}

TEST(CueSplit, UntimedTextIntoGroups) {
  // 170 characters, capacity 84: three groups of about 57, cut after sentence ends.
  const std::string text =
      "The river was high that spring and the bridge was closed. We walked the long way round, past the old "
      "mills. Nobody minded at all, because the evening was warm and bright.";
  std::vector<TimedWord> words;
  for (const auto& unit : CueBuilder::units(text)) words.push_back({unit.text, 0, 0, unit.joined});
  ASSERT_EQ(CueBuilder::characterCount(text), 170);
  const auto groups = CueBuilder::split(words, rules);
  std::vector<std::string> texts;
  for (const auto& group : groups) texts.push_back(CueBuilder::join(group));
  EXPECT_EQ(texts, (std::vector<std::string>{"The river was high that spring and the bridge was closed.",
                                             "We walked the long way round, past the old mills.",
                                             "Nobody minded at all, because the evening was warm and bright."}));
  EXPECT_EQ(CueBuilder::split(timed("just a few words", 0), rules).size(), 1u);
}

TEST(CueTexts, TranslationsShareTheTimingSpans) {
  const std::vector<std::string> texts{"Bonjour tout le monde", "", "Merci"};
  const std::vector<Cue> timing{
      {0, 2, {"Hello everyone"}, std::nullopt}, {2, 3, {"um"}, std::nullopt}, {3, 4, {"Thanks"}, std::nullopt}};
  const auto cues = CueBuilder::cues(texts, timing, rules);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0], (Cue{0, 2, {"Bonjour tout le monde"}, std::nullopt}));
  EXPECT_EQ(cues[1], (Cue{3, 4, {"Merci"}, std::nullopt}));
  EXPECT_DEATH(CueBuilder::cues(texts, std::span(timing).first(2), rules), "one timing cue per text");
}

}  // namespace
}  // namespace tamsel::engine
