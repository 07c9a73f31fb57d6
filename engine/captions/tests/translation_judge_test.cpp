// The translation judge's text tests on hand-made examples.
#include <gtest/gtest.h>

#include "engine/captions/translation_judge.h"

namespace tamsel::engine {
namespace {

namespace J = TranslationJudge;

TEST(TranslationJudge, TheFunctionWordTableHoldsEightLanguagesAnd217Words) {
  size_t words = 0;
  for (const auto& [language, set] : J::functionWords()) words += set.size();
  EXPECT_EQ(J::functionWords().size(), 8u);
  EXPECT_EQ(words, 217u);
  EXPECT_EQ(J::functionWords().at("Polish").size(), 29u);
}

TEST(TranslationJudge, LettersKeepDigitsAndDropSpacesAndPunctuation) {
  EXPECT_EQ(J::letters("Rue 42, n°7 — Élan!"), "Rue42n7Élan");
  EXPECT_EQ(J::letters("½ Ⅻ"), "½Ⅻ");  // other numeric types count too
  EXPECT_EQ(J::letterCount("ÉCOLE, ok"), 7);
  EXPECT_EQ(J::lowered("ÉCOLE İ"), "école i̇");
}

TEST(TranslationJudge, LanguageScoreCountsOnlyOneSidesFunctionWords) {
  const CaptionLanguage english{"English"}, french{"French"}, spanish{"Spanish"}, italian{"Italian"};
  const struct {
    std::string text;
    CaptionLanguage target;
    std::optional<CaptionLanguage> source;
    int64_t score;
  } cases[] = {
      {"The cat sat on the mat", english, std::nullopt, 3},
      {"The cat and le chat et la souris", english, french, 2 - 3},
      {"la casa", spanish, italian, 0},           // "la" in both sets
      {"l'homme est-il là", french, english, 2},  // apostrophes and hyphens split words: l, homme, est, il
      {"words of Klingon", CaptionLanguage{"Klingon"}, english, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(J::languageScore(c.text, c.target, c.source), c.score) << c.text;
}

TEST(TranslationJudge, ForeignScriptIsTheShareOutsideTheLatinBlocks) {
  EXPECT_DOUBLE_EQ(J::foreignScript("привет", {"German"}), 1.0);
  EXPECT_DOUBLE_EQ(J::foreignScript("привет", {"Russian"}), 0.0);
  EXPECT_DOUBLE_EQ(J::foreignScript("日本語", {"Japanese"}), 0.0);
  EXPECT_DOUBLE_EQ(J::foreignScript("\u00e9t\u1ec7", {"French"}), 0.0);
  EXPECT_DOUBLE_EQ(J::foreignScript("ab\u03c9d", {"German"}), 0.25);
  EXPECT_DOUBLE_EQ(J::foreignScript("", {"German"}), 0.0);
  EXPECT_DOUBLE_EQ(J::foreignScript("123 !", {"German"}), 0.0);
}

TEST(TranslationJudge, SimilarityIsADiceCoefficientOverTrigrams) {
  EXPECT_DOUBLE_EQ(J::similarity("", "..."), 1.0);
  EXPECT_DOUBLE_EQ(J::similarity("ab", "AB!"), 1.0);
  EXPECT_DOUBLE_EQ(J::similarity("abc", "xyz"), 0.0);
  EXPECT_DOUBLE_EQ(J::similarity("abcd", "bcde"), 0.5);  // {abc, bcd} and {bcd, cde}
  EXPECT_DOUBLE_EQ(J::similarity("", "abc"), 0.0);
}

TEST(TranslationJudge, StripsThePromptsDelimiters) {
  EXPECT_EQ(J::stripDelimiters("  << Bonjour tout le monde >>.\n"), "Bonjour tout le monde");
  EXPECT_EQ(J::stripDelimiters("<<Hallo>>"), "Hallo");
  EXPECT_EQ(J::stripDelimiters("\t plain text >>. \n"), "plain text >>.");
}

TEST(TranslationJudge, EchoesAreTextsThatRepeatTheStartOfTheSource) {
  EXPECT_FALSE(J::echoes("", "anything"));
  EXPECT_FALSE(J::echoes("...", "anything"));
  EXPECT_TRUE(J::echoes("Good morning", "good morning, everybody"));
  EXPECT_TRUE(J::echoes("good mornin everybody", "Good morning everybody and welcome"));
  EXPECT_FALSE(J::echoes("Guten Morgen zusammen", "Good morning everybody"));
}

}  // namespace
}  // namespace tamsel::engine
