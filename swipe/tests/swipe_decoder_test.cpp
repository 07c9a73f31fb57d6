#include "platform/testing/build_paths.h"
#include "swipe/swipe_decoder.h"

#include <cmath>

#include <gtest/gtest.h>

#include "swipe/testing/word_list_pack.h"
#include "swipe/tests/pack_fixture.h"
#include "swipe/tests/swipe_test_support.h"

namespace tamsel::swipe {
namespace {

using testing::kGeometry;
using testing::perfectTrace;

class SwipeDecoderTest : public ::testing::Test {
 protected:
  SwipeDecoderTest()
      : lexicon(lists.pack({{"en",
                             "hello\t5\nhell\t1\nhelp\t3\nhole\t2\njello\t1\nto\t4\ntoo\t4\nh\t9\n"
                             "typewriter\t1\nquiz\t1\nlow\t1\n",
                             "to\thello\t3\n"}})),
        decoder(kGeometry, lexicon, DecoderParams{}, clock) {}

  DecodeResult decode(std::span<const Vec2> trace, int topK = 10, bool partial = false,
                      std::optional<std::string_view> previous = std::nullopt) {
    return decoder.decode(trace, previous, partial, topK, std::nullopt);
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

TEST_F(SwipeDecoderTest, PerfectTraceScoresItsLanguageModelValue) {
  for (const bool elastic : {true, false}) {
    DecoderParams params;
    params.elastic = elastic;
    decoder.setParams(params);
    const auto trace = perfectTrace("hello");
    const auto result = decode(trace);
    ASSERT_FALSE(result.candidates.empty());
    const Candidate& top = result.candidates.front();
    EXPECT_EQ(top.word, "hello");
    EXPECT_NEAR(top.shape, 0, 1e-5);
    EXPECT_NEAR(top.location, 0, 1e-5);
    EXPECT_NEAR(top.score, 1.5f * lexicon.lmLogProb(top.index, std::nullopt), 1e-4);
    EXPECT_GT(result.scored, 0);
    EXPECT_GE(result.looked, result.scored);
    // The previous word's pairs raise the language-model value.
    const auto after = decode(trace, 10, false, "to");
    EXPECT_GT(after.candidates.front().lm, top.lm);
    EXPECT_EQ(decode(trace, 10, false, "unknownword").candidates.front().lm, top.lm);
  }
}

TEST_F(SwipeDecoderTest, DegenerateInputsGiveNoCandidates) {
  const std::vector<Vec2> one{{100, 60}};
  for (const auto& trace : {std::vector<Vec2>{}, one}) {
    const auto result = decode(trace);
    EXPECT_TRUE(result.candidates.empty());
    EXPECT_EQ(result.looked, 0);
    EXPECT_EQ(result.scored, 0);
  }
  EXPECT_TRUE(decode(perfectTrace("hello"), 0).candidates.empty());
  EXPECT_TRUE(decode(perfectTrace("hello"), -3).candidates.empty());
  // One-letter words never come out, however well they match.
  const std::vector<Vec2> tap{kGeometry.keys['h' - 'a']->center(), kGeometry.keys['h' - 'a']->center()};
  for (const auto& word : words(decode(tap))) EXPECT_NE(word, "h");
}

TEST_F(SwipeDecoderTest, GatesWindowAndOrderOfEqualScores) {
  // "to" and "too" share their keys and their prior: equal scores, pack order kept.
  const auto toToo = decode(perfectTrace("to"));
  ASSERT_GE(toToo.candidates.size(), 2u);
  EXPECT_EQ(toToo.candidates[0].word, "to");
  EXPECT_EQ(toToo.candidates[1].word, "too");
  EXPECT_EQ(toToo.candidates[0].score, toToo.candidates[1].score);
  // "typewriter" shares the bucket t…r with nothing; over a short t→r trace its template lies
  // outside the length window: looked at, not scored.
  const std::vector<Vec2> shortTR{kGeometry.keys['t' - 'a']->center(), kGeometry.keys['r' - 'a']->center()};
  const auto window = decode(shortTR);
  EXPECT_GE(window.looked, 1);
  for (const auto& word : words(window)) EXPECT_NE(word, "typewriter");
  DecoderParams wide;
  wide.sigmaLength = 1;
  decoder.setParams(wide);
  EXPECT_EQ(decode(perfectTrace("typewriter")).candidates.front().word, "typewriter");
  // A start far from every key still gates through the three nearest keys.
  auto farStart = perfectTrace("quiz");
  farStart.insert(farStart.begin(), Vec2{-400, 0});
  EXPECT_FALSE(decode(farStart).candidates.empty());
}

TEST_F(SwipeDecoderTest, PartialGestureEndsWithoutLiftPenalty) {
  // The finger is still down on l: "hello" (last key o) is scored without its lift penalty, and only
  // words whose last key lies within 2.0 pitches of the finger are considered.
  const auto trace = perfectTrace("hell");
  const auto scoreOf = [](const DecodeResult& result, const char* word) {
    for (const auto& c : result.candidates) {
      if (c.word == word) return std::optional<float>(c.score);
    }
    return std::optional<float>();
  };
  const auto finished = decode(trace, 10, false);
  const auto partial = decode(trace, 10, true);
  ASSERT_TRUE(scoreOf(finished, "hello") && scoreOf(partial, "hello"));
  EXPECT_GT(*scoreOf(partial, "hello"), *scoreOf(finished, "hello"));
  EXPECT_EQ(*scoreOf(partial, "hell"), *scoreOf(finished, "hell"));  // ends on the finger: no penalty either way
  const Vec2 finger = trace.back() * (1 / kGeometry.pitch);
  for (const auto& c : partial.candidates) {
    EXPECT_LE(decoder.geometry().centersInPitch()[lexicon.keys(c.index).back()].distance(finger), 2.0f) << c.word;
  }
}

TEST_F(SwipeDecoderTest, WordsOverAMissingKeyAreSkipped) {
  KeyboardGeometry broken = kGeometry;
  broken.keys['j' - 'a'].reset();
  SwipeDecoder withoutJ(broken, lexicon, DecoderParams{}, clock);
  const auto result = withoutJ.decode(perfectTrace("hello"), std::nullopt, false, 20, std::nullopt);
  ASSERT_FALSE(result.candidates.empty());
  for (const auto& c : result.candidates) {
    EXPECT_NE(c.word, "jello");
    EXPECT_TRUE(std::isfinite(c.score)) << c.word;
  }
}

TEST_F(SwipeDecoderTest, NewLexiconWordsAreDecodedAndExplained) {
  ASSERT_TRUE(lexicon.add("Tamsel", -1, Lexicon::Origin::personal));
  const auto explanation = decoder.explain(perfectTrace("tamsel"), "tamsel", std::nullopt, false);
  ASSERT_TRUE(explanation.inLexicon);
  EXPECT_GT(explanation.templateLength, 0);
  const auto result = decode(perfectTrace("tamsel"));
  ASSERT_FALSE(result.candidates.empty());
  EXPECT_EQ(result.candidates.front().word, "Tamsel");
}

TEST_F(SwipeDecoderTest, ExplanationFlagsAndEmptyCases) {
  const auto unknown = decoder.explain(perfectTrace("hello"), "zzzz", std::nullopt, false);
  EXPECT_FALSE(unknown.inLexicon || unknown.startOK || unknown.endOK || unknown.lengthOK || unknown.candidate);
  EXPECT_EQ(unknown.templateLength, 0);
  EXPECT_NEAR(unknown.pathLength, SwipeDecoder::arcLength(perfectTrace("hello")) / kGeometry.pitch, 1e-4);
  const std::vector<Vec2> one{{10, 10}};
  const auto point = decoder.explain(one, "hello", std::nullopt, false);
  EXPECT_FALSE(point.inLexicon);
  EXPECT_EQ(point.pathLength, 0);

  auto trace = perfectTrace("hello");
  const auto good = decoder.explain(trace, "hello", std::nullopt, false);
  EXPECT_TRUE(good.inLexicon && good.startOK && good.endOK && good.lengthOK);
  trace.back() = trace.back() + Vec2{4 * kGeometry.pitch, 0};
  const auto farEnd = decoder.explain(trace, "hello", std::nullopt, false);
  EXPECT_FALSE(farEnd.endOK);
  ASSERT_TRUE(farEnd.candidate);
  // A partial word ignores the end distance in its score.
  const auto partial = decoder.explain(trace, "hello", std::nullopt, true);
  EXPECT_GT(partial.candidate->score, farEnd.candidate->score);
  DecoderParams noEnds;
  noEnds.sigmaEnds = 0;
  decoder.setParams(noEnds);
  EXPECT_EQ(decoder.explain(trace, "hello", std::nullopt, false).candidate->score, partial.candidate->score);
}

TEST(SwipeDecoderGeometry, ResampleNormalizeAndElasticDistance) {
  const std::vector<Vec2> line{{0, 0}, {0, 0}, {3, 0}, {3, 4}};
  const auto points = SwipeDecoder::resample(line, 8);
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points.front(), line.front());
  EXPECT_EQ(points.back(), line.back());
  for (std::size_t i = 1; i < points.size(); ++i) EXPECT_NEAR(points[i - 1].distance(points[i]), 1.0f, 1e-5);
  EXPECT_TRUE(SwipeDecoder::resample(line, 0).empty());
  const std::vector<Vec2> same{{2, 2}, {2, 2}};
  for (const Vec2 p : SwipeDecoder::resample(same, 5)) EXPECT_EQ(p, (Vec2{2, 2}));

  auto shape = points;
  SwipeDecoder::normalize(shape, 3.0f);
  Vec2 sum{0, 0};
  for (const Vec2 p : shape) sum = sum + p;
  EXPECT_NEAR(sum.x, 0, 1e-5);
  EXPECT_NEAR(sum.y, 0, 1e-5);
  // A zero-size shape divides by nothing: the scale floor is 0 here and every point becomes (0, 0).
  std::vector<Vec2> dot{{5, 5}, {5, 5}};
  SwipeDecoder::normalize(dot, 0);
  EXPECT_EQ(dot[0], (Vec2{0, 0}));

  // Along the diagonal the elastic distance is the mean distance; a shifted copy warps cheaper.
  std::vector<float> rows;
  std::vector<Vec2> moved = points;
  for (Vec2& p : moved) p = p + Vec2{0.5f, 0};
  EXPECT_NEAR(SwipeDecoder::elasticDistance(points, moved, 0, rows), 0.5f, 1e-6);
  EXPECT_EQ(SwipeDecoder::elasticDistance(points, points, 8, rows), 0.0f);
  std::vector<Vec2> late(points.begin() + 1, points.end());
  late.push_back(points.back());
  EXPECT_LT(SwipeDecoder::elasticDistance(points, late, 2, rows), SwipeDecoder::elasticDistance(points, late, 0, rows));
}

// The quality floor over Debian's word list: fixed-seed synthetic traces of 300 common words, flat counts.
class WordListDecoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("swipe-words");
    auto bytes = testing::packFromWordList(testing::kAmericanEnglish, folder->path());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().description();
    lexicon = new Lexicon(SwipePack::fromData(std::move(*bytes)).value());
  }
  static void TearDownTestSuite() {
    delete lexicon;
    delete folder;
  }
  static inline platform::testing::TempFolder* folder = nullptr;
  static inline Lexicon* lexicon = nullptr;
  platform::ManualClock clock;
};

TEST_F(WordListDecoding, SyntheticTracesOfCommonWordsDecodeBack) {
  ASSERT_GT(lexicon->count(), 70000);
  SwipeDecoder decoder(kGeometry, *lexicon, DecoderParams{}, clock);
  const auto words = testing::wordsOf(platform::testing::sourcePath(TAMSEL_SWIPE_COMMON_WORDS));
  ASSERT_EQ(words.size(), 300u);
  int first = 0;
  int within = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto trace = testing::syntheticTrace(words[i], kGeometry, 1000 + i);
    ASSERT_TRUE(trace) << words[i];
    const auto result = decoder.decode(*trace, std::nullopt, false, 10, std::nullopt);
    const auto found = std::find_if(result.candidates.begin(), result.candidates.end(),
                                    [&](const Candidate& c) { return c.word == words[i]; });
    if (found == result.candidates.begin()) ++first;
    if (found != result.candidates.end()) ++within;
  }
  // Floors from the first run, 201 first and 280 within the ten candidates, less a margin of about
  // 5 %. With flat priors over 100 000 words and the synthesiser's sloppier styles (end scatter up to
  // 0.9 key widths, overshoots), the misses are words that the end gate or the first pass's pool of
  // 200 cuts (explain shows them scoring above the last candidate once rescored).
  EXPECT_GE(first, 190) << first << " of 300 ranked first";
  EXPECT_GE(within, 266) << within << " of 300 within the candidates";
  std::printf("ranked first: %d of 300; within the top 10: %d\n", first, within);
}

