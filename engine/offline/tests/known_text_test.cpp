// The known-text scorer and its records over tiny towers: one-pass forcing against token-by-token
// forcing, free decoding over trimmed caches against a fresh prefill, recase, word scores, priors,
// timings, sample rates and the refusals; the records' JSON forms.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/audio/sinc_resampler.h"
#include "engine/offline/known_text_scorer.h"
#include "engine/offline/tests/tiny_aligner.h"
#include "engine/offline/tests/tiny_offline.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/temp_folder.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine {
namespace {

const ScoringLanguage kEnglish{"english", {testing::kEnglishToken}};

std::vector<float> toneClip(double seconds, double rate = 16000) {
  std::vector<float> out(size_t(seconds * rate));
  for (size_t i = 0; i < out.size(); ++i) out[i] = 0.3f * float(std::sin(double(i) * 2200.0 / rate));
  return out;
}

std::unordered_map<int32_t, std::vector<uint8_t>> byteTokens() {
  std::unordered_map<int32_t, std::vector<uint8_t>> out;
  for (int b = 0; b < 256; ++b) out[b] = {uint8_t(b)};
  return out;
}

class KnownTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("known-text");
    asr_ = new std::shared_ptr<OfflineASR>(testing::tinyOfflineASR(folder_->path() / "asr"));
    testing::writeByteTokenizer(folder_->path() / "tok");
  }
  static void TearDownTestSuite() {
    delete asr_;
    delete folder_;
  }
  std::shared_ptr<KnownTextScorer> scorer(std::shared_ptr<ForcedAligner> aligner = nullptr) {
    auto tokenizer = ByteLevelBPE::load(folder_->path() / "tok");
    EXPECT_TRUE(tokenizer);
    return std::make_shared<KnownTextScorer>((*asr_)->decoder, (*asr_)->encoder, std::move(*tokenizer), byteTokens(),
                                             std::move(aligner), mx::float32);
  }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline std::shared_ptr<OfflineASR>* asr_ = nullptr;
};

TEST_F(KnownTextTest, OnePassForcingEqualsTokenByTokenForcing) {
  auto s = scorer();
  const std::vector<int32_t> ids{'h', 'i', ' ', 'y', 'o', 'u'};
  auto caches = s->makeCaches();
  const mx::array rows = s->encode(toneClip(0.6));
  const mx::array after = s->prefill(rows, std::vector<int32_t>{11528, testing::kEnglishToken, 151704}, caches);
  const int64_t prompt = caches.front()->offset();
  const auto once = s->teacherForce(ids, after, caches, true);
  ASSERT_EQ(once.logProbs.size(), ids.size() + 1);
  EXPECT_EQ(caches.front()->offset(), prompt + int64_t(ids.size()));

  KnownTextScorer::trim(caches, prompt);
  mx::array current = after;
  for (size_t i = 0; i <= ids.size(); ++i) {
    const int32_t target = i < ids.size() ? ids[i] : 151645;
    const auto step = s->teacherForce(std::span<const int32_t>(), current, caches, true);  // the end marker's value
    const mx::array scores = current - mx::logsumexp(current, std::vector<int>{-1}, true);
    EXPECT_NEAR(scores.data<float>()[target], once.logProbs[i], 2e-4f) << i;
    EXPECT_LE(once.logProbs[i], once.topLogProbs[i]);
    if (i == ids.size()) {
      EXPECT_NEAR(step.logProbs[0], once.logProbs[i], 2e-4f);
    }
    if (i < ids.size()) {
      const int32_t one[] = {ids[i]};
      const mx::array hidden = s->append(one, caches);
      current = mx::reshape(mx::astype(s->decoder->lmHead(hidden), mx::float32), {-1});
    }
  }
  const auto noEnd = s->teacherForce(ids, after, caches = s->makeCaches(), false);
  EXPECT_EQ(noEnd.logProbs.size(), ids.size());
  EXPECT_EQ(noEnd.topIDs.size(), ids.size());
}

