// Word revision over a small lexicon whose pairs make "new york" far likelier than "knew york": the
// previous word is revised once "york" is known, the margin is strict, and the beam search over a
// window keeps the candidates' capitals and never proposes a change of the current word alone.
#include "swipe/word_revision.h"

#include <gtest/gtest.h>

#include "swipe/tests/pack_fixture.h"

namespace tamsel::swipe {
namespace {

class WordRevisionTest : public ::testing::Test {
 protected:
  WordRevisionTest()
      : lexicon(lists.pack(
            {{"en", "knew\t10\nnew\t9\nyork\t5\nyolk\t5\nthe\t50\nin\t40\n", "new\tyork\t20\nin\tnew\t5\n"}})) {}

  // A decoded candidate: its geometric part and the lexicon's value after `previous`, weighted 1.5.
  Candidate candidate(const std::string& word, float geometric,
                      std::optional<std::string> previous = std::nullopt) const {
    const int id = lexicon.index(word).value();
    const float lm = lexicon.lmLogProb(id, previous ? lexicon.index(*previous) : std::nullopt);
    return {word, id, geometric + 1.5f * lm, 0, 0, lm};
  }

  testing::PackLists lists;
  Lexicon lexicon;
};

TEST_F(WordRevisionTest, ThePreviousWordIsRevisedOnceTheNextIsKnown) {
  const std::vector<Candidate> prev = {candidate("knew", -0.5f), candidate("New", -0.6f)};
  const std::vector<Candidate> cur = {candidate("yolk", -0.5f, "knew"), candidate("york", -0.55f, "knew")};
  const std::vector<std::string> before = {"the"};
  RevisionWeights weights;
  const auto result = PreviousWordRevision::revise(prev, cur, before, lexicon, weights);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->previous, "New");  // the candidate's own capitals
  EXPECT_EQ(result->current, "york");
  // The joint readings by hand: each previous candidate's score plus its best current one, the
  // current ones re-weighted with the bigram after it.
  const auto after = [&](const Candidate& c, const char* previous) {
    return c.score - 1.5f * c.lm + 1.5f * lexicon.lmLogProb(c.index, lexicon.index(previous));
  };
  const float base = prev[0].score + std::max(after(cur[0], "knew"), after(cur[1], "knew"));
  const float revised = prev[1].score + std::max(after(cur[0], "new"), after(cur[1], "new"));
  EXPECT_NEAR(result->gain, revised - base, 1e-4);

  weights.margin = result->gain;  // strictly greater is needed
  EXPECT_FALSE(PreviousWordRevision::revise(prev, cur, before, lexicon, weights));
  weights.margin = result->gain - 1e-3f;
  EXPECT_TRUE(PreviousWordRevision::revise(prev, cur, before, lexicon, weights));

  weights = RevisionWeights{};
  const std::vector<Candidate> one = {prev[0]};
  EXPECT_FALSE(PreviousWordRevision::revise(one, cur, before, lexicon, weights));
  EXPECT_FALSE(PreviousWordRevision::revise(prev, {}, before, lexicon, weights));
  for (const int depth : {1, 0, -2}) {
    weights.depth = depth;
    EXPECT_FALSE(PreviousWordRevision::revise(prev, cur, before, lexicon, weights)) << depth;
  }
}

TEST_F(WordRevisionTest, AContextModelEntersTheJointScore) {
  const std::vector<Candidate> prev = {candidate("knew", -0.5f), candidate("new", -0.6f)};
  const std::vector<Candidate> cur = {candidate("york", -0.5f, "knew")};
  RevisionWeights weights;
  const auto plain = PreviousWordRevision::revise(prev, cur, {}, lexicon, weights);
  weights.lm = ContextLM::fromData(ContextLM::randomFile(lexicon.count() + 2, 8, 1, 4, 5)).value();
  const auto mixed = PreviousWordRevision::revise(prev, cur, {}, lexicon, weights);
  ASSERT_TRUE(plain && mixed);
  EXPECT_EQ(mixed->previous, "new");
  EXPECT_NE(mixed->gain, plain->gain);
  // By hand: the current word's value after "new" mixed under the state of ["new"] at a sentence start.
  const std::vector<std::int32_t> newId = {lexicon.index("new").value()};
  const ContextMix mix(weights.lm, weights.lm->state(newId, true), weights.lambda);
  const ContextMix mixKnew(
      weights.lm, weights.lm->state(std::vector<std::int32_t>{lexicon.index("knew").value()}, true), weights.lambda);
  const auto value = [&](const ContextMix& m, const char* previous) {
    return cur[0].score - 1.5f * cur[0].lm +
           1.5f * m.mix(cur[0].index, lexicon.lmLogProb(cur[0].index, lexicon.index(previous)));
  };
  EXPECT_NEAR(mixed->gain, (prev[1].score + value(mix, "new")) - (prev[0].score + value(mixKnew, "knew")), 1e-4);
}

TEST_F(WordRevisionTest, ContextRevisionSearchesTheWindow) {
  const std::vector<std::vector<Candidate>> history = {{candidate("in", -0.3f)},
                                                       {candidate("knew", -0.5f, "in"), candidate("New", -0.6f, "in")}};
  const std::vector<Candidate> cur = {candidate("yolk", -0.5f, "knew"), candidate("york", -0.55f, "knew")};
  const std::vector<std::string> before = {"the"};
  const RevisionWeights weights;
  const std::vector<float> languages = {1, 0, 0};
  for (const bool withLanguages : {false, true}) {
    const auto result =
        ContextRevision::revise(history, cur, before, true, lexicon, weights, 4,
                                withLanguages ? std::optional<std::span<const float>>(languages) : std::nullopt);
    ASSERT_TRUE(result) << withLanguages;
    EXPECT_EQ(result->words, (std::vector<std::string>{"in", "New"}));
    EXPECT_EQ(result->current, "york");
    EXPECT_GT(result->gain, 0);
  }

  // Only the current word could change: none, whatever the margin.
  const std::vector<std::vector<Candidate>> fixed = {{candidate("new", -0.5f)}};
  RevisionWeights loose;
  loose.margin = -100;
  EXPECT_FALSE(ContextRevision::revise(fixed, cur, before, true, lexicon, loose, 4, std::nullopt));
  // Empty inputs and a beam or depth below 1.
  const std::vector<std::vector<Candidate>> withEmpty = {{}, {candidate("new", -0.5f)}};
  EXPECT_FALSE(ContextRevision::revise(withEmpty, cur, before, true, lexicon, weights, 4, std::nullopt));
  EXPECT_FALSE(ContextRevision::revise({}, cur, before, true, lexicon, weights, 4, std::nullopt));
  EXPECT_FALSE(ContextRevision::revise(history, {}, before, true, lexicon, weights, 4, std::nullopt));
  EXPECT_FALSE(ContextRevision::revise(history, cur, before, true, lexicon, weights, 0, std::nullopt));
  // With a context model the beam still finds the pair.
  RevisionWeights modelled;
  modelled.lm = ContextLM::fromData(ContextLM::randomFile(lexicon.count() + 2, 8, 2, 4, 9)).value();
  const auto result = ContextRevision::revise(history, cur, before, true, lexicon, modelled, 4, std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->words[1], "New");
}

}  // namespace
}  // namespace tamsel::swipe
