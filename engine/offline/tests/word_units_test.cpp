#include "engine/offline/word_units.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/offline/live_word.h"
#include "engine/offline/source_map.h"
#include "platform/os/json.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine {
namespace {

// A token list whose token i carries the bytes of texts[i]; an id without bytes is -1.
struct Tokens {
  TokenByteTable table;
  std::vector<std::int32_t> ids;
  explicit Tokens(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto id = static_cast<std::int32_t>(100 + i);
      if (texts[i] != "<unknown>") table[id] = std::vector<std::uint8_t>(texts[i].begin(), texts[i].end());
      ids.push_back(id);
    }
  }
  std::vector<WordUnit> units(bool finished) const { return WordUnits::units(ids, table, finished); }
};

TEST(WordUnitsTest, CutsTokensIntoWords) {
  const std::string e1 = "\xC3", e2 = "\xA9";  // the two bytes of é
  struct Case {
    const char* what;
    std::vector<std::string> tokens;
    bool finished;
    std::vector<WordUnit> want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, {}},
      {"comma ends a word", {" Hel", "lo", ","}, false, {{"hello", 0, 1, true}}},
      {"open word", {" Hel", "lo"}, false, {{"hello", 0, 1, false}}},
      {"finished input", {" Hel", "lo"}, true, {{"hello", 0, 1, true}}},
      {"split character waits", {" caf", e1}, false, {{"caf", 0, 0, false}}},
      {"split character joins", {" caf", e1, e2}, false, {{"café", 0, 2, false}}},
      {"token in two words", {" hell", "o w", "orld"}, true, {{"hello", 0, 1, true}, {"world", 1, 2, true}}},
      {"unknown token joins", {" do", "<unknown>", "g"}, true, {{"dog", 0, 2, true}}},
      {"apostrophes", {" Don\xE2\x80\x99t", " STOP"}, true, {{"don't", 0, 0, true}, {"stop", 1, 1, true}}},
      {"quoted", {" 'quoted'"}, true, {{"quoted", 0, 0, true}}},
      {"rock'n'roll", {" rock'n", "'roll"}, true, {{"rock'n'roll", 0, 1, true}}},
      {"hyphens separate", {" state-of-the-art"}, true,
       {{"state", 0, 0, true}, {"of", 0, 0, true}, {"the", 0, 0, true}, {"art", 0, 0, true}}},
      // Han and kana letters run together: the pattern has no per-character rule.
      {"Han and kana run", {"東京", "へ", "行く。"}, false, {{"東京へ行く", 0, 2, true}}},
      {"invalid byte ends the text", {" ab", "\xFF", "cd"}, true, {{"ab", 0, 0, true}}},
      {"digits are word letters", {" 24", "/7"}, true, {{"24", 0, 0, true}, {"7", 1, 1, true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.tokens).units(c.finished), c.want) << c.what;
}

TEST(WordUnitsTest, LexicalWords) {
  EXPECT_EQ(WordUnits::lexical("Don\xE2\x80\x99t STOP, state-of-the-art 'quoted'"),
            (std::vector<std::string>{"don't", "stop", "state", "of", "the", "art", "quoted"}));
  EXPECT_TRUE(WordUnits::lexical(" ... -- !?").empty());
  EXPECT_EQ(WordUnits::lexical("ÉCOLE Straße"), (std::vector<std::string>{"école", "straße"}));
}

TEST(SourceMapTest, AppendKeepsOnlyNewMappings) {
  SourceMap map;
  map.append(0, 1000);
  map.append(500, 1500);  // continues (0, 1000)
  EXPECT_EQ(map.segments.size(), 1u);
  map.append(500, 2000);
  EXPECT_EQ(map.segments, (std::vector<SourceMap::Segment>{{0, 1000}, {500, 2000}}));
}

TEST(SourceMapTest, Spans) {
  using Pieces = std::vector<std::pair<int64_t, int64_t>>;
  const SourceMap none;
  EXPECT_EQ(none.spans({10, 20}), (Pieces{{10, 10}}));
  SourceMap two;
  two.segments = {{0, 1000}, {500, 3000}};
  EXPECT_EQ(two.spans({400, 600}), (Pieces{{1400, 100}, {3000, 100}}));
  EXPECT_EQ(two.spans({600, 600}), (Pieces{{600, 0}}));
  SourceMap late;
  late.segments = {{100, 5000}};
  EXPECT_EQ(late.spans({50, 150}), (Pieces{{5000, 50}}));  // the part before the first segment is dropped
  EXPECT_EQ(late.spans({20, 80}), (Pieces{{20, 60}}));     // nothing maps: identity
  // A run held back at the start of the session: the source starts before the session does.
  SourceMap primed;
  primed.segments = {{0, -800}, {1600, 4000}};
  EXPECT_EQ(primed.spans({0, 2000}), (Pieces{{-800, 1600}, {4000, 400}}));
}

TEST(LiveWordTest, WritesOnlyPresentFields) {
  const LiveWord bare{.id = 3, .word = "hi", .frozen = false};
  EXPECT_EQ(platform::plainJSON(protocol::encode(bare)).value(), R"({"frozen":false,"id":3,"word":"hi"})");
  const LiveWord full{.id = 4, .word = "you", .start = 0.5, .end = 0.75, .frozen = true, .firstStart = 0.25, .tokenEnd = 9};
  EXPECT_EQ(platform::plainJSON(protocol::encode(full)).value(),
            R"({"end":0.75,"firstStart":0.25,"frozen":true,"id":4,"start":0.5,"tokenEnd":9,"word":"you"})");
  EXPECT_EQ(protocol::decode<LiveWord>(protocol::encode(full)).value(), full);
}

}  // namespace
}  // namespace tamsel::engine
