#include "ime-model/text/dictation_edges.h"

#include <gtest/gtest.h>

namespace tamsel::ime_model::DictationEdges {
namespace {

using std::nullopt;
using Asked = std::vector<std::pair<std::string, std::string>>;

// Fixed probabilities in place of a model; remembers the texts it was asked about.
class FixedScorer final : public EdgeScorer {
 public:
  FixedScorer(std::vector<std::string> classes, std::vector<float> probabilities)
      : classes_(std::move(classes)), probabilities_(std::move(probabilities)) {}
  const std::vector<std::string>& classes() const override { return classes_; }
  std::vector<float> probabilities(std::string_view leftText, std::string_view rightText) const override {
    asked.emplace_back(leftText, rightText);
    return probabilities_;
  }
  mutable Asked asked;

 private:
  std::vector<std::string> classes_;
  std::vector<float> probabilities_;
};

std::optional<Models> startModel(float pKeep) {
  return Models{std::make_shared<FixedScorer>(std::vector<std::string>{"fold", "keep"}, std::vector{1 - pKeep, pKeep}),
                nullptr};
}

std::optional<Models> endModel(std::vector<std::string> classes, std::vector<float> probabilities) {
  return Models{nullptr, std::make_shared<FixedScorer>(std::move(classes), std::move(probabilities))};
}

const Asked& asked(const std::shared_ptr<const EdgeScorer>& model) {
  return dynamic_cast<const FixedScorer&>(*model).asked;
}

TEST(DictationEdges, StartGuards) {
  struct Case {
    std::string before, head, reason;
    bool ruleFold;
  };
  const Case cases[] = {
      {"", "Hello", "field start", false},
      {" \u200B ", "Hello", "field start", false},
      {"line one\n", "Hello", "line start", false},
      {"line one\n  ", "Hello", "line start", false},
      {"Done. ", "Hello", "after a sentence mark", false},
      {"Done\u2026", "Hello", "after a sentence mark", false},
      {"Why?\u200B ", "Hello", "after a sentence mark", false},
      {"He said \u201C", "Hello", "after an opening quote or bracket", false},
      {"(\u200B", "Hello", "after an opening quote or bracket", false},
      {"say \u201E", "Hello", "after an opening quote or bracket", false},
      {"Hello ", "iPhone", "nothing to fold", false},
      {"Hello ", "NASA", "nothing to fold", false},
      {"", "hello", "nothing to fold", false},
  };
  for (const auto& c : cases) {
    const Start start = DictationEdges::start(c.before, c.head, nullopt);
    EXPECT_EQ(start, (Start{false, Source::guarded, nullopt, c.ruleFold, c.reason}))
        << "'" << c.before << "' + " << c.head;
  }
}

TEST(DictationEdges, StartRuleAndModel) {
  EXPECT_EQ(start("Hello ", "World", nullopt), (Start{true, Source::rule, nullopt, true, nullopt}));
  EXPECT_EQ(start("He said \u201C ", "Stop", nullopt), (Start{false, Source::rule, nullopt, false, nullopt}));
  EXPECT_EQ(start("Hi, ", "There", nullopt), (Start{false, Source::rule, nullopt, false, nullopt}));
  EXPECT_EQ(start("word", "Next", nullopt), (Start{false, Source::rule, nullopt, false, nullopt}));

  // The model keeps the capital from p(keep) 0.8 up; the rule is reported alongside.
  const auto folding = startModel(0.788f);
  const Start folded = start("Hello ", "World", folding);
  EXPECT_TRUE(folded.fold);
  EXPECT_EQ(folded.source, Source::model);
  EXPECT_EQ(folded.pKeep, 0.788f);
  EXPECT_TRUE(folded.ruleFold);
  EXPECT_FALSE(folded.guardReason);
  for (float pKeep : {0.8f, 0.808f}) {
    const Start kept = start("Hello ", "World", startModel(pKeep));
    EXPECT_FALSE(kept.fold) << pKeep;
    EXPECT_TRUE(kept.ruleFold);
  }
  // Guards come before the model.
  EXPECT_EQ(start("Done. ", "World", folding).source, Source::guarded);
  EXPECT_EQ(asked(folding->start).size(), 1u);
  // The model reads both sides composed, the head without its trailing whitespace.
  const auto asking = startModel(0.9f);
  start("Cafe\u0301 ", "Ole\u0301 there \n", asking);
  EXPECT_EQ(asked(asking->start), (Asked{{"Caf\u00E9 ", "Ol\u00E9 there"}}));
}

TEST(DictationEdges, FinalMarks) {
  struct Case {
    std::string text;
    std::optional<FinalMark> expected;
  };
  const Case cases[] = {
      {"Thanks.", FinalMark{"Thanks", "."}},
      {"Done. ", FinalMark{"Done", "."}},
      {"Really?!", FinalMark{"Really", "?"}},
      {"Stop!!", FinalMark{"Stop", "!"}},
      {"Why??", FinalMark{"Why", "?"}},
      {"\u4F60\u597D!", FinalMark{"\u4F60\u597D", "!"}},
      {"Wait...", nullopt},
      {"What?.", nullopt},
      {"No!..", nullopt},
      {"Done.\n", nullopt},
      {"Thanks", nullopt},
      {".", nullopt},
      {"", nullopt},
      {"End\u3002", nullopt},  // only the three ASCII marks
  };
  for (const auto& c : cases) EXPECT_EQ(finalMark(c.text), c.expected) << c.text;
  EXPECT_EQ(droppingFinalMark("Hi.", 3), nullopt);
  EXPECT_EQ(droppingFinalMark("Hi.", 2), "Hi");
  EXPECT_EQ(droppingFinalMark("Hi? ", 0), "Hi");
}

TEST(DictationEdges, EndDecisions) {
  EXPECT_EQ(end("", "Thanks", "and more", nullopt),
            (End{false, Source::guarded, nullopt, false, nullopt, "no final mark"}));
  EXPECT_EQ(end("", "Wait...", "and more", nullopt),
            (End{false, Source::guarded, nullopt, false, nullopt, "no final mark"}));
  EXPECT_EQ(end("", "Thanks.", "", nullopt),
            (End{false, Source::guarded, nullopt, false, ".", "nothing after the caret"}));
  EXPECT_EQ(end("", "Thanks.", " \u200B\n", nullopt),
            (End{false, Source::guarded, nullopt, false, ".", "nothing after the caret"}));
  EXPECT_EQ(end("", "Thanks.", " and more", nullopt), (End{true, Source::rule, nullopt, true, ".", nullopt}));
  EXPECT_EQ(end("", "Thanks?", " and more", nullopt), (End{false, Source::rule, nullopt, false, "?", nullopt}));
  EXPECT_EQ(end("", "Thanks.", " And more", nullopt), (End{false, Source::rule, nullopt, false, ".", nullopt}));

  // The model's first largest class wins; "none" drops any of the three marks.
  const auto dropping = endModel({".", "none", "?"}, {0.1f, 0.45f, 0.45f});
  const End dropped = end("I said ", "Thanks?", " and more", dropping);
  EXPECT_TRUE(dropped.dropMark);
  EXPECT_EQ(dropped.source, Source::model);
  EXPECT_EQ(dropped.mark, "?");
  EXPECT_FALSE(dropped.ruleDrop);
  EXPECT_EQ(dropped.probabilities, (std::vector{0.1f, 0.45f, 0.45f}));
  // It reads the text before the caret with the dictated body, and the text after the caret.
  EXPECT_EQ(asked(dropping->end), (Asked{{"I said Thanks", " and more"}}));
  const End kept = end("", "Thanks.", " and more", endModel({".", "none"}, {0.73f, 0.27f}));
  EXPECT_FALSE(kept.dropMark);
  EXPECT_TRUE(kept.ruleDrop);
}

TEST(DictationEdges, LastContentAndHeads) {
  EXPECT_EQ(lastContent("a b  \u200B"), (LastContent{LastContent::Kind::character, "b"}));
  EXPECT_EQ(lastContent("a\r\n "), (LastContent{LastContent::Kind::lineStart, ""}));
  EXPECT_EQ(lastContent("\u2060 "), (LastContent{LastContent::Kind::fieldStart, ""}));
  EXPECT_EQ(trimmedHead("Hello there \n"), "Hello there");
  EXPECT_EQ(trimmedHead("  Hi"), "  Hi");
  EXPECT_FALSE(firstWordComplete(""));
  EXPECT_FALSE(firstWordComplete("hel"));
  EXPECT_FALSE(firstWordComplete("don't"));
  EXPECT_FALSE(firstWordComplete("well-kno"));
  EXPECT_TRUE(firstWordComplete("hello "));
  EXPECT_TRUE(firstWordComplete("3pm"));
  EXPECT_TRUE(firstWordComplete("ok,"));
  EXPECT_EQ(parseSource("guarded"), Source::guarded);
  EXPECT_EQ(parseSource("other"), nullopt);
}

}  // namespace
}  // namespace tamsel::ime_model::DictationEdges
