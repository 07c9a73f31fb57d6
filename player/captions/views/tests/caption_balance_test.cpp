// Line balancing with a measure of 10 points a character (spaces included, tracking 0), so every
// width is exact: the balanced split, ties, unbreakable and exactly fitting text, joined words,
// a cue's timed words against its lines, and the spoken colouring.
#include "player/captions/views/caption_balance.h"

#include <gtest/gtest.h>

namespace tamsel::player::captions_views {
namespace {

using engine::TimedWord;
const CaptionFont font{};
const TextMeasure tenPerCharacter = [](const std::string& text, const CaptionFont&, double) {
  return 10.0 * static_cast<double>(text.size());
};

std::vector<BalanceWord> plain(std::vector<std::string> texts) {
  std::vector<BalanceWord> words;
  for (auto& text : texts) words.push_back({std::move(text), false});
  return words;
}

TEST(CaptionBalance, SplitsAtTheBalancedPoint) {
  struct Case {
    std::vector<std::string> words;
    double width;
    std::optional<size_t> split;
  } cases[] = {
      {{"aaa", "bbb", "ccc", "dddd"}, 100, 2},  // 160 wide; the candidates give 120, 80, 110
      {{"ab", "cd", "ef"}, 50, 1},              // both give 50: the earlier break wins
      {{"unbreakable"}, 50, std::nullopt},      // one word wider than the limit
      {{"ab", "cd"}, 50, std::nullopt},         // exactly the limit: it fits
      {{"aaaaaaaa", "bbbbbbbb"}, 20, 1},        // two lines even when both stay too wide
      {{}, 10, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(balancedSplit(plain(c.words), font, 0, c.width, tenPerCharacter), c.split) << c.words.size();
  EXPECT_EQ(balanced("aaa  bbb ccc dddd", font, 0, 100, tenPerCharacter), "aaa bbb\nccc dddd");
  EXPECT_EQ(balanced("fits  here", font, 0, 200, tenPerCharacter), "fits  here");  // unchanged
}

TEST(CaptionBalance, BalancesTimedWordsAcrossTheCuesLines) {
  const std::vector<std::vector<TimedWord>> words{{{"Hello", 0, 0.4}, {",", 0.4, 0.5, true}},
                                                  {{"world", 0.6, 1}, {"again", 1.1, 1.5}}};
  const auto wide = balancedLines({"Hello,", "world again"}, words, font, 0, 400, tenPerCharacter);
  ASSERT_EQ(wide.lines, (std::vector<std::string>{"Hello, world again"}));
  ASSERT_TRUE(wide.words);
  EXPECT_EQ(wide.words->front().size(), 4u);
  const auto narrow = balancedLines({"Hello,", "world again"}, words, font, 0, 100, tenPerCharacter);
  // Candidates 130, 110, 120: after the comma (the joined comma takes no space before it).
  EXPECT_EQ(narrow.lines, (std::vector<std::string>{"Hello,", "world again"}));
  EXPECT_EQ((*narrow.words)[1], (std::vector<TimedWord>{{"world", 0.6, 1}, {"again", 1.1, 1.5}}));
  // One more word list than lines: the plain text, balanced, with no words.
  auto extra = words;
  extra.push_back({{"x", 2, 3}});
  const auto untimed = balancedLines({"Hello,", "world again"}, extra, font, 0, 100, tenPerCharacter);
  EXPECT_EQ(untimed.lines, (std::vector<std::string>{"Hello,\nworld again"}));
  EXPECT_FALSE(untimed.words);
}

TEST(CaptionBalance, ColoursWordsSpokenByNow) {
  const CaptionStyle::RGBA base{1, 1, 1, 1}, upcoming{0.5, 0.5, 0.5, 1};
  const std::vector<std::vector<TimedWord>> words{{{"Hello", 0, 0.4}, {",", 0.5, 0.6, true}}, {{"world", 1, 2}}};
  EXPECT_EQ(colouredText({"Hello,", "world"}, words, base, upcoming, 0.5),
            (std::vector<ColouredRun>{{"Hello", base}, {",", base}, {"\n", base}, {"world", upcoming}}));
  // Without an upcoming colour, or with words that do not match the lines: the lines as they are.
  EXPECT_EQ(colouredText({"Hello,", "world"}, words, base, std::nullopt, 0.5),
            (std::vector<ColouredRun>{{"Hello,\nworld", base}}));
  EXPECT_EQ(colouredText({"Hello, world"}, words, base, upcoming, 0.5),
            (std::vector<ColouredRun>{{"Hello, world", base}}));
}

}  // namespace
}  // namespace tamsel::player::captions_views
