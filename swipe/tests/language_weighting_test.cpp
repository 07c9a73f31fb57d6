// Language weights from the context over an English and French pack, the adaptive floor, and the
// in-language filter of a candidate list.
#include <cmath>

#include <gtest/gtest.h>

#include "swipe/swipe_decoder.h"
#include "swipe/tests/pack_fixture.h"

namespace tamsel::swipe {
namespace {

class LanguageWeightingTest : public ::testing::Test {
 protected:
  LanguageWeightingTest()
      : lexicon(lists.pack({{"en", "the\t100\nchat\t1\nhello\t50\n", std::nullopt},
                            {"fr", "le\t100\nchat\t60\nbonjour\t50\n", std::nullopt},
                            {"de", "haus\t10\n", std::nullopt}})) {
    lexicon.add("tamsel", -3, Lexicon::Origin::personal);
  }
  ~LanguageWeightingTest() override {
    SwipeDecoder::adaptiveFloor = true;
    SwipeDecoder::strayGap = 7;
  }

  // f + (1 − 3f)·softmax(w), the weights' last two steps, from the evidence w and the floor f.
  static std::vector<float> mixed(std::vector<float> w, float f) {
    float sum = 0;
    for (const float v : w) sum += std::exp(v);
    for (float& v : w) v = f + (1 - 3 * f) * std::exp(v) / sum;
    return w;
  }
  static void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t s = 0; s < actual.size(); ++s) EXPECT_NEAR(actual[s], expected[s], 1e-5) << s;
  }
  std::vector<float> weights(const std::vector<std::string>& context, std::vector<float> prior = {0, 0, 0}) const {
    return SwipeDecoder::languageWeights(lexicon, context, prior, 0.05f);
  }
  Candidate candidate(const char* word, float score) const { return {word, lexicon.index(word).value(), score}; }

  testing::PackLists lists;
  Lexicon lexicon;
};

TEST_F(LanguageWeightingTest, PriorsWithoutEvidence) {
  expectNear(weights({}), {1.0f / 3, 1.0f / 3, 1.0f / 3});
  expectNear(weights({}, {1, 0, -1}), mixed({1, 0, -1}, 0.05f));
  EXPECT_TRUE(weights({"hello"}, {}).empty());
  expectNear(weights({"hello"}, {0.5f, 0.2f}), {0.5f, 0.2f});  // fewer than three slots: as given
  // Unknown words, an overlay word (priors 0, 0, 0) and a word of no pack slot add nothing.
  expectNear(weights({"zzz", "tamsel", "haus"}), {1.0f / 3, 1.0f / 3, 1.0f / 3});
}

TEST_F(LanguageWeightingTest, EvidenceDecaysWithAgeAndTheFloorShrinksWithAgreeingWords) {
  // "hello" is English only: the other slots read −20 and lose the capped gap of 4.
  expectNear(weights({"hello"}), mixed({0, -4, -4}, 0.05f / 2));
  // An unknown newest word ages it: decay 0.4. The run still counts it (unknown words are not clear).
  expectNear(weights({"hello", "zzz"}), mixed({0, -1.6f, -1.6f}, 0.05f / 2));
  // Three agreeing clear words divide the floor by 8; six or more by 32.
  const float three = 4 * (1 + 0.4f + 0.16f);
  expectNear(weights({"hello", "hello", "hello"}), mixed({0, -three, -three}, 0.05f / 8));
  const auto many = weights(std::vector<std::string>(7, "hello"));
  float seven = 0;
  for (int age = 0; age < 7; ++age) seven += 4 * std::pow(0.4f, static_cast<float>(age));
  expectNear(many, mixed({0, -seven, -seven}, 0.05f / 32));
  // A clear French word between ends the run: one English word newest, so the floor is halved.
  const auto broken = weights({"hello", "hello", "bonjour", "hello"});
  EXPECT_NEAR(broken[1] + broken[2] + broken[0], 1, 1e-5);
  float en = 0, fr = 0, pl = 0;
  for (const auto& [word, age] :
       {std::pair{"hello", 0}, std::pair{"bonjour", 1}, std::pair{"hello", 2}, std::pair{"hello", 3}}) {
    const float d = std::pow(0.4f, static_cast<float>(age));
    (std::string(word) == "hello" ? fr : en) -= 4 * d;
    pl -= 4 * d;
  }
  expectNear(broken, mixed({en, fr, pl}, 0.05f / 2));
  SwipeDecoder::adaptiveFloor = false;
  expectNear(weights({"hello"}), mixed({0, -4, -4}, 0.05f));
}

