#include "ime-model/route/undelivered_text.h"

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

using Outcome = IMEUndeliveredText::Outcome;

Outcome surface(std::string text) { return Outcome::surface{std::move(text)}; }
const Outcome kNothing = Outcome::nothingToKeep{};

TEST(UndeliveredText, RemainderKeepsWhatDidNotReachTheField) {
  const char* grin = "\xF0\x9F\x98\x80";  // one scalar outside the Basic Multilingual Plane: two units
  struct Case {
    const char* name;
    std::string text;
    std::int64_t realized;
    Outcome expected;
  };
  const std::vector<Case> cases{
      {"the rest, its leading space kept", "Hello world", 5, surface(" world")},
      {"everything arrived", "Hello world", 11, kNothing},
      {"more than everything arrived", "Hello world", 40, kNothing},
      {"only white space is left", "Hello  \n", 5, kNothing},
      {"a negative length counts as 0", "Hello", -3, surface("Hello")},
      {"an empty text", "", 0, kNothing},
      {"lengths count UTF-16 units", std::string(grin) + "ab", 2, surface("ab")},
      {"a cut inside a surrogate pair leaves its trailing half", std::string(grin) + "ab", 1,
       surface("\xEF\xBF\xBD" "ab")},
      {"line and paragraph separators and no-break spaces are white space", "ok\xE2\x80\xA8\xE2\x80\xA9\xC2\xA0", 2,
       kNothing},
      {"a combining mark after a space is content", "ok \xCC\x81", 2, surface(" \xCC\x81")},
      {"a zero-width space is content", "ok\xE2\x80\x8B", 2, surface("\xE2\x80\x8B")},
  };
  for (const auto& c : cases) EXPECT_EQ(IMEUndeliveredText::remainder(c.text, c.realized), c.expected) << c.name;
}

TEST(UndeliveredText, OutcomeOfAFinishedDictation) {
  EXPECT_EQ(IMEUndeliveredText::outcome(true, ""), Outcome(Outcome::delivered{}));
  EXPECT_EQ(IMEUndeliveredText::outcome(true, "text"), Outcome(Outcome::delivered{}));
  EXPECT_EQ(IMEUndeliveredText::outcome(false, " \t"), kNothing);
  EXPECT_EQ(IMEUndeliveredText::outcome(false, ""), kNothing);
  EXPECT_EQ(IMEUndeliveredText::outcome(false, " a "), surface(" a "));
}

}  // namespace
}  // namespace tamsel::ime_model
