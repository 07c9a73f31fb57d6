// The tap decoder over a small lexicon with taps at the key centres shifted by a fixed offset: the
// literal reading, words, completions, corrections (with the protection of a common literal), the
// context's reports, learning the user's offsets and words added after creation.
#include "swipe/tap_decoder.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "swipe/tests/context_fixture.h"
#include "swipe/tests/pack_fixture.h"
#include "swipe/tests/swipe_test_support.h"

namespace tamsel::swipe {
namespace {

using testing::kGeometry;

Vec2 centre(char letter) { return kGeometry.keys[static_cast<std::size_t>(letter - 'a')]->center(); }

// One tap per letter at the key centre plus (dx, dy).
std::vector<Vec2> taps(std::string_view letters, float dx = -1.7f, float dy = 3.6f) {
  std::vector<Vec2> out;
  for (const char c : letters) out.push_back({centre(c).x + dx, centre(c).y + dy});
  return out;
}

class TapDecoderTest : public ::testing::Test {
 protected:
  TapDecoderTest()
      : lexicon(lists.pack({{"en",
                             "the\t100\nthen\t20\nthere\t30\nhello\t50\nhelp\t10\ncat\t100\ncar\t30\ndon't\t5\n"
                             "in\t30\nhell\t5\n",
                             std::nullopt}})),
        decoder(lexicon, TapDecoder::Params{}, clock) {}
  TapDecoder::Result decode(const std::vector<Vec2>& t, int topK = 5,
                            const std::optional<ContextMix>& context = std::nullopt) {
    return decoder.decode(t, kGeometry, std::nullopt, std::nullopt, topK, context);
  }

  platform::ManualClock clock;
  testing::PackLists lists;
  Lexicon lexicon;
  TapDecoder decoder;
};

TEST_F(TapDecoderTest, ExactTapsDecodeTheWordAndItsCompletions) {
  const auto hello = decode(taps("hello"));
  EXPECT_EQ(hello.literal, "hello");
  EXPECT_TRUE(hello.literalInLexicon);
  ASSERT_FALSE(hello.words.empty());
  EXPECT_EQ(hello.words[0].word, "hello");
  EXPECT_NEAR(hello.words[0].score, lexicon.lmLogProb(lexicon.index("hello").value(), std::nullopt), 1e-5);
  EXPECT_FALSE(hello.correction);  // the literal is itself the best word
  EXPECT_EQ(hello.correctionWithoutContext, hello.correction);
  EXPECT_FALSE(hello.topWithoutContext);
  // One tap too many or too few: "hell" from the one-edit pass, with its cost.
  const auto words = [](const TapDecoder::Result& r) {
    std::vector<std::string> out;
    for (const auto& w : r.words) out.push_back(w.word);
    return out;
  };
  const auto listed = words(hello);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "hell"), listed.end());

  const auto the = decode(taps("the"));
  EXPECT_EQ(the.completions, (std::vector<std::string>{"there", "then"}));  // by prior, at the exact prefix
  EXPECT_EQ(decode(taps("the"), 1).completions, std::vector<std::string>{"there"});
}

TEST_F(TapDecoderTest, CorrectionsAndTheProtectedLiteral) {
  // "hrllo": r for e, an unknown literal at −26 against "hello" one key off.
  const auto typo = decode(taps("hrllo"));
  EXPECT_EQ(typo.literal, "hrllo");
  EXPECT_FALSE(typo.literalInLexicon);
  EXPECT_EQ(typo.correction, "hello");

  // The last tap between r and t, nearer r: the literal "car" is a common word, and "cat" (likelier)
  // ranks first without beating it by the word margin of 5.
  auto near = taps("ca");
  const Vec2 r = centre('r'), t = centre('t');
  near.push_back({r.x + 0.45f * (t.x - r.x) - 1.7f, r.y + 3.6f});
  const auto protectedLiteral = decode(near);
  EXPECT_EQ(protectedLiteral.literal, "car");
  ASSERT_FALSE(protectedLiteral.words.empty());
  EXPECT_EQ(protectedLiteral.words[0].word, "cat");
  EXPECT_FALSE(protectedLiteral.correction);
  decoder.params.wordMargin = 0.1f;
  EXPECT_EQ(decode(near).correction, "cat");
}

