#include "swipe/lexicon.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "swipe/tests/pack_fixture.h"

namespace tamsel::swipe {
namespace {

using engine::vocabulary::PersonalVocabulary;

PersonalVocabulary::Entry entry(std::string spelling, std::optional<double> weight, std::optional<bool> swipe) {
  PersonalVocabulary::Entry e;
  e.spelling = std::move(spelling);
  e.weight = weight;
  e.swipe = swipe;
  return e;
}

class LexiconTest : public ::testing::Test {
 protected:
  LexiconTest()
      : lexicon(lists.pack({{"en", "paris\t2\nthe\t5\nto\t3\nhi\t1\n", "the\tparis\t4\nto\tthe\t1\n"},
                            {"de", "haus\t1\n", std::nullopt}})) {}
  int id(const char* word) const { return lexicon.index(word).value_or(-1); }

  testing::PackLists lists;
  Lexicon lexicon;
};

TEST_F(LexiconTest, PackWordsAndCaseInsensitiveLookup) {
  EXPECT_EQ(lexicon.count(), 5);
  EXPECT_EQ(id("Paris"), id("paris"));
  EXPECT_EQ(lexicon.word(id("PARIS")), "paris");
  EXPECT_EQ(lexicon.origin(id("paris")), Lexicon::Origin::general);
  EXPECT_EQ(lexicon.logPriorAtRank(0), lexicon.logPrior(id("haus")));  // ln 1: alone in its list
  EXPECT_EQ(lexicon.logPriorAtRank(1), lexicon.logPrior(id("the")));
  EXPECT_EQ(lexicon.logPriorAtRank(1'000'000'000), lexicon.logPrior(id("hi")));
  int visited = 0;
  EXPECT_EQ(lexicon.forEach(19, 4,
                            [&](int word) {
                              EXPECT_EQ(word, id("the"));
                              ++visited;
                            }),
            1);
  EXPECT_EQ(visited, 1);
  EXPECT_FALSE(Lexicon::originOf(2));
}

TEST_F(LexiconTest, PersonalWordsAddedRemovedAndRevived) {
  // A pack word added lower than its prior: not boosted, but personal; removing clears only the mark.
  const float prior = lexicon.logPrior(id("paris"));
  EXPECT_TRUE(lexicon.add("Paris", prior - 1, Lexicon::Origin::personal));
  EXPECT_FALSE(lexicon.isBoosted(id("paris")));
  EXPECT_EQ(lexicon.origin(id("paris")), Lexicon::Origin::personal);
  EXPECT_EQ(lexicon.word(id("paris")), "paris");
  EXPECT_TRUE(lexicon.add("paris", prior + 1, Lexicon::Origin::general));
  EXPECT_TRUE(lexicon.isBoosted(id("paris")));
  EXPECT_EQ(lexicon.logPrior(id("paris")), prior + 1);
  EXPECT_TRUE(lexicon.remove("paris"));
  EXPECT_EQ(lexicon.logPrior(id("paris")), prior);
  EXPECT_FALSE(lexicon.remove("paris"));
  EXPECT_FALSE(lexicon.remove("the"));

  // An overlay word keeps its capitals, lives in its bucket, and comes back in the same slot.
  EXPECT_TRUE(lexicon.add("Tamsel", -3, Lexicon::Origin::personal));
  const int tamsel = id("tamsel");
  EXPECT_EQ(tamsel, 5);
  EXPECT_EQ(lexicon.word(tamsel), "Tamsel");
  const auto bucketIds = [&] {
    std::vector<int> ids;
    lexicon.forEach(19, 11, [&](int word) { ids.push_back(word); });
    return ids;
  };
  EXPECT_EQ(bucketIds(), std::vector<int>{tamsel});
  EXPECT_TRUE(lexicon.remove("TAMSEL"));
  EXPECT_FALSE(lexicon.index("tamsel"));
  EXPECT_TRUE(bucketIds().empty());
  EXPECT_EQ(lexicon.logPrior(tamsel), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(lexicon.add("tamsel", -4, Lexicon::Origin::general));
  EXPECT_EQ(id("tamsel"), tamsel);
  EXPECT_EQ(lexicon.count(), 6);
  EXPECT_EQ(lexicon.logPrior(tamsel), -4.0f);
  EXPECT_EQ(lexicon.origin(tamsel), Lexicon::Origin::personal);  // every overlay word

  // Words that cannot be typed change nothing.
  EXPECT_FALSE(lexicon.add("'-'", 0, Lexicon::Origin::personal));
  EXPECT_FALSE(lexicon.add("r2d2", 0, Lexicon::Origin::personal));
  EXPECT_EQ(lexicon.count(), 6);
}

TEST_F(LexiconTest, MergeTakesSwipeWordsWithFlooredWeights) {
  const PersonalVocabulary vocabulary(
      {entry("Kubernetes", std::nullopt, std::nullopt), entry("hidden", 5.0, false), entry("zero", 0.0, true),
       entry("negative", -2.0, std::nullopt), entry("tiny", 0.01, std::nullopt), entry("heavy", 4.0, true)},
      std::nullopt);
  const PersonalVocabulary before = vocabulary;
  lexicon.merge(vocabulary, -8);
  EXPECT_EQ(vocabulary.entries, before.entries);
  EXPECT_FALSE(lexicon.index("hidden"));
  EXPECT_EQ(lexicon.logPrior(id("kubernetes")), -8.0f);
  const float floored = -8.0f + static_cast<float>(std::log(0.01));
  EXPECT_EQ(lexicon.logPrior(id("zero")), floored);
  EXPECT_EQ(lexicon.logPrior(id("negative")), floored);
  EXPECT_EQ(lexicon.logPrior(id("tiny")), floored);
  EXPECT_EQ(lexicon.logPrior(id("heavy")), -8.0f + static_cast<float>(std::log(4.0)));
  EXPECT_EQ(lexicon.word(id("kubernetes")), "Kubernetes");
}

TEST_F(LexiconTest, BigramInterpolationAndLanguageTerm) {
  const int the = id("the"), paris = id("paris"), to = id("to"), haus = id("haus");
  EXPECT_EQ(lexicon.lmLogProb(paris, std::nullopt), lexicon.logPrior(paris));
  EXPECT_EQ(lexicon.lmLogProb(paris, id("hi")), lexicon.logPrior(paris));  // hi starts no pair
  // c = F = 4 after "the": ln(0.9 + 0.1 e^prior).
  EXPECT_EQ(lexicon.lmLogProb(paris, the),
            static_cast<float>(std::log(0.9 + 0.1 * std::exp(static_cast<double>(lexicon.logPrior(paris))))));
  ASSERT_TRUE(lexicon.add("zzyzx", -5, Lexicon::Origin::personal));
  EXPECT_EQ(lexicon.lmLogProb(id("zzyzx"), to), static_cast<float>(std::log(0.1 * std::exp(-5.0))));
  EXPECT_EQ(lexicon.lmLogProb(the, id("zzyzx")), lexicon.logPrior(the));  // after an overlay word

  const float weights[] = {-0.1f, -2.0f, -3.0f};
  EXPECT_EQ(lexicon.languageTerm(paris, {}), 0.0f);
  EXPECT_EQ(lexicon.languageTerm(haus, weights), -0.1f);  // bit 8 only: the largest weight
  EXPECT_EQ(lexicon.languageTerm(id("zzyzx"), weights), -0.1f);
  EXPECT_EQ(lexicon.languageTerm(paris, weights),
            -0.1f + lexicon.languagePrior(paris, 0) - lexicon.pack().prior(paris));
  ASSERT_TRUE(lexicon.add("paris", 0, Lexicon::Origin::general));
  EXPECT_EQ(lexicon.languageTerm(paris, weights), -0.1f);  // boosted
  // A fourth weight for the slot without per-language priors stays inside the word's entries.
  const float four[] = {-50.0f, -50.0f, -50.0f, -1.0f};
  EXPECT_EQ(lexicon.languageTerm(haus, four), -1.0f + -30.0f - lexicon.pack().prior(haus));
}

}  // namespace
}  // namespace tamsel::swipe