TEST_F(KnownTextTest, FreeDecodeAfterTrimmingEqualsAFreshPrefill) {
  auto s = scorer();
  const mx::array rows = s->encode(toneClip(1.0));
  const std::vector<int32_t> header{11528, testing::kEnglishToken, 151704};
  auto caches = s->makeCaches();
  const mx::array after = s->prefill(rows, header, caches);
  const int64_t prompt = caches.front()->offset();
  s->teacherForce(std::vector<int32_t>{'a', 'b', 'c'}, after, caches, true);
  KnownTextScorer::trim(caches, prompt);
  const auto trimmed = s->freeDecode(after, caches, 1.0);
  EXPECT_EQ(caches.front()->offset(), prompt);  // rewound to the prompt

  auto fresh = s->makeCaches();
  const auto again = s->freeDecode(s->prefill(rows, header, fresh), fresh, 1.0);
  EXPECT_EQ(trimmed, again);
  EXPECT_LE(trimmed.tokens.size(), 44u);  // 12 per second plus 32
  if (trimmed.stop == ASRDecodeResult::Stop::maxTokens) {
    EXPECT_EQ(trimmed.tokens.size(), 44u);
  }
  for (const auto& token : trimmed.tokens) {
    EXPECT_EQ(token.id, token.topID);
    EXPECT_FALSE(token.noAudioLogProb);
  }
}

TEST_F(KnownTextTest, RecaseGivesLowercaseOrCapitalisedFormsAndIsStable) {
  auto s = scorer();
  const std::string once = s->recase("hello WORLD  again\nnow", kEnglish);
  const auto words = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find(' ', start)) != std::string::npos; start = end + 1) out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
  }(once);
  const std::vector<std::string> lower{"hello", "world", "again", "now"};
  ASSERT_EQ(words.size(), 4u) << once;
  for (size_t i = 0; i < 4; ++i) {
    std::string capital = lower[i];
    capital[0] = char(std::toupper(capital[0]));
    EXPECT_TRUE(words[i] == lower[i] || words[i] == capital) << words[i];
  }
  EXPECT_EQ(s->recase(once, kEnglish), once);
  EXPECT_EQ(s->recase(" \n\t ", kEnglish), " \n\t ");
  EXPECT_EQ(s->recase("我爱", kEnglish), "我爱");  // no case: one candidate
}

TEST_F(KnownTextTest, RefusalsComeBeforeAnyModelWork) {
  auto s = scorer();
  const auto samples = toneClip(0.2);
  const struct {
    int64_t rate;
    const char* text;
    std::string message;
  } cases[] = {{0, "hi", "unsupported sample rate 0"},
               {-1, "hi", "unsupported sample rate -1"},
               {16000, "...", "no scorable words in \"...\""},
               {16000, "", "no scorable words in \"\""},
               {16000, " — ", "no scorable words in \" — \""}};
  for (const auto& c : cases) {
    auto result = s->score(samples, c.rate, c.text, kEnglish);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(description(result.error()), c.message);
  }
  // A million samples at 1 Hz would be 1.6·10¹⁰ samples at 16 kHz: refused before resampling.
  const std::vector<float> long_(1'000'000, 0.0f);
  auto huge = s->score(long_, 1, "hi", kEnglish);
  ASSERT_FALSE(huge);
  EXPECT_EQ(description(huge.error()), "unsupported sample rate 1");

  // Token bytes that do not spell the text.
  auto other = byteTokens();
  other['h'] = {'H'};
  KnownTextScorer skewed(s->decoder, s->encoder, s->tokenizer, other, nullptr, mx::float32);
  auto differs = skewed.score(samples, 16000, "hi", kEnglish);
  ASSERT_FALSE(differs);
  EXPECT_EQ(description(differs.error()), "Tokenizer vocabulary unavailable: tokenizer round trip differs from the text");
}

