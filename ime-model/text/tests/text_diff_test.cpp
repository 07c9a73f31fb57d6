#include "ime-model/text/text_diff.h"

#include <random>

#include <gtest/gtest.h>

namespace tamsel::ime_model {
namespace {

using namespace TextDiff;
using Insert = EditOp::Insert;
using Replace = EditOp::Replace;
using Delete = EditOp::Delete;

// A scripted draw: always the given index, and it records the counts it was asked for.
struct ScriptedRandom {
  std::size_t pick = 0;
  std::vector<std::size_t> counts;
  RandomIndex source() {
    return [this](std::size_t count) {
      counts.push_back(count);
      return std::min(pick, count - 1);
    };
  }
};

TEST(TextDiff, StripsTrailingSentencePunctuationAndWhitespace) {
  EXPECT_EQ(stripTrailingSentencePunctuation("Yes!?  "), "Yes");
  EXPECT_EQ(stripTrailingSentencePunctuation("Hello, world. ."), "Hello, world");
  EXPECT_EQ(stripTrailingSentencePunctuation("Wait\u2026"), "Wait\u2026");
  EXPECT_EQ(stripTrailingSentencePunctuation(""), "");
  EXPECT_EQ(stripTrailingSentencePunctuation("\u4F60\u597D\u3002"), "\u4F60\u597D\u3002");  // full-width mark stays
  EXPECT_EQ(stripTrailingSentencePunctuation("ok.\u00A0"), "ok");
  EXPECT_EQ(stripTrailingSentencePunctuation("?! "), "");
}

TEST(TextDiff, TokenizesIntoWhitespaceAndWordRuns) {
  EXPECT_TRUE(tokenize("").empty());
  EXPECT_EQ(tokenize("Hello  big world"), (Tokens{"Hello", "  ", "big", " ", "world"}));
  EXPECT_EQ(tokenize("  a  "), (Tokens{"  ", "a", "  "}));
  // A zero-width space is not whitespace; an ideographic space is; an emoji sequence stays whole.
  EXPECT_EQ(tokenize("a\u200Bb\u3000\U0001F44D\U0001F3FD"), (Tokens{"a\u200Bb", "\u3000", "\U0001F44D\U0001F3FD"}));
}

TEST(TextDiff, EditOpsFollowTheLevenshteinWalkBack) {
  EXPECT_EQ(editOps(characters("sunday"), characters("saturday")),
            (std::vector<EditOp>{Replace{2, "r"}, Insert{1, 2, "t"}, Insert{1, 1, "a"}}));
  EXPECT_EQ(editOps(characters("flaw"), characters("lawn")), (std::vector<EditOp>{Insert{4, 3, "n"}, Delete{0}}));
  EXPECT_EQ(editOps({}, characters("ab")), (std::vector<EditOp>{Insert{0, 1, "b"}, Insert{0, 0, "a"}}));
  EXPECT_EQ(editOps(characters("ab"), {}), (std::vector<EditOp>{Delete{1}, Delete{0}}));
  EXPECT_TRUE(editOps(characters("abc"), characters("abc")).empty());
  // Canonically equivalent characters match; a cluster is replaced whole.
  EXPECT_TRUE(editOps(characters("caf\u00E9"), characters("cafe\u0301")).empty());
  EXPECT_EQ(editOps(characters("x\U0001F44D"), characters("x\U0001F44D\U0001F3FD")),
            (std::vector<EditOp>{Replace{1, "\U0001F44D\U0001F3FD"}}));
}

TEST(TextDiff, AppliesEditOpsWithinBounds) {
  EXPECT_EQ(applyEditOp(Insert{3, 0, "d"}, "abc"), "abcd");
  EXPECT_EQ(applyEditOp(Replace{3, "d"}, "abc"), "abc");
  EXPECT_EQ(applyEditOp(Delete{-1}, "abc"), "abc");
  EXPECT_EQ(applyEditOp(Replace{1, "\u00E9"}, "e\u0301x"), "e\u0301\u00E9");
  EXPECT_EQ(applyEditOp(Delete{0}, "\U0001F468\u200D\U0001F469z"), "z");
}

TEST(TextDiff, AdvancesATokenByOneVisibleStep) {
  ScriptedRandom random;
  EXPECT_EQ(advanceTokenOneStep("hel", "hello", random.source()), "hell");
  EXPECT_EQ(advanceTokenOneStep("", "\u4F60\u597D", random.source()), "\u4F60");
  EXPECT_EQ(advanceTokenOneStep("abc", "abc", random.source()), "abc");
  EXPECT_TRUE(random.counts.empty());
  // hello → help: a replace of index 4 by p, then a delete of index 2; the caller's draw picks one of two.
  random.pick = 0;
  EXPECT_EQ(advanceTokenOneStep("hello", "help", random.source()), "hellp");
  random.pick = 1;
  EXPECT_EQ(advanceTokenOneStep("hello", "help", random.source()), "helo");
  EXPECT_EQ(random.counts, (std::vector<std::size_t>{2, 2}));
  // With inserts in the script, the leftmost insert wins and nothing is drawn.
  EXPECT_EQ(advanceTokenOneStep("sunday", "saturday", random.source()), "saunday");
  EXPECT_EQ(random.counts.size(), 2u);
}

TEST(TextDiff, SwapsWholeWordsOnlyWhenMostCharactersChange) {
  EXPECT_TRUE(shouldAtomicSwap("cat", "dog"));
  EXPECT_FALSE(shouldAtomicSwap("color", "colour"));
  EXPECT_FALSE(shouldAtomicSwap("there", "their"));
  EXPECT_FALSE(shouldAtomicSwap("", "x"));
  EXPECT_FALSE(shouldAtomicSwap("ab", "abc"));
  EXPECT_FALSE(shouldAtomicSwap("caf\u00E9", "cafe\u0301"));
  EXPECT_EQ(charEditDistance("kitten", "sitting"), 3);
  EXPECT_EQ(charEditDistance("\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"), 1);  // flags are one character
}

TEST(TextDiff, WordOpsWorkOnTheChangedMiddle) {
  const Tokens from = tokenize("I think the cat sat"), to = tokenize("I think that the dog sat");
  EXPECT_EQ(wordOps(from, to), (std::vector<WordOp>{WordOp::ReplaceWord{6, "dog"}, WordOp::InsertWord{4, 5, " "},
                                                    WordOp::InsertWord{4, 4, "that"}}));
  EXPECT_EQ(atomicStepCount(from, to), 6);
  EXPECT_TRUE(wordOps(from, from).empty());
  EXPECT_EQ(atomicStepCount({}, tokenize("hello")), 5);
  EXPECT_EQ(atomicStepCount({}, {" "}), 1);
  EXPECT_EQ(atomicStepCount(tokenize("hello"), {}), 1);
  EXPECT_EQ(wordOps(tokenize("a b c"), tokenize("a")),
            (std::vector<WordOp>{WordOp::DeleteWord{4}, WordOp::DeleteWord{3}, WordOp::DeleteWord{2},
                                 WordOp::DeleteWord{1}}));
}

TEST(TextDiff, AppliesWordOps) {
  ScriptedRandom random;
  const Tokens tokens{"the", " ", "cat"};
  EXPECT_EQ(applyWordOp(WordOp::InsertWord{3, 3, "s"}, tokens, random.source()), (Tokens{"the", " ", "cat", "s"}));
  EXPECT_EQ(applyWordOp(WordOp::InsertWord{0, 0, "\u4F60\u597D"}, tokens, random.source()),
            (Tokens{"\u4F60", "the", " ", "cat"}));
  EXPECT_EQ(applyWordOp(WordOp::ReplaceWord{2, "dog"}, tokens, random.source()), (Tokens{"the", " ", "dog"}));
  EXPECT_EQ(applyWordOp(WordOp::ReplaceWord{2, "cats"}, tokens, random.source()), (Tokens{"the", " ", "cats"}));
  EXPECT_EQ(applyWordOp(WordOp::DeleteWord{1}, tokens, random.source()), (Tokens{"the", "cat"}));
  EXPECT_EQ(applyWordOp(WordOp::DeleteWord{3}, tokens, random.source()), tokens);
  EXPECT_EQ(applyWordOp(WordOp::InsertWord{4, 0, "x"}, tokens, random.source()), tokens);
  EXPECT_FALSE(applyOneAtomicStep(tokens, tokens, random.source()));
}

// Steps repeatedly and returns the texts seen, failing when the target is not reached in time.
std::vector<std::string> walk(const std::string& from, const std::string& to, const RandomIndex& random) {
  std::vector<std::string> seen;
  Tokens tokens = tokenize(from);
  const Tokens target = tokenize(to);
  for (int step = 0; step < 1000; ++step) {
    auto next = applyOneAtomicStep(tokens, target, random);
    if (!next) return seen;
    tokens = *next;
    std::string text;
    for (const auto& token : tokens) text += token;
    seen.push_back(text);
  }
  ADD_FAILURE() << "no convergence from '" << from << "' to '" << to << "'";
  return seen;
}

TEST(TextDiff, RepeatedStepsAlwaysReachTheTarget) {
  const std::vector<std::string> words{"hello", "help", "the", "their", "there", "caf\u00E9", "cafe\u0301",
                                       "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F44D\U0001F3FD",
                                       "a\u200Bb", "\u4F60\u597D", "\u4E16\u754C", "NASA", "x", "\u00E9clair"};
  const std::vector<std::string> gaps{" ", "  ", "\u3000", "\t", "\u00A0"};
  std::mt19937 generator(7);
  auto randomText = [&] {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 7)(generator);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += gaps[generator() % gaps.size()];
      text += words[generator() % words.size()];
    }
    return text;
  };
  RandomIndex random = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator); };
  for (int trial = 0; trial < 300; ++trial) {
    const std::string from = randomText(), to = randomText();
    const auto seen = walk(from, to, random);
    const std::string last = seen.empty() ? from : seen.back();
    EXPECT_TRUE(tokensEqual(tokenize(last), tokenize(to))) << "'" << from << "' → '" << to << "' ended at '" << last << "'";
  }
}