TEST_F(TapDecoderTest, NoTapsOrNoRoomGiveTheLiteralOnly) {
  const auto none = decode({});
  EXPECT_EQ(none.literal, "");
  EXPECT_EQ(none.literalScore, 0);
  EXPECT_TRUE(none.words.empty());
  EXPECT_TRUE(none.completions.empty());
  EXPECT_FALSE(none.correction);
  for (const int topK : {0, -1}) {
    const auto empty = decode(taps("hrllo"), topK);
    EXPECT_EQ(empty.literal, "hrllo");
    EXPECT_TRUE(empty.words.empty());
    EXPECT_TRUE(empty.completions.empty());
    EXPECT_FALSE(empty.correction);
  }
}

TEST_F(TapDecoderTest, AContextFlipsTheTopWordAndReportsTheOneWithout) {
  // Taps between c·a·r and c·a·t exactly half way: the prior picks "cat"; a context for "car" wins.
  auto half = taps("ca");
  const Vec2 r = centre('r'), t = centre('t');
  half.push_back({(r.x + t.x) / 2 - 1.7f, r.y + 3.6f});
  const auto lm = testing::favouring(lexicon.count() + 2, lexicon.index("car").value(), 100);
  const auto result = decode(half, 5, ContextMix(lm, lm->state({}, true), 0.7f));
  ASSERT_FALSE(result.words.empty());
  EXPECT_EQ(result.words[0].word, "car");
  EXPECT_EQ(result.topWithoutContext, "cat");
}

TEST_F(TapDecoderTest, LearningMovesTheOffsetsTowardsTheTaps) {
  EXPECT_FALSE(decoder.offsets());
  decoder.learn(taps("don", 5, -4), "don't", kGeometry);  // three taps, four letters: nothing, no value
  EXPECT_FALSE(decoder.offsets());
  decoder.learn(taps("dont", 5, -4), "don't", kGeometry);
  ASSERT_TRUE(decoder.offsets());
  EXPECT_EQ(decoder.offsets()->total(), 4);
  const int d = 'd' - 'a';
  EXPECT_FLOAT_EQ(decoder.offsets()->sumX[d], 5);
  // Shrunk towards the global offset: one tap against twenty of (−1.7, 3.6).
  const auto [x, y] = decoder.offsets()->offset(d, -1.7f, 3.6f);
  EXPECT_FLOAT_EQ(x, (5 - 1.7f * 20) / 21);
  EXPECT_FLOAT_EQ(y, (-4 + 3.6f * 20) / 21);

  // Taps with the user's aim score better once it is learned.
  const auto before = decode(taps("hello", 5, -4));
  for (int i = 0; i < 40; ++i) decoder.learn(taps("hello", 5, -4), "hello", kGeometry);
  const auto after = decode(taps("hello", 5, -4));
  EXPECT_GT(after.words[0].score, before.words[0].score);
  EXPECT_GT(after.literalScore, before.literalScore);

  TapOffsets shortArrays;
  shortArrays.count.resize(25);
  EXPECT_FALSE(decoder.setOffsets(shortArrays));
  EXPECT_TRUE(decoder.offsets());
  EXPECT_TRUE(decoder.setOffsets(std::nullopt));
  EXPECT_FALSE(decoder.offsets());
}

TEST_F(TapDecoderTest, WordsAddedLaterAreFoundAndParamsHaveAJSONForm) {
  EXPECT_NE(decode(taps("zebra")).correction, "zebra");
  ASSERT_TRUE(lexicon.add("zebra", -2, Lexicon::Origin::personal));
  const auto found = decode(taps("zebra"));
  ASSERT_FALSE(found.words.empty());
  EXPECT_EQ(found.words[0].word, "zebra");

  TapDecoder::Params params;
  params.sigmaY = 12.25f;
  const auto json = params.encode();
  ASSERT_TRUE(json);
  EXPECT_EQ(TapDecoder::Params::decode(*json).value(), params);
  EXPECT_EQ(TapDecoder::Params::decode(R"({"sigmaX":10})").error().kind, protocol::DecodeError::Kind::keyNotFound);
}

}  // namespace
}  // namespace tamsel::swipe
