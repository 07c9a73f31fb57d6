// The decode with context and double-letter hints over a small lexicon: a context model that favours
// one word flips the top two, hints favour the doubled letter, the adjacent-key swap's conditions,
// and without either input the plain decode unchanged.
#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "swipe/swipe_decoder.h"
#include "swipe/tests/context_fixture.h"
#include "swipe/tests/pack_fixture.h"
#include "swipe/tests/swipe_test_support.h"

namespace tamsel::swipe {
namespace {

using testing::kGeometry;
using testing::perfectTrace;

class ContextDecodeTest : public ::testing::Test {
 protected:
  ContextDecodeTest()
      : lexicon(lists.pack({{"en", "letter\t4\nleter\t4\ncat\t3\ncay\t3\ncar\t3\ncap\t3\ncats\t3\ncry\t3\nhello\t2\n",
                             std::nullopt}})),
        decoder(kGeometry, lexicon, DecoderParams{}, clock) {}
  int id(const char* word) const { return lexicon.index(word).value(); }
  ContextMix mixFavouring(const char* word, std::int8_t lift = 100) const {
    const auto lm = testing::favouring(lexicon.count() + 2, id(word), lift);
    return ContextMix(lm, lm->state({}, true), ContextMix::defaultLambda);
  }
  static std::vector<std::string> words(const DecodeResult& result) {
    std::vector<std::string> out;
    for (const auto& c : result.candidates) out.push_back(c.word);
    return out;
  }

  platform::ManualClock clock;
  testing::PackLists lists;
  Lexicon lexicon;
  SwipeDecoder decoder;
};

TEST_F(ContextDecodeTest, WithoutContextOrHintsItIsThePlainDecode) {
  const auto trace = perfectTrace("letter");
  const auto plain = decoder.decode(trace, "cat", false, 5, std::nullopt);
  ASSERT_GE(plain.candidates.size(), 2u);
  for (const auto& doubles :
       {std::optional<DoubleHints::Hints>{}, std::optional<DoubleHints::Hints>(DoubleHints::Hints{})}) {
    const auto result = decoder.decode(trace, "cat", false, 5, std::nullopt, std::nullopt, doubles);
    EXPECT_EQ(result.candidates, plain.candidates);
    EXPECT_FALSE(result.topWithoutContext);
    EXPECT_FALSE(result.topWithoutDoubles);
  }
}

TEST_F(ContextDecodeTest, AContextThatFavoursTheRunnerUpFlipsTheTopTwo) {
  const auto trace = perfectTrace("letter");  // "letter" and "leter" share their keys and their prior
  const auto plain = decoder.decode(trace, std::nullopt, false, 5, std::nullopt);
  ASSERT_GE(plain.candidates.size(), 2u);
  const std::string first = plain.candidates[0].word, second = plain.candidates[1].word;
  ASSERT_EQ((std::set<std::string>{first, second}), (std::set<std::string>{"letter", "leter"}));

  for (const bool gate : {true, false}) {
    SwipeDecoder::unigramGate = gate;
    const auto result =
        decoder.decode(trace, "cat", false, 1, std::nullopt, mixFavouring(second.c_str()), std::nullopt);
    ASSERT_EQ(words(result), std::vector<std::string>{second}) << gate;
    EXPECT_EQ(result.topWithoutContext, first);
    EXPECT_FALSE(result.topWithoutDoubles);
    // The mixed value replaced the lexicon's: ln(λ·p + (1 − λ)·prior), p near 1.
    const Candidate& top = result.candidates[0];
    EXPECT_NEAR(top.lm, std::log(0.7 + 0.3 * std::exp(lexicon.logPrior(top.index))), 1e-3);
    EXPECT_NEAR(top.score, 1.5f * top.lm, 1e-3);  // a perfect trace: no shape or location cost
  }
  SwipeDecoder::unigramGate = true;
  // A context that favours the winner changes nothing on top.
  const auto same =
      decoder.decode(trace, std::nullopt, false, 5, std::nullopt, mixFavouring(first.c_str()), std::nullopt);
  EXPECT_EQ(same.candidates.front().word, first);
  EXPECT_FALSE(same.topWithoutContext);
  EXPECT_LE(same.candidates.size(), 5u);
}

TEST_F(ContextDecodeTest, AHintOnTheKeyFavoursTheDoubledLetter) {
  const auto trace = perfectTrace("letter");
  const auto plain = decoder.decode(trace, std::nullopt, false, 5, std::nullopt);
  const std::string first = plain.candidates[0].word;
  const int t = 't' - 'a';
  const auto hinted =
      decoder.decode(trace, std::nullopt, false, 5, std::nullopt, std::nullopt, DoubleHints::Hints{{t, 0.8f}});
  EXPECT_EQ(hinted.candidates.front().word, "letter");
  if (first == "leter")
    EXPECT_EQ(hinted.topWithoutDoubles, "leter");
  else
    EXPECT_FALSE(hinted.topWithoutDoubles);  // scores changed, the top word did not
  EXPECT_FALSE(hinted.topWithoutContext);
  // With a context for "leter", a weak hint leaves it on top and reports nothing.
  const auto weak = decoder.decode(trace, std::nullopt, false, 5, std::nullopt, mixFavouring("leter"),
                                   DoubleHints::Hints{{t, 0.05f}});
  EXPECT_EQ(weak.candidates.front().word, "leter");
  EXPECT_FALSE(weak.topWithoutDoubles);
}

TEST_F(ContextDecodeTest, AdjacentSwapPromotesAOneNeighbouringKeyRunnerUp) {
  // Top "cat": geometric part 0, lm −2 (score −3). Runner-up R: geometric part gR, lm −2.9.
  const auto list = [&](const char* runner, float gR) {
    return std::vector<Candidate>{{"cat", id("cat"), -3.0f, 0, 0, -2.0f},
                                  {"hello", id("hello"), -3.05f, 0, 0, -2.0f},
                                  {runner, id(runner), gR - 1.5f * 2.9f, 0, 0, -2.9f}};
  };
  struct Case {
    const char* runner;
    float gR;
    bool swapped;
  };
  const Case cases[] = {
      {"cay", 1.2f, true},    // t and y are neighbours; wins with lm weighted 1.3 (−2.57 > −2.6)
      {"car", 1.2f, true},    // r is the other neighbour
      {"cay", 0.9f, false},   // shape gap not above 1.0
      {"cap", 1.2f, false},   // t and p are far apart
      {"cats", 1.2f, false},  // another key count
      {"cry", 1.2f, false},   // two positions differ
  };
  for (const Case& c : cases) {
    auto candidates = list(c.runner, c.gR);
    decoder.adjacentSwap(candidates);
    EXPECT_EQ(candidates[0].word, c.swapped ? c.runner : "cat") << c.runner << " " << c.gR;
    if (c.swapped) {
      EXPECT_EQ(candidates[1].word, "cat");  // the others keep their order, and their scores
      EXPECT_EQ(candidates[2].word, "hello");
      EXPECT_EQ(candidates[1].score, -3.0f);
    }
  }
  // When the language model weighs too much for the runner-up, no swap.
  auto heavy = list("cay", 1.2f);
  heavy[2].lm = -3.5f;
  heavy[2].score = 1.2f - 1.5f * 3.5f;
  decoder.adjacentSwap(heavy);
  EXPECT_EQ(heavy[0].word, "cat");
}

}  // namespace
}  // namespace tamsel::swipe