TEST(TextDiff, StepsRunFromLeftToRight) {
  ScriptedRandom random;
  EXPECT_EQ(walk("", "hi yo", random.source()), (std::vector<std::string>{"h", "hi", "hi ", "hi y", "hi yo"}));
}

TEST(TextDiff, PresentationStepBudget) {
  EXPECT_EQ(morphPresentationStepBudget(10, 100, 33, 45, false, false), 2);
  EXPECT_EQ(morphPresentationStepBudget(100, 300, 33, 45, false, false), 12);
  EXPECT_EQ(morphPresentationStepBudget(5, 300, 33, 45, false, false), 2);
  EXPECT_EQ(morphPresentationStepBudget(37, 100, 33, 45, true, false), 37);
  EXPECT_EQ(morphPresentationStepBudget(37, 100, 33, 45, false, true), 37);
  EXPECT_EQ(morphPresentationStepBudget(0, 300, 33, 45, true, false), 0);
  EXPECT_EQ(morphPresentationStepBudget(1, 100, 33, 45, false, false), 1);
  EXPECT_EQ(morphPresentationStepBudget(10, std::nan(""), 33, 45, false, false), 2);
  EXPECT_EQ(morphPresentationStepBudget(10, 100, 0, 0, false, false), 1);  // rates below 1 count as 1
}

}  // namespace
}  // namespace tamsel::ime_model