TEST_F(KnownTextTest, WordsFromContentTokensWithPriorsAndTimings) {
  auto s = scorer();
  const auto samples = toneClip(0.8);
  auto result = s->score(samples, 16000, "hello, 我 world", kEnglish);  // default: no-audio prior, align (no aligner)
  ASSERT_TRUE(result) << description(result.error());
  ASSERT_EQ(result->words.size(), 3u);
  const auto& hello = result->words[0];
  EXPECT_EQ(hello.text, "hello,");
  EXPECT_EQ(hello.tokenRange, (TokenRange{0, 5}));  // the comma (token 5) has no content
  EXPECT_EQ(hello.location, 0);
  EXPECT_EQ(hello.length, 6);
  float sum = 0, margin = 0;
  for (int i = 0; i < 5; ++i) sum += result->tokens[size_t(i)].logProb, margin += result->tokens[size_t(i)].logProb - result->tokens[size_t(i)].topLogProb;
  EXPECT_FLOAT_EQ(hello.logProb, sum);
  EXPECT_FLOAT_EQ(hello.margin, margin);
  EXPECT_LE(hello.margin, 0);
  EXPECT_EQ(hello.score, hello.logProb);
  // 我 is three byte tokens, each a piece of the character: all content, all in the word.
  const auto& han = result->words[1];
  EXPECT_EQ(han.tokenRange, (TokenRange{7, 10}));
  EXPECT_EQ(han.location, 7);
  EXPECT_EQ(han.length, 1);
  for (int i = 7; i < 10; ++i) EXPECT_TRUE(result->tokens[size_t(i)].content);
  EXPECT_FALSE(result->tokens[5].content);
  EXPECT_EQ(result->words[2].location, 9);

  for (const auto& token : result->tokens) {
    EXPECT_TRUE(token.noAudioLogProb);
    EXPECT_FALSE(token.silenceLogProb);
  }
  for (const auto& word : result->words) {
    EXPECT_TRUE(word.noAudioLogProb);
    EXPECT_FALSE(word.silenceLogProb);
    EXPECT_FALSE(word.start);
  }
  EXPECT_TRUE(result->noAudioEndLogProb);
  EXPECT_FALSE(result->free);
  EXPECT_EQ(result->language, "English");
  std::vector<std::string> phases;
  for (const auto& [name, seconds] : result->timings.seconds) phases.push_back(name);
  EXPECT_EQ(phases, (std::vector<std::string>{"encode", "prefill", "prior", "teacher"}));
  EXPECT_FLOAT_EQ(result->score, (result->words[0].score + result->words[1].score + result->words[2].score) / 3);
  EXPECT_DOUBLE_EQ(result->audioSeconds, 0.8);

  // Both priors and a free decode; the free decode does not disturb the forced scores.
  auto all = s->score(samples, 16000, "hello, 我 world", kEnglish, {.noAudioPrior = true, .silencePrior = true, .freeDecode = true, .align = false});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->tokens.size(), result->tokens.size());
  for (size_t i = 0; i < all->tokens.size(); ++i) {
    EXPECT_NEAR(all->tokens[i].logProb, result->tokens[i].logProb, 1e-5f);
    EXPECT_TRUE(all->tokens[i].silenceLogProb);
  }
  EXPECT_TRUE(all->free);
  EXPECT_TRUE(all->timings.seconds.contains("free"));
  EXPECT_EQ(all->timings.seconds.size(), 5u);
  EXPECT_TRUE(all->words[0].silenceLogProb);
}

TEST_F(KnownTextTest, OtherRatesAreResampledFromSox) {
  auto s = scorer();
  platform::testing::TempFolder folder("known-text-sox");
  const auto file = folder.path() / "sine.f32";
  const std::string command = "sox -q -n -r 44100 -c 1 -e floating-point -b 32 -t raw '" + file.string() + "' synth 0.5 sine 300 vol 0.5";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(file, std::ios::binary);
  std::vector<float> samples;
  for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) samples.push_back(v);
  auto result = s->score(samples, 44100, "hi", kEnglish, {.noAudioPrior = false, .align = false});
  ASSERT_TRUE(result);
  EXPECT_DOUBLE_EQ(result->audioSeconds, double(resampleSinc(samples, 44100, 16000, 32).size()) / 16000);
  EXPECT_FALSE(result->noAudioEndLogProb);
  EXPECT_FALSE(result->tokens[0].noAudioLogProb);
}

TEST_F(KnownTextTest, AlignedTimesOnlyWhenTheUnitCountsAgree) {
  testing::TinyAlignerPresetsScope presets;
  auto towers = testing::tinyAlignerTowers(3);
  auto tokenizer = ByteLevelBPE::load(folder_->path() / "tok");
  auto aligner = std::make_shared<ForcedAligner>(towers.decoder, towers.encoder, towers.head, std::move(*tokenizer), mx::float32);
  auto s = scorer(aligner);
  const auto samples = toneClip(1.2);
  auto result = s->score(samples, 16000, "say 我爱 now", kEnglish, {.noAudioPrior = false});
  ASSERT_TRUE(result) << description(result.error());
  const auto aligned = aligner->align(samples, "say 我爱 now");
  ASSERT_TRUE(aligned);
  ASSERT_EQ(aligned->size(), 4u);
  ASSERT_EQ(result->words.size(), 3u);
  EXPECT_EQ(result->words[0].start, (*aligned)[0].start);
  EXPECT_EQ(result->words[1].start, (*aligned)[1].start);
  EXPECT_EQ(result->words[1].end, (*aligned)[2].end);  // two Han units, one word
  EXPECT_EQ(result->words[2].end, (*aligned)[3].end);
  EXPECT_TRUE(result->timings.seconds.contains("align"));

  const auto segments = KnownTextScorer::segments(result->text);
  std::vector<int32_t> ids;
  for (const auto& token : result->tokens) ids.push_back(token.id);
  const auto spans = s->tokenSpans(ids, result->text);
  ASSERT_TRUE(spans);
  auto fewer = *aligned;
  fewer.pop_back();
  for (const auto& word : s->buildWords(segments, *spans, result->tokens, fewer)) EXPECT_FALSE(word.start);
}

