#include <gtest/gtest.h>

#include <vector>

#include "engine/captions/cue_builder.h"
#include "engine/captions/word_timer.h"
#include "engine/log/engine_log.h"

namespace tamsel::engine {
namespace {

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

TEST(SpreadTimerTest, SpreadsOverTheSegment) {
  SpreadTimer timer;
  EXPECT_EQ(timer.name(), "spread over the segment");
  const std::vector<float> samples(32000);
  const auto words = timer.words("ab cd", samples, 10);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (TimedWord{"ab", 10, 11, false}));
  EXPECT_EQ(words[1], (TimedWord{"cd", 11, 12, false}));
  EXPECT_TRUE(timer.words("  ", samples, 10).empty());
}

class AlignedWords : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineLog::setSink([this](const std::string& line) { lines_.push_back(line); });
  }
  void TearDown() override { EngineLog::setSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(AlignedWords, PairByPosition) {
  const std::vector<AlignedWord> aligned{{"one", 0.1, 0.4}, {"two", 0.5, 0.45}, {"three", 0.6, 0.9}};
  const auto words = CueBuilder::words("One, two three.", aligned, 5);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], (TimedWord{"One,", 5.1, 5.4, false}));
  EXPECT_EQ(words[1], (TimedWord{"two", 5.5, 5.5, false}));  // end raised to the start
  EXPECT_TRUE(lines_.empty());

  const auto fewer = CueBuilder::words("One, two three. Four", aligned, 5);
  ASSERT_EQ(fewer.size(), 3u);
  EXPECT_DOUBLE_EQ(fewer[1].end, 5.45);  // kept on the mismatch path
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "MEDIA-CAPTIONS: aligner returned 3 words for 4 display units; words dropped");
}

TEST(LCSPairs, Table) {
  struct Case {
    std::vector<std::string> a, b;
    Pairs pairs;
  };
  const std::vector<Case> cases{
      {{"x", "y"}, {"y", "x"}, {{1, 0}}},
      {{"a", "b", "c"}, {"a", "c"}, {{0, 0}, {2, 1}}},
      {{}, {"a"}, {}},
      {{"a"}, {}, {}},
      {{"caf\u00E9", "ok"}, {"cafe\u0301", "ok"}, {{0, 0}, {1, 1}}},  // canonically equivalent
      {{"a", "a", "b"}, {"a", "b", "a"}, {{0, 0}, {2, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CueBuilder::lcsPairs(c.a, c.b), c.pairs);
}

TEST(SpanWords, MatchedAndUnmatchedRuns) {
  // Only the middle unit matches: the first runs up to it, the last from it to the segment's end.
  const std::vector<WordSpan> middle{{"bee", 1.0, 1.5}};
  auto words = CueBuilder::words("Ant bee cow", middle, 10, 14);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], (TimedWord{"Ant", 10, 11, false}));
  EXPECT_EQ(words[1], (TimedWord{"bee", 11, 11.5, false}));
  EXPECT_EQ(words[2], (TimedWord{"cow", 11.5, 14, false}));
  // A span before the offset: the leading run starts at the span's start.
  const std::vector<WordSpan> early{{"bee", -0.5, 0.2}};
  words = CueBuilder::words("Ant bee", early, 0, 3);
  EXPECT_EQ(words[0], (TimedWord{"Ant", -0.5, -0.5, false}));

  // Two pieces of one unit take the first start and the later end.
  const std::vector<WordSpan> pieces{{"well", 0.2, 0.4}, {"known", 0.5, 0.9}, {"fact", 1.0, 1.3}};
  words = CueBuilder::words("Well-known fact.", pieces, 0, 2);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (TimedWord{"Well-known", 0.2, 0.9, false}));
  EXPECT_EQ(words[1], (TimedWord{"fact.", 1.0, 1.3, false}));

  // Two unmatched units between matched ones share the gap evenly; a lone apostrophe has no piece.
  const std::vector<WordSpan> ends{{"one", 0, 1}, {"four", 3, 4}};
  words = CueBuilder::words("one two ' four", ends, 0, 5);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1], (TimedWord{"two", 1, 2, false}));
  EXPECT_EQ(words[2], (TimedWord{"'", 2, 3, false}));

  // Nothing matches: spread by character count over [offset, end].
  const std::vector<WordSpan> other{{"zebra", 0, 1}};
  EXPECT_EQ(CueBuilder::words("ab cd", other, 2, 4), CueBuilder::spreadWords("ab cd", 2, 4));
}

TEST(AttachWords, FillsLinesInOrder) {
  std::vector<Cue> none;
  CueBuilder::attachWords(none, {}, 0, 1);
  EXPECT_TRUE(none.empty());

  const std::vector<WordSpan> spans{
      {"hello", 0, 0.4}, {"there", 0.5, 0.9}, {"how", 1.5, 1.7}, {"are", 1.8, 1.9}, {"you", 2.0, 2.3}};
  std::vector<Cue> cues{{0, 1, {"Hello", "there."}, std::nullopt}, {1.5, 2.5, {"How are", "you?"}, std::nullopt}};
  CueBuilder::attachWords(cues, spans, 10, 13);
  ASSERT_TRUE(cues[0].lineWords && cues[1].lineWords);
  EXPECT_EQ(*cues[0].lineWords,
            (std::vector<std::vector<TimedWord>>{{{"Hello", 10, 10.4, false}}, {{"there.", 10.5, 10.9, false}}}));
  ASSERT_EQ((*cues[1].lineWords)[0].size(), 2u);
  EXPECT_EQ((*cues[1].lineWords)[1], (std::vector<TimedWord>{{"you?", 12.0, 12.3, false}}));

  // A punctuation-only line takes no words; a line that needs more words than remain stops the walk.
  const std::vector<std::vector<TimedWord>> old{{{"old", 0, 1, false}}};
  std::vector<Cue> mixed{{0, 1, {"Hi", "\u2014"}, std::nullopt}, {1, 2, {"there"}, old}};
  CueBuilder::attachWords(mixed, {}, 0, 2);
  ASSERT_TRUE(mixed[0].lineWords);
  EXPECT_EQ((*mixed[0].lineWords)[0].size(), 1u);
  EXPECT_TRUE((*mixed[0].lineWords)[1].empty());
  EXPECT_EQ(mixed[1].lineWords->at(0).size(), 1u);
  // A line starting with a combining mark fuses with the space before it in the joined text, so the
  // lines want one word more than it has: the walk stops there and that cue keeps its old words.
  std::vector<Cue> fused{{0, 1, {"x"}, std::nullopt}, {1, 2, {"\u0301y"}, old}};
  CueBuilder::attachWords(fused, {}, 0, 2);
  ASSERT_TRUE(fused[0].lineWords);
  EXPECT_EQ(fused[0].lineWords->at(0).size(), 1u);
  EXPECT_EQ(*fused[1].lineWords, old);
}

}  // namespace
}  // namespace tamsel::engine