// The decoder's vertical band: 0.6 key pitches beyond the centres of the outer rows.
float decoderBandLow() {
  float low = 1e9f;
  for (const Vec2 c : kGeometry.centersInPitch()) low = std::min(low, c.y);
  return low - 0.6f;
}
float decoderBandHigh() {
  float high = -1e9f;
  for (const Vec2 c : kGeometry.centersInPitch()) high = std::max(high, c.y);
  return high + 0.6f;
}

// The whole path: a pack from a word list, a synthetic trace of a word, the word decoded back on
// top, and its explanation agreeing with the decode.
TEST_F(WordListDecoding, BuildSynthesiseDecodeExplain) {
  SwipeDecoder decoder(kGeometry, *lexicon, DecoderParams{}, clock);
  for (const std::string word : {"keyboard", "because", "something", "mountain"}) {
    std::optional<std::vector<Vec2>> trace;
    DecodeResult result;
    // A seed whose trace stays within the decoder's vertical band, so that explain sees the same points.
    for (std::uint64_t seed = 1; seed < 50; ++seed) {
      trace = testing::syntheticTrace(word, kGeometry, seed);
      const bool inBand = std::all_of(trace->begin(), trace->end(), [](Vec2 p) {
        return p.y / kGeometry.pitch >= decoderBandLow() && p.y / kGeometry.pitch <= decoderBandHigh();
      });
      if (!inBand) continue;
      result = decoder.decode(*trace, std::nullopt, false, 5, std::nullopt);
      if (!result.candidates.empty() && result.candidates.front().word == word) break;
    }
    ASSERT_FALSE(result.candidates.empty()) << word;
    const Candidate& top = result.candidates.front();
    ASSERT_EQ(top.word, word);
    const auto explanation = decoder.explain(*trace, word, std::nullopt, false);
    ASSERT_TRUE(explanation.candidate) << word;
    EXPECT_TRUE(explanation.inLexicon);
    EXPECT_EQ(explanation.candidate->index, top.index);
    EXPECT_NEAR(explanation.candidate->shape, top.shape, 1e-5) << word;
    EXPECT_NEAR(explanation.candidate->location, top.location, 1e-5) << word;
    EXPECT_EQ(explanation.candidate->lm, top.lm);
    // Same terms, sigmas applied as 1/(2σ²) against 1/(σ(σ+σ)): equal up to float rounding of the score.
    EXPECT_NEAR(explanation.candidate->score, top.score, 1e-4 * std::max(1.0f, std::fabs(top.score))) << word;
  }
}

}  // namespace
}  // namespace tamsel::swipe