TEST_F(LanguageWeightingTest, OnlyTheNewestTwelveWordsCount) {
  std::vector<std::string> context(12, "zzz");
  context.insert(context.begin(), "hello");
  expectNear(weights(context), weights({}));
  context.erase(context.begin() + 1);
  EXPECT_GT(weights(context)[0], weights({})[0]);
}

TEST_F(LanguageWeightingTest, InLanguageKeepsTheDominantLanguageAndStrongStrays) {
  const std::vector<Candidate> list = {candidate("bonjour", -1), candidate("hello", -2), candidate("tamsel", -3),
                                       candidate("the", -4), candidate("le", -5)};
  const auto words = [](const std::vector<Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.word);
    return out;
  };
  const std::vector<float> english = {0.8f, 0.1f, 0.1f};
  EXPECT_EQ(SwipeDecoder::inLanguage(list, std::nullopt, lexicon, 0.5f, 0.5f), list);
  EXPECT_EQ(SwipeDecoder::inLanguage(list, std::span<const float>{}, lexicon, 0.5f, 0.5f), list);
  EXPECT_EQ(SwipeDecoder::inLanguage(list, english, lexicon, 0.9f, 0.5f), list);  // no language leads enough
  // The anchor is "hello" (−2): "bonjour" beats it by more than 0.5, "le" does not.
  EXPECT_EQ(words(SwipeDecoder::inLanguage(list, english, lexicon, 0.5f, 0.5f)),
            (std::vector<std::string>{"bonjour", "hello", "tamsel", "the"}));
  EXPECT_EQ(words(SwipeDecoder::inLanguage(list, english, lexicon, 0.5f, 1.0f)),
            (std::vector<std::string>{"hello", "tamsel", "the"}));
  // No candidate in language: the anchor is −∞ and all stay.
  const std::vector<Candidate> french = {candidate("bonjour", -1), candidate("le", -5)};
  EXPECT_EQ(SwipeDecoder::inLanguage(french, english, lexicon, 0.5f, 1.0f), french);

  // "chat" is in both lists, far likelier in French: in English while the gap is within strayGap.
  const int chat = lexicon.index("chat").value();
  const float gap = lexicon.languagePrior(chat, 1) - lexicon.languagePrior(chat, 0);
  ASSERT_GT(gap, 1);
  const std::vector<Candidate> stray = {candidate("chat", -1), candidate("hello", -2)};
  EXPECT_EQ(words(SwipeDecoder::inLanguage(stray, english, lexicon, 0.5f, 5)),
            (std::vector<std::string>{"chat", "hello"}));
  SwipeDecoder::strayGap = gap * 0.9f;
  EXPECT_EQ(words(SwipeDecoder::inLanguage(stray, english, lexicon, 0.5f, 5)), (std::vector<std::string>{"hello"}));

  // A fourth weight leading, past the pack's three slots: its prior reads as absent, never out of the
  // pack; the "de" word (bit 8) has no slot prior either, so it counts as in language, "hello" not.
  const std::vector<float> fourth = {0.1f, 0.1f, 0.1f, 0.7f};
  EXPECT_EQ(words(SwipeDecoder::inLanguage({candidate("hello", -1), candidate("haus", -2), candidate("tamsel", -3)},
                                           fourth, lexicon, 0.5f, 5)),
            (std::vector<std::string>{"haus", "tamsel"}));
}

}  // namespace
}  // namespace tamsel::swipe
