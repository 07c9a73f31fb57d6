#include "ime-model/text/dictation_spacing_policy.h"

#include <gtest/gtest.h>

namespace tamsel::ime_model::DictationSpacingPolicy {
namespace {

using std::nullopt;

TEST(DictationSpacingPolicy, PaddingLooksAtTheCharactersBesideTheCaret) {
  struct Case {
    std::optional<std::string> before, after;
    std::optional<std::int64_t> contextCaret, clientCaret;
    Padding expected;
  };
  const Case cases[] = {
      {"Hello", "world", 5, 5, {true, true}},
      {"Hello ", ".", 6, 6, {false, false}},
      {"(", ")", nullopt, nullopt, {false, false}},
      {"He said \"", "x", nullopt, nullopt, {false, true}},
      {"Hello", "world", 5, 7, {false, false}},        // the context no longer describes the caret
      {"Hello", "world", nullopt, 7, {true, true}},    // one caret known: pads normally
      {"Hello", "world", 5, nullopt, {true, true}},
      {"Hello", nullopt, nullopt, nullopt, {false, false}},
      {nullopt, "world", nullopt, nullopt, {false, false}},
      {"Hello\u200B", "\u200Bworld", nullopt, nullopt, {false, false}},  // zero-width space is not content
      {"", "", nullopt, nullopt, {false, false}},
      {"\u00BFQu\u00E9", "\u201D", nullopt, nullopt, {true, false}},
      {"\u201C", "\u4F60", nullopt, nullopt, {false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(padding(c.before, c.after, c.contextCaret, c.clientCaret), c.expected)
        << c.before.value_or("<none>") << " | " << c.after.value_or("<none>");
  }
}

TEST(DictationSpacingPolicy, LeadingCapitalIsFoldedOnlyAfterAWordAndSpaces) {
  EXPECT_FALSE(leadingCapitalAllowed("I saw the "));
  EXPECT_FALSE(leadingCapitalAllowed("caf\u00E9 \u200B"));  // a format character after the space is skipped
  for (const std::optional<std::string>& before :
       {std::optional<std::string>("End. "), std::optional<std::string>("Hi, "), std::optional<std::string>("Item 3 "),
        std::optional<std::string>("word"), std::optional<std::string>(" "), std::optional<std::string>("line\n"),
        std::optional<std::string>("line\n  "), std::optional<std::string>("\u200B"), std::optional<std::string>(""),
        std::optional<std::string>("\u201Cquote\u201D "), std::optional<std::string>(nullopt)}) {
    EXPECT_TRUE(leadingCapitalAllowed(before)) << before.value_or("<none>");
  }
}

TEST(DictationSpacingPolicy, FoldsOrdinaryCapitalsOnly) {
  EXPECT_EQ(foldingLeadingCapital("Hello there"), "hello there");
  EXPECT_EQ(foldingLeadingCapital("\u00C9clair"), "\u00E9clair");
  EXPECT_EQ(foldingLeadingCapital("E\u0301clair"), "e\u0301clair");  // decomposed É
  EXPECT_EQ(foldingLeadingCapital("A cat"), "a cat");
  for (const std::string unchanged : {"I think", "I'm", "I\u2019ll", "NASA says", "McDonald", "hello", "42 Apples", "",
                                      "\u4F60\u597D", "\u0130stanbul"}) {
    EXPECT_EQ(foldingLeadingCapital(unchanged), unchanged);
  }
}

TEST(DictationSpacingPolicy, ContinuesSentenceWhenALowerCaseLetterFollows) {
  EXPECT_TRUE(continuesSentence(" and then"));
  EXPECT_TRUE(continuesSentence("\u200B \u00E9t\u00E9"));
  for (const std::optional<std::string>& after :
       {std::optional<std::string>(" And"), std::optional<std::string>(" 42"), std::optional<std::string>("."),
        std::optional<std::string>("\nand"), std::optional<std::string>(""), std::optional<std::string>(nullopt)}) {
    EXPECT_FALSE(continuesSentence(after)) << after.value_or("<none>");
  }
}

TEST(DictationSpacingPolicy, DropsAFinalPeriod) {
  EXPECT_EQ(droppingFinalPeriod("Done. ", 0), "Done");
  EXPECT_EQ(droppingFinalPeriod("Hi.", 2), "Hi");
  EXPECT_EQ(droppingFinalPeriod("\U0001F600.", 2), "\U0001F600");
  EXPECT_EQ(droppingFinalPeriod("Wait...", 0), nullopt);
  EXPECT_EQ(droppingFinalPeriod("Done.\n", 0), nullopt);
  EXPECT_EQ(droppingFinalPeriod("Hi.", 3), nullopt);
  EXPECT_EQ(droppingFinalPeriod("Why?", 0), nullopt);
  EXPECT_EQ(droppingFinalPeriod("", 0), nullopt);
}

}  // namespace
}  // namespace tamsel::ime_model::DictationSpacingPolicy
