#include "ime-model/text/dictation_join.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/os/json.h"

namespace tamsel::ime_model {
namespace {

using std::nullopt;
using Context = DictationJoin::Context;
using Padding = DictationSpacingPolicy::Padding;

DictationJoin withContext(std::string before, std::string after, bool trailing = false) {
  return DictationJoin(Context{std::move(before), std::move(after)}, trailing);
}

TEST(DictationJoin, PlacesTheContextWithItsPaddingSpaces) {
  EXPECT_EQ(DictationJoin::place("Hello", "world", 5, 5),
            (DictationJoin::Placement{{true, true}, withContext("Hello ", " world", true)}));
  EXPECT_EQ(DictationJoin::place("Hello ", ".", 6, 6),
            (DictationJoin::Placement{{false, false}, withContext("Hello ", ".")}));
  EXPECT_EQ(DictationJoin::place("(", "x", 1, 1).padding, (Padding{false, true}));
  EXPECT_EQ(DictationJoin::place("Hello", "world", 12, 15), DictationJoin::Placement{});
  EXPECT_EQ(DictationJoin::place("Hello", "world", nullopt, 15).join.context, (Context{"Hello ", " world"}));
  EXPECT_EQ(DictationJoin::place("Hello", "world", 5, nullopt), DictationJoin::Placement{});
  EXPECT_EQ(DictationJoin::place(nullopt, "world", 5, 5), DictationJoin::Placement{});
  EXPECT_EQ(DictationJoin::place("Hello", nullopt, 5, 5),
            (DictationJoin::Placement{{true, false}, withContext("Hello ", "")}));
  EXPECT_EQ(DictationJoin::decide("Hi", "  ", "there"), withContext("Hi  ", " there", true));
  EXPECT_EQ(DictationJoin::decide("Hi", "", ", then"), withContext("Hi", ", then"));
}

TEST(DictationJoin, DecidesTheStartOncePerCompleteFirstWord) {
  auto join = withContext("I saw the", "");
  EXPECT_EQ(join.decideStart(" Hel", false, nullopt), nullopt);  // the first word may still grow
  const auto start = join.decideStart(" Hello wor", false, nullopt);
  ASSERT_TRUE(start);
  // Decided on the context before plus the split-off space, and the head without it.
  EXPECT_EQ(*start, DictationEdges::start("I saw the ", "Hello wor", nullopt));
  EXPECT_TRUE(join.foldLeadingCapital);
  EXPECT_EQ(join.startDecidedOn, "Hello");
  EXPECT_EQ(join.decideStart(" Hello world", false, nullopt), nullopt);
  EXPECT_TRUE(join.decideStart(" Help me", false, nullopt));
  EXPECT_EQ(join.startDecidedOn, "Help");
  EXPECT_TRUE(withContext("x ", "").decideStart("Hel", true, nullopt));
  EXPECT_EQ(DictationJoin().decideStart("Hello there", true, nullopt), nullopt);
}

TEST(DictationJoin, DecidesTheEndOncePerText) {
  auto join = withContext("", " and more");
  const auto end = join.decideEnd("Thanks.", nullopt);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->dropMark);
  EXPECT_TRUE(join.dropFinalMark);
  EXPECT_EQ(join.endDecidedOn, "Thanks.");
  EXPECT_EQ(join.decideEnd("Thanks.", nullopt), nullopt);
  EXPECT_EQ(DictationJoin().decideEnd("Thanks.", nullopt), nullopt);
}

TEST(DictationJoin, ShapesTheText) {
  DictationJoin join;
  join.foldLeadingCapital = true;
  EXPECT_EQ(join.shapedStart(" Hello"), " hello");
  EXPECT_EQ(join.shapedStart("\nHello"), "\nHello");  // a line break is not leading space
  EXPECT_EQ(DictationJoin().shapedStart(" Hello"), " Hello");
  DictationJoin dropping;
  dropping.dropFinalMark = true;
  for (int keep = 0; keep <= 6; ++keep) EXPECT_EQ(dropping.shaped("Thanks.", keep), "Thanks") << keep;
  EXPECT_EQ(dropping.shaped("Thanks.", 7), "Thanks.");
  EXPECT_EQ(dropping.shaped("Wait...", 0), "Wait...");
}

TEST(DictationJoin, ShapeDecidesAndLogsBothEdges) {
  auto join = withContext("I saw the ", " and more");
  std::vector<DictationJoin::Decision> logged;
  const auto log = [&](const DictationJoin::Decision& decision) { logged.push_back(decision); };
  EXPECT_EQ(join.shape("Meeting.", nullopt, log), "meeting");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(std::get<DictationJoin::StartDecision>(logged[0]).head, "Meeting.");
  EXPECT_TRUE(std::get<DictationJoin::StartDecision>(logged[0]).start.fold);
  EXPECT_EQ(std::get<DictationJoin::EndDecision>(logged[1]).text, "meeting.");
  EXPECT_EQ(join.shape("Meeting.", nullopt, log), "meeting");
  EXPECT_EQ(logged.size(), 2u);  // nothing new to decide
  join.withdraw();
  EXPECT_EQ(join, DictationJoin());
  EXPECT_EQ(join.shape("Meeting.", nullopt, log), "Meeting.");
}

// The space a commit without submit sends after the text stays only where nothing separates the text
// from what follows the caret: the field keeps exactly one space between them, none before a closing mark.
TEST(DictationJoin, DropsTheCommitsSpaceWhereTheTextAfterTheCaretSeparatesOrClosesIt) {
  struct Case {
    const char* before;
    const char* after;
    const char* sent;
    const char* inserted;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"Meet me at", "tomorrow.", "hello world ", "hello world"},   // before a word: the padding space is there
           {"Meet me at", " tomorrow.", "hello world ", "hello world"},  // before the field's own space
           {"Meet me at", "\ntomorrow", "hello world ", "hello world"}, // before a line break
           {"Meet me (at", ") now", "hello world ", "hello world"},      // before a mark that closes flush
           {"Meet me at", "?", "hello world ", "hello world"},
           {"Meet me at", "", "hello world ", "hello world "},           // at the end the space stays
           {"Meet me at", "tomorrow.", "hello world", "hello world"},    // a submitting commit sends none
           {"Meet me at", " tomorrow.", "hello world", "hello world"},
           {"Meet me at", "", "hello world", "hello world"},
           {"Meet me at", "tomorrow.", "", ""},
       }) {
    const auto placed = DictationJoin::place(c.before, c.after, nullopt, 10).join;
    EXPECT_EQ(placed.withoutDoubledSpace(c.sent), c.inserted) << c.before << "|" << c.after << " <" << c.sent << ">";
  }
  EXPECT_EQ(DictationJoin().withoutDoubledSpace("hello world "), "hello world ") << "no context, no decision";
}

