// The classifier vocabulary: the file's rules in order, the row tables of a worked vocabulary,
// context rows with the normalised fallback, membership and ranked candidates.
#include "swipe/dunric_vocabulary.h"

#include <gtest/gtest.h>

namespace tamsel::swipe {
namespace {

std::expected<DunricVocabulary, DunricVocabulary::Error> load(const std::string& json) {
  return DunricVocabulary::fromData({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

std::string file(const std::vector<std::string>& words, const std::string& en, const std::string& fr) {
  std::string out = R"({"words":[)";
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? ",\"" : "\"") + words[i] + "\"";
  return out + R"(],"logp_en":)" + en + R"(,"logp_fr":)" + fr + "}";
}

std::string repeated(std::size_t n, const char* value) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(value);
  return out + "]";
}

const std::string kWorked = file({"the", "le", "de"}, "[-1,null,-2]", "[null,-1,-3]");

TEST(DunricVocabularyTest, FileRulesAreCheckedInOrder) {
  const auto invalid = [](const std::string& json) {
    const auto v = load(json);
    return !v && std::holds_alternative<DunricVocabulary::Failure>(v.error());
  };
  const auto words = [](std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("w" + std::to_string(i));
    return out;
  };
  EXPECT_TRUE(load(file(words(100000), repeated(100000, "-1"), repeated(100000, "-1"))));
  EXPECT_TRUE(invalid(file(words(100001), repeated(100001, "-1"), repeated(100001, "-1"))));
  EXPECT_TRUE(invalid(file({}, "[]", "[]")));
  EXPECT_TRUE(load(file({std::string(256, 'a')}, "[-1]", "[-1]")));
  EXPECT_TRUE(invalid(file({std::string(257, 'a')}, "[-1]", "[-1]")));
  for (const char* bad : {"a b", "a\\tb", "a\u2028b", ""}) EXPECT_TRUE(invalid(file({bad}, "[-1]", "[-1]"))) << bad;
  EXPECT_TRUE(invalid(file({"x", "x"}, "[-1,-1]", "[-1,-1]")));
  EXPECT_TRUE(invalid(file({"\u00e9", "e\u0301"}, "[-1,-1]", "[-1,-1]")));  // canonically equal
  EXPECT_TRUE(load(file({"a", "A"}, "[-1,-1]", "[-1,-1]")));
  EXPECT_TRUE(invalid(file({"a", "b"}, "[-1,-1]", "[-1]")));
  EXPECT_TRUE(load(file({"a", "b"}, "[-1,null]", "[-1,null]")));
  EXPECT_TRUE(invalid(file({"a", "b"}, "[-1,-1]", "[null,null]")));
  EXPECT_TRUE(invalid(file({"a"}, "[1e300]", "[-1]")));  // not finite as a 32-bit float
  // JSON errors are the decoder's own.
  for (const char* json :
       {"not json", R"({"words":["a"],"logp_en":[-1]})", R"({"words":[1],"logp_en":[-1],"logp_fr":[-1]})"}) {
    const auto v = load(json);
    ASSERT_FALSE(v) << json;
    EXPECT_TRUE(std::holds_alternative<protocol::DecodeError>(v.error())) << json;
  }
}

TEST(DunricVocabularyTest, RowsContextAndMembershipOfTheWorkedVocabulary) {
  const auto v = load(kWorked).value();
  EXPECT_EQ(v.counts(), (std::array<std::int64_t, 2>{2, 2}));
  EXPECT_EQ(v.starts(), (std::array<std::int64_t, 2>{3, 5}));
  const std::vector<std::optional<std::string>> rows = {std::nullopt, std::nullopt, std::nullopt, "the",
                                                        "de",         "le",         "de"};
  EXPECT_EQ(v.rowWords(), rows);
  using Rows = std::array<std::int32_t, 3>;
  EXPECT_EQ(v.contextRows(std::nullopt, 0), (Rows{0, 0, 0}));
  EXPECT_EQ(v.contextRows(std::vector<std::string>{}, 0), (Rows{1, 1, 1}));
  EXPECT_EQ(v.contextRows(std::vector<std::string>{"x", "The"}, 0), (Rows{1, 2, 3}));
  EXPECT_EQ(v.contextRows(std::vector<std::string>{"de"}, 1), (Rows{1, 1, 6}));
  EXPECT_EQ(v.contextRows(std::vector<std::string>{"le"}, 0), (Rows{1, 1, 2}));  // known, not English
  EXPECT_EQ(v.contextRows(std::vector<std::string>{"de"}, 2), (Rows{0, 0, 0}));
  EXPECT_EQ(v.contextRows(std::vector<std::string>{"a", "the", "le", "de"}, 1), (Rows{2, 5, 6}));  // the last three
  EXPECT_FALSE(v.contains("LE", 0));
  EXPECT_TRUE(v.contains("LE", 1));
  EXPECT_FALSE(v.contains("le", 5));

  const auto apostrophes = load(file({"dont", "don't"}, "[-1,-1]", "[-1,-1]")).value();
  EXPECT_EQ(apostrophes.contextRows(std::vector<std::string>{"DON\u2019T"}, 0), (Rows{1, 1, 3}));
  EXPECT_EQ(apostrophes.contextRows(std::vector<std::string>{"don't"}, 0), (Rows{1, 1, 4}));  // itself a word
}

TEST(DunricVocabularyTest, CandidatesRankTheLanguagesRows) {
  const auto v = load(kWorked).value();
  const std::vector<float> logits = {9, 9, 9, 0.5f, 2, 1, 1};
  const auto known = [](std::string_view word) -> std::optional<std::int32_t> {
    if (word == "le") return 11;
    if (word == "de") return 12;
    return std::nullopt;
  };
  const auto french = v.candidates(logits, 1, 5, known).value();
  ASSERT_EQ(french.size(), 2u);  // equal logits keep row order: le (row 5) before de (row 6)
  EXPECT_EQ(french[0].word, "le");
  EXPECT_EQ(french[0].index, 11);
  EXPECT_EQ(french[0].score, 1);
  EXPECT_EQ(french[1].word, "de");
  const auto english = v.candidates(logits, 0, 5, known).value();
  ASSERT_EQ(english.size(), 1u);  // "the" is unknown to the host
  EXPECT_EQ(english[0].word, "de");
  EXPECT_EQ(v.candidates(logits, 0, 1, [](std::string_view) { return std::optional<std::int32_t>(0); })->front().word,
            "de");
  for (const auto& [l, k, size] : {std::tuple{1, 0, 7}, std::tuple{2, 5, 7}, std::tuple{0, 5, 6}})
    EXPECT_FALSE(v.candidates(std::span(logits).first(static_cast<std::size_t>(size)), l, k, known));
  auto infinite = logits;
  infinite[0] = INFINITY;
  EXPECT_FALSE(v.candidates(infinite, 0, 5, known));
}

}  // namespace
}  // namespace tamsel::swipe
