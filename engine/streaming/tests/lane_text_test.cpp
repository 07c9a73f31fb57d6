// The lane text: UTF-8 tails held back, reopened headers hidden, spaces at restarts, and the incremental
// sync agreeing with a fresh rendering after rewinds.
#include "engine/streaming/lane_text.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/tokenizer/utf8_decoder.h"

namespace tamsel::engine {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(LaneTextTest, IncompleteTailsAreHeldBackAndInvalidBytesReplaced) {
  struct Case {
    std::string in;
    std::optional<size_t> tail;
    std::string text;
  };
  const std::vector<Case> cases{
      {"", std::nullopt, ""},
      {"ab", std::nullopt, "ab"},
      {"ab\xE2\x82", 2, "ab"},              // two bytes of "€"
      {"ab\xE2\x82\xAC", std::nullopt, "ab€"},
      {"ab\xE2", 2, "ab"},
      {"\xF0\x9F\x98", 0, ""},              // three bytes of an emoji
      {"\xC3", 0, ""},
      {"a\xFF", std::nullopt, "a\uFFFD"},   // a byte that announces nothing
      {"\x80", std::nullopt, "\uFFFD"},     // a continuation byte at index 0
      {"\xC0\x80", std::nullopt, "\uFFFD\uFFFD"},
      {"\xFF\xE2\x82", 1, "\uFFFD\uFFFD"},  // invalid before the tail: everything replaced
      {"\xE2\x82\xAC\x80", std::nullopt, "€\uFFFD"},
  };
  for (const auto& c : cases) {
    const auto b = bytes(c.in);
    EXPECT_EQ(UTF8Decoder::incompleteTailStart(b), c.tail) << ::testing::PrintToString(b);
    EXPECT_EQ(UTF8Decoder::heldBack(b), c.text) << ::testing::PrintToString(b);
  }
}

TEST(LaneTextTest, SpaceAtARestart) {
  struct Case {
    std::string previous, next;
    bool space;
  };
  const std::vector<Case> cases{
      {"hello", "World", true},   {"hello", "world", false},  {"end.", "next", true},    {"so…", "then", true},
      {"a,", "b", true},          {"x:", "9", true},          {"12", "Apples", true},    {"12", "apples", false},
      {"hello ", "World", false}, {"hello", " World", false}, {"hello", ",World", false}, {"", "World", false},
      {"日本", "Hello", false},    {"hello", "日本", false},    {"かな", "Kana", false},    {"สวัสดี", "Hello", false},
      {"end)", "Next", false},    {"Café", "Next", true},     {"e\u0301", "Next", true},  {"!", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(restartNeedsSpace(c.previous, c.next), c.space) << '"' << c.previous << "\" | \"" << c.next << '"';
}

class LaneTextSync : public ::testing::Test {
 protected:
  static constexpr int32_t header = 11528, marker = 151704, english = 1, french = 2, hello = 3, bonjour = 4,
                           world = 5, lower = 6, euroHead = 7, euroTail = 8, silent = 9;
  LaneTextSync() {
    for (auto [id, text] : std::vector<std::pair<int32_t, std::string>>{{header, "language"},
                                                                       {english, " English"},
                                                                       {french, " French"},
                                                                       {hello, "Hello"},
                                                                       {bonjour, "Bonjour"},
                                                                       {world, "World"},
                                                                       {lower, "world"},
                                                                       {euroHead, "\xE2\x82"},
                                                                       {euroTail, "\xAC"},
                                                                       {silent, ""}})
      table[id] = bytes(text);
  }
  std::string rendered(const LaneText& t) const { return {t.allBytes.begin(), t.allBytes.end()}; }
  // A lane text rendered from scratch.
  LaneText fresh(std::span<const int32_t> tokens, std::span<const int64_t> restarts, bool writesHeader = true) const {
    LaneText t(nullptr, writesHeader);
    t.sync(tokens, restarts, table);
    return t;
  }
  TokenBytes table;
};

TEST_F(LaneTextSync, AReopenedHeaderIsHiddenAndTheContinuationSpaced) {
  const std::vector<int32_t> tokens{header, english, marker, hello, header, french, marker, bonjour};
  EXPECT_EQ(reopenedHeaders(tokens, false, table), (std::vector<std::pair<int64_t, int64_t>>{{4, 6}}));
  EXPECT_EQ(rendered(fresh(tokens, {})), "language EnglishHello Bonjour");
  // A lane whose header is forced by its prompt writes none: nothing is hidden.
  EXPECT_EQ(rendered(fresh(tokens, {}, false)), "language EnglishHellolanguage FrenchBonjour");
  // With the prompt opening the header the first marker closing it is token 1.
  EXPECT_EQ(reopenedHeaders(std::vector<int32_t>{english, marker, hello, header, french, marker, world}, true, table),
            (std::vector<std::pair<int64_t, int64_t>>{{3, 5}}));
  // A marker without a header opening before it is hidden alone (it renders nothing anyway).
  EXPECT_EQ(reopenedHeaders(std::vector<int32_t>{english, marker, hello, marker}, false, table),
            (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {3, 3}}));
}

TEST_F(LaneTextSync, BareRestartsGetASpaceOnlyWhereTheSidesNeedOne) {
  EXPECT_EQ(rendered(fresh(std::vector<int32_t>{hello, world}, std::vector<int64_t>{1})), "Hello World");
  EXPECT_EQ(rendered(fresh(std::vector<int32_t>{hello, lower}, std::vector<int64_t>{1})), "Helloworld");
  // A token without bytes keeps the space pending for the next one.
  EXPECT_EQ(rendered(fresh(std::vector<int32_t>{hello, silent, world}, std::vector<int64_t>{1})), "Hello World");
}

TEST_F(LaneTextSync, RewindsCutTheRenderingBackAndAgreeWithAFreshOne) {
  LaneText t(nullptr, true);
  const std::vector<std::vector<int32_t>> steps{
      {header, english, marker, hello, euroHead},
      {header, english, marker, hello, euroHead, euroTail},
      {header, english, marker, hello, world},
      {header, english, marker, hello, world, header, french, marker, bonjour},
      {header, english, marker, hello, world, header, french},
      {header, english, marker, lower, world},
  };
  for (const auto& tokens : steps) {
    t.finalizedByteBound = 3;
    const size_t before = t.byteEnds.size();
    const size_t common = size_t(std::mismatch(t.lastTokens.begin(), t.lastTokens.end(), tokens.begin(), tokens.end()).first -
                                 t.lastTokens.begin());
    t.sync(tokens, {}, table);
    const LaneText f = fresh(tokens, {});
    EXPECT_EQ(t.allBytes, f.allBytes) << ::testing::PrintToString(tokens);
    EXPECT_EQ(t.byteEnds, f.byteEnds);
    EXPECT_EQ(t.lastTokens, tokens);
    EXPECT_EQ(t.finalizedByteBound, before > common ? -1 : 3) << "the cache goes only when the rendering is cut";
  }
  // The split character shows only once complete.
  EXPECT_EQ(UTF8Decoder::heldBack(fresh(steps[0], {}).allBytes), "language EnglishHello");
  EXPECT_EQ(UTF8Decoder::heldBack(fresh(steps[1], {}).allBytes), "language EnglishHello€");
  EXPECT_EQ(dictationText("  \u3000text ", "\tfinal"), (std::pair<std::string, std::string>{"text ", "final"}));
}

}  // namespace
}  // namespace tamsel::engine