TEST(DictationJoin, TrailingSpaceAndSplits) {
  const auto join = withContext("", " x", true);
  EXPECT_TRUE(join.wantsTrailingSpace("done"));
  EXPECT_FALSE(join.wantsTrailingSpace("done "));
  EXPECT_FALSE(join.wantsTrailingSpace(""));
  EXPECT_FALSE(DictationJoin().wantsTrailingSpace("done"));
  EXPECT_EQ(DictationJoin::splitLeadingSpace(" \t\u00A0Hi there"), (std::pair<std::string, std::string>{" \t\u00A0", "Hi there"}));
  EXPECT_EQ(DictationJoin::splitLeadingSpace(" \nHi"), (std::pair<std::string, std::string>{" ", "\nHi"}));
  EXPECT_EQ(DictationJoin::firstWord("don't-stop now"), "don't-stop");
  EXPECT_EQ(DictationJoin::firstWord("caf\u00E9\u2019s"), "caf\u00E9\u2019s");
  EXPECT_EQ(DictationJoin::firstWord("3pm"), "");
}

TEST(DictationJoin, EncodedForm) {
  EXPECT_EQ(platform::plainJSON(DictationJoin().encoded()).value(),
            R"({"dropFinalMark":false,"foldLeadingCapital":false,"trailingSpace":false})");
  auto join = withContext("a/b ", " c", true);
  join.startDecidedOn = "Hello";
  join.endDecidedOn = "Hello.";
  join.dropFinalMark = true;
  EXPECT_EQ(platform::plainJSON(join.encoded()).value(),
            R"({"context":{"after":" c","before":"a/b "},"dropFinalMark":true,"endDecidedOn":"Hello.",)"
            R"("foldLeadingCapital":false,"startDecidedOn":"Hello","trailingSpace":true})");
  EXPECT_EQ(DictationJoin::decoded(join.encoded()), join);
  EXPECT_EQ(DictationJoin::decoded(nlohmann::json::object()), DictationJoin());
  EXPECT_EQ(DictationJoin::decoded(nlohmann::json::parse(R"({"context":null,"trailingSpace":null})")), DictationJoin());
  for (const char* bad : {R"({"trailingSpace":1})", R"({"startDecidedOn":true})", R"({"context":{"before":"x"}})",
                          R"({"context":"x"})", "[]"}) {
    EXPECT_FALSE(DictationJoin::decoded(nlohmann::json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace tamsel::ime_model