TEST_F(KnownTextTest, LoadsFromAPackWithATokenizerFolderOrTheAlignersTokenizer) {
  const auto pack = folder_->path() / "pack";
  packs::testing::writeTinyPack(pack, {.decoderQuant = "8"});
  auto none = KnownTextScorer::load(pack, nullptr, std::nullopt);
  ASSERT_FALSE(none);
  ASSERT_TRUE(std::holds_alternative<OfflineLoadError>(none.error()));
  EXPECT_EQ(description(std::get<OfflineLoadError>(none.error())),
            "Tokenizer vocabulary unavailable: KnownTextScorer needs an aligner or a tokenizer directory");
  auto badTokenizer = KnownTextScorer::load(pack, nullptr, folder_->path() / "nowhere");
  ASSERT_FALSE(badTokenizer);
  EXPECT_TRUE(std::holds_alternative<TokenizerError>(badTokenizer.error()));

  auto loaded = KnownTextScorer::load(pack, nullptr, folder_->path() / "tok");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE((*loaded)->aligner);
  EXPECT_FALSE((*loaded)->tokenBytes.empty());
  for (const auto& [id, bytes] : (*loaded)->tokenBytes) EXPECT_FALSE(bytes.empty()) << id;
  EXPECT_TRUE((*loaded)->tokenizer.encode("hi"));
}

TEST(KnownTextRecords, JSONRoundTripsWithAbsentKeysOmitted) {
  KnownTextResult result{.text = "a ,",
                         .language = "English",
                         .words = {WordScore{.text = "a", .location = 0, .length = 1, .tokenRange = {0, 1}, .logProb = -0.5f,
                                             .minLogProb = -0.5f, .margin = -0.25f, .score = -0.5f},
                                   WordScore{.text = ",", .location = 2, .length = 1}},
                         .tokens = {KnownTextToken{.id = 64, .piece = "a", .logProb = -0.5f, .topID = 65, .topLogProb = -0.25f, .content = true}},
                         .endLogProb = -1.5f,
                         .score = -0.25f,
                         .audioSeconds = 1.25,
                         .timings = {{{"encode", 0.5}, {"teacher", 0.125}}}};
  nlohmann::json json = protocol::encode(result);
  for (const char* key : {"noAudioEndLogProb", "free"}) EXPECT_FALSE(json.contains(key)) << key;
  for (const auto& word : json["words"])
    for (const char* key : {"noAudioLogProb", "silenceLogProb", "start", "end"}) EXPECT_FALSE(word.contains(key)) << key;
  EXPECT_FALSE(json["tokens"][0].contains("noAudioLogProb"));
  EXPECT_EQ(json["words"][1]["tokenRange"], nlohmann::json::parse("[0, 0]"));
  EXPECT_EQ(json["timings"], nlohmann::json::parse(R"({"encode": 0.5, "teacher": 0.125})"));
  EXPECT_EQ(protocol::decode<KnownTextResult>(json), result);

  result.free = KnownTextFreeDecode{"a", result.tokens, ASRDecodeResult::Stop::repetition};
  result.words[0].start = 0.08;
  result.words[0].end = 0.4;
  result.noAudioEndLogProb = -2.0f;
  json = protocol::encode(result);
  EXPECT_EQ(json["free"]["stop"], "repetition");
  EXPECT_EQ(protocol::decode<KnownTextResult>(json), result);
  json["words"][0]["tokenRange"] = nlohmann::json::parse("[3, 1]");
  EXPECT_FALSE(protocol::decode<KnownTextResult>(json));
  json["words"][0].erase("tokenRange");
  EXPECT_FALSE(protocol::decode<KnownTextResult>(json));

  EXPECT_EQ((KnownTextError{KnownTextError::Kind::unsupportedSampleRate, {}, -1}.description()), "unsupported sample rate -1");
  EXPECT_EQ((KnownTextError{KnownTextError::Kind::noWords, "", 0}.description()), "no scorable words in \"\"");
  const KnownTextOptions defaults;
  EXPECT_TRUE(defaults.noAudioPrior && defaults.align && !defaults.silencePrior && !defaults.freeDecode);
}

}  // namespace
}  // namespace tamsel::engine
