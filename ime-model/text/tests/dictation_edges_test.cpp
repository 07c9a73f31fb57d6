#include "ime-model/text/dictation_edges.h"

#include <cmath>

#include <gtest/gtest.h>

#include "ime-model/text/tests/punct_edges_fixture.h"

namespace tamsel::ime_model::DictationEdges {
namespace {

using namespace ::tamsel::ime_model::testing;
using std::nullopt;

// Models whose probabilities are the softmax of the given biases: p(keep) = 1 / (1 + e^−keepLogit).
std::optional<Models> biasModels(float keepLogit, const std::vector<std::string>& endClasses,
                                 const std::vector<float>& endBias) {
  platform::testing::TempFolder directory("edges-models");
  writeBiasOnlyResources(directory.path(), {"fold", "keep"}, {0.0f, keepLogit}, endClasses, endBias);
  auto models = Models::load(directory.path());
  EXPECT_TRUE(models) << models.error().description();
  return models ? std::optional<Models>(*models) : nullopt;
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
    EXPECT_EQ(start, (Start{false, Source::guarded, nullopt, c.ruleFold, c.reason})) << "'" << c.before << "' + " << c.head;
  }
}

TEST(DictationEdges, StartRuleAndModel) {
  EXPECT_EQ(start("Hello ", "World", nullopt), (Start{true, Source::rule, nullopt, true, nullopt}));
  EXPECT_EQ(start("He said \u201C ", "Stop", nullopt), (Start{false, Source::rule, nullopt, false, nullopt}));
  EXPECT_EQ(start("Hi, ", "There", nullopt), (Start{false, Source::rule, nullopt, false, nullopt}));
  EXPECT_EQ(start("word", "Next", nullopt), (Start{false, Source::rule, nullopt, false, nullopt}));

  // Logit 1.3125 gives p(keep) 0.788 (folds); 1.4375 gives 0.808 (keeps). The rule is reported alongside.
  const auto folding = biasModels(1.3125f, {"none", "."}, {0, 1});
  const Start folded = start("Hello ", "World", folding);
  EXPECT_TRUE(folded.fold);
  EXPECT_EQ(folded.source, Source::model);
  ASSERT_TRUE(folded.pKeep);
  EXPECT_NEAR(*folded.pKeep, 1 / (1 + std::exp(-1.3125)), 1e-6);
  EXPECT_TRUE(folded.ruleFold);
  EXPECT_FALSE(folded.guardReason);
  const auto keeping = biasModels(1.4375f, {"none", "."}, {0, 1});
  const Start kept = start("Hello ", "World", keeping);
  EXPECT_FALSE(kept.fold);
  EXPECT_TRUE(kept.ruleFold);
  // Guards come before the model.
  EXPECT_EQ(start("Done. ", "World", folding).source, Source::guarded);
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
  const auto dropping = biasModels(0, {".", "none", "?"}, {0, 2, 2});
  const End dropped = end("I said ", "Thanks?", " and more", dropping);
  EXPECT_TRUE(dropped.dropMark);
  EXPECT_EQ(dropped.source, Source::model);
  EXPECT_EQ(dropped.mark, "?");
  EXPECT_FALSE(dropped.ruleDrop);
  ASSERT_TRUE(dropped.probabilities);
  EXPECT_EQ(dropped.probabilities->size(), 3u);
  const auto keeping = biasModels(0, {".", "none"}, {1, 0});
  const End kept = end("", "Thanks.", " and more", keeping);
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

TEST(DictationEdges, ModelsRefuseClassListsTheDecisionsCannotRead) {
  platform::testing::TempFolder folder("edges-classes");
  const std::filesystem::path& directory = folder.path();
  writeBiasOnlyResources(directory, {"fold"}, {0}, {"none"}, {0});
  auto refused = Models::load(directory);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(),
            "punct-edges: malformed config.json: start_classes need \"keep\" or at least two classes");
  writeBiasOnlyResources(directory, {"keep"}, {0}, {}, {});
  refused = Models::load(directory);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), "punct-edges: malformed config.json: end_classes hold no class");
  writeBiasOnlyResources(directory, {"keep"}, {0}, {"none"}, {0});
  EXPECT_TRUE(Models::load(directory));
  std::filesystem::remove(directory / "punct-edges-end.safetensors");
  EXPECT_EQ(Models::load(directory).error(), PunctEdgesLoadError::missing("punct-edges-end.safetensors"));
}

// The only test that uses the process-wide models: it places the resource beside this program,
// where the lookup's second root finds it.
TEST(DictationEdges, BundledModelsComeFromBesideTheProgram) {
  const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const auto folder = program / std::string(PunctEdgesModel::bundleName) / "punct-edges";
  std::filesystem::remove_all(folder);
  writeBiasOnlyResources(folder, {"fold", "keep"}, {0, 1}, {"none", "."}, {0, 1});
  const auto& models = bundled();
  ASSERT_TRUE(models) << models.error().description();
  EXPECT_EQ(models->start->classes(), (std::vector<std::string>{"fold", "keep"}));
  EXPECT_EQ(&bundled(), &models);
  EXPECT_EQ(start("Hello ", "World", *models).source, Source::model);
}

}  // namespace
}  // namespace tamsel::ime_model::DictationEdges
