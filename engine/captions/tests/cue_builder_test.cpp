#include "engine/captions/cue_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "protocol/wire/json_coding.h"

namespace tamsel::engine {
namespace {

using CueBuilder::Unit;

struct UnitsCase {
  std::string text;
  std::vector<Unit> units;
};

TEST(CueBuilderUnits, CutsTextIntoDisplayUnits) {
  const std::vector<UnitsCase> cases{
      {"", {}},
      {" \t\u3000\n", {}},
      {"\u2014", {}},
      {"Hello \u2014 world", {{"Hello \u2014", false}, {"world", false}}},
      {"\u2014 hi", {{"\u2014 hi", false}}},
      {"\u6211\u662F\u5B66\u751F\u3002",
       {{"\u6211", false}, {"\u662F", true}, {"\u5B66", true}, {"\u751F\u3002", true}}},
      {"\u300C\u4F60\u597D\u300D", {{"\u300C\u4F60", false}, {"\u597D\u300D", true}}},
      {"iPhone\u624B\u673A", {{"iPhone", false}, {"\u624B", true}, {"\u673A", true}}},
      {"\u3053\u308C\u306F\u65E5\u672C\u8A9E\u3067\u3059",
       {{"\u3053\u308C\u306F", false}, {"\u65E5", true}, {"\u672C", true}, {"\u8A9E", true}, {"\u3067\u3059", true}}},
      {"rock'n'roll l'homme don\u2019t", {{"rock'n'roll", false}, {"l'homme", false}, {"don\u2019t", false}}},
      {"(hello), 3.14", {{"(hello),", false}, {"3.14", false}}},
      {"\u00A0a\u2003b", {{"a", false}, {"b", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CueBuilder::units(c.text), c.units) << c.text;
}

TEST(CueBuilderUnits, JoinGivesSingleSpacedTextBack) {
  // Property over seeded random texts of words, ideographs and punctuation attached to words.
  const std::vector<std::string> pieces{"hello",        "World,",
                                        "don't",        "(x)",
                                        "\u4F60\u597D", "3.5",
                                        "end.",         "\u65E5\u672C\u8A9E\u3067\u3059",
                                        "caf\u00E9",    "\u300C\u4F60\u300D"};
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < count; ++k) {
      if (k > 0) text += ' ';
      text += pieces[random() % pieces.size()];
    }
    std::vector<TimedWord> words;
    for (const auto& unit : CueBuilder::units(text)) words.push_back({unit.text, 0, 0, unit.joined});
    EXPECT_EQ(CueBuilder::join(words), text);
  }
}

TEST(CueBuilderBoundary, ReadsSentenceAndClauseEnds) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {"end.\u201D", 0},
      {"end.)", 0},
      {"why?", 0},
      {"\u751F\u3002", 0},
      {"so\u2026", 0},
      {"well,", 1},
      {"so-", 1},
      {"wait\u2014", 1},
      {"\u4F60\u3001", 1},
      {"word", std::nullopt},
      {"\")", std::nullopt},
      {"", std::nullopt},
      {"a.x", std::nullopt},
      // every trailing closer is set aside
      {"said.\u201D\u201D", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CueBuilder::boundary(text), expected) << text;
  EXPECT_EQ(CueBuilder::sentenceEnders().size(), 7u);
  EXPECT_EQ(CueBuilder::clauseEnders().size(), 9u);
  EXPECT_EQ(CueBuilder::closers().size(), 9u);
  // A full stop with a combining mark is another character and no sentence end.
  EXPECT_EQ(CueBuilder::boundary("x.\u0301"), std::nullopt);
  EXPECT_TRUE(CueBuilder::sentenceEnders().contains("."));
}

TEST(CueBuilderSpread, SpreadsByCharacterCount) {
  const auto words = CueBuilder::spreadWords("ab cdef \u4F60\u597D", 10, 18);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], (TimedWord{"ab", 10, 12, false}));
  EXPECT_EQ(words[1], (TimedWord{"cdef", 12, 16, false}));
  EXPECT_EQ(words[2], (TimedWord{"\u4F60", 16, 17, false}));
  EXPECT_EQ(words[3].text, "\u597D");
  EXPECT_TRUE(words[3].joined);
  EXPECT_NEAR(words[3].end, 18, 1e-12);
  EXPECT_TRUE(CueBuilder::spreadWords("  ", 0, 1).empty());
  // Graphemes, not bytes or scalars: "e" + combining acute counts one.
  const auto accented = CueBuilder::spreadWords("e\u0301 ab", 0, 3);
  ASSERT_EQ(accented.size(), 2u);
  EXPECT_DOUBLE_EQ(accented[0].end, 1.0);
}

TEST(CueBuilderCharacters, CountsGraphemes) {
  // ASCII takes a path of its own; CR LF is one character on both paths.
  const std::vector<std::pair<std::string, int64_t>> cases{
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},
      {"a\n\rb", 4},
      {"\r", 1},
      {"\r\n\u00E9", 2},
      {"e\u0301", 1},
      {"\U0001F1E9\U0001F1EA", 1},
      {"\u6211\u662F", 2},
      {"x\xFFy", 3},
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(CueBuilder::characterCount(text), count) << text;
    EXPECT_EQ(static_cast<int64_t>(CueBuilder::characters(text).size()), count) << text;
  }
}

TEST(CueRulesTest, ForLanguage) {
  const CueRules defaults;
  EXPECT_EQ(defaults.maxLineChars, 42);
  EXPECT_EQ(defaults.maxCharsPerSecond, 20.0);
  EXPECT_EQ(CueRules::forLanguage(std::nullopt), defaults);
  EXPECT_EQ(CueRules::forLanguage(CaptionLanguage{"English"}), defaults);
  EXPECT_EQ(CueRules::forLanguage(CaptionLanguage{"japanese"}), defaults);  // names are exact
  for (const char* name : {"Japanese", "Chinese", "Cantonese"}) {
    CueRules expected;
    expected.maxLineChars = 16;
    expected.maxCharsPerSecond = 9.0;
    EXPECT_EQ(CueRules::forLanguage(CaptionLanguage{name}), expected) << name;
  }
}

TEST(CueRecords, JSONForms) {
  const TimedWord word{"hi", 1.25, 2.5, true};
  EXPECT_EQ(protocol::encode(word), nlohmann::json::parse(R"({"text":"hi","start":1.25,"end":2.5,"joined":true})"));
  EXPECT_EQ(protocol::decode<TimedWord>(protocol::encode(word)), word);
  EXPECT_FALSE(protocol::decode<TimedWord>(nlohmann::json::parse(R"({"text":"hi","start":1,"end":2})")).has_value());

  Cue cue{1, 2, {"a", "b"}, std::nullopt};
  EXPECT_EQ(cue.text(), "a b");
  auto json = protocol::encode(cue);
  EXPECT_FALSE(json.contains("lineWords"));
  EXPECT_EQ(protocol::decode<Cue>(json), cue);
  cue.lineWords = {{word}, {}};
  EXPECT_EQ(protocol::decode<Cue>(protocol::encode(cue)), cue);
  EXPECT_FALSE(protocol::decode<Cue>(nlohmann::json::parse(R"({"start":1,"end":2})")).has_value());
}

}  // namespace
}  // namespace tamsel::engine
