// The windowed transcriber: word groups and their timing against a scripted aligner, range arithmetic
// in exact media time, the language claim, the aligner's limit, and whole windows over tiny packs with
// the model-call hook.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "engine/file_transcription/qwen3_windowed_transcriber.h"
#include "engine/file_transcription/testing/tiny_models.h"
#include "engine/tokenizer/byte_level_alphabet.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

// Ids 1 ... 6: " Hello", " ,", " world", "-", " the", " cat"; 7 is a piece without bytes.
Qwen3TokenText unitVocabulary() {
  Qwen3TokenText vocabulary;
  const std::vector<std::string> pieces{"", " Hello", " ,", " world", "-", " the", " cat", ""};
  for (std::int32_t id = 1; id < std::int32_t(pieces.size()); ++id)
    vocabulary.pieces[id] = std::vector<std::uint8_t>(pieces[size_t(id)].begin(), pieces[size_t(id)].end());
  return vocabulary;
}

// One item per unit, unit i from i + 0.25 s to i + 0.75 s; records the texts it was asked to align.
struct ScriptedAligner {
  std::vector<std::string> texts;
  std::int64_t drop = 0;  // items left off the end
  Qwen3WindowedTranscriber::Align function() {
    return [this](std::span<const float>, std::string_view text) -> std::expected<std::vector<AlignedWord>, Qwen3RuntimeError> {
      texts.emplace_back(text);
      std::vector<AlignedWord> items;
      const auto units = Qwen3Aligner::units(text);
      for (std::size_t i = 0; i + size_t(drop) < units.size(); ++i) items.push_back({units[i], double(i) + 0.25, double(i) + 0.75});
      return items;
    };
  }
};

MediaTimeRange ms(std::int64_t start, std::int64_t end) { return {MediaTime(start, 1000), MediaTime(end - start, 1000)}; }

TEST(WindowedTranscriberWords, GroupsAndTiming) {
  const Qwen3TokenText vocab = unitVocabulary();
  EXPECT_EQ(Qwen3WindowedTranscriber::wordGroups(std::vector<std::int32_t>{4, 1, 4, 7, 3, 99, 2}, vocab),
            (std::vector<std::vector<std::int32_t>>{{4}, {1, 4, 7}, {3, 99}, {2}}));
  const std::vector<float> window(16000);
  struct Case {
    const char* name;
    std::vector<std::int32_t> prefix, text;
    std::vector<std::string> aligned;  // the texts the aligner was given
    std::vector<MediaTimeRange> prefixRanges;
    std::vector<ASRWindowWord> words;
  };
  const std::vector<Case> cases{
      {"a comma joins the word before it", {}, {1, 2, 3}, {"Hello , world"}, {},
       {{{"Hello ,", ms(250, 750)}, {1, 2}}, {{"world", ms(1250, 1750)}, {3}}}},
      {"a leading hyphen joins the first word", {}, {4, 1}, {"- Hello"}, {}, {{{"- Hello", ms(250, 750)}, {4, 1}}}},
      {"punctuation alone aligns nothing", {}, {2, 4}, {}, {}, {}},
      {"a prefix without new text", {5, 6}, {}, {"the cat"}, {ms(250, 750), ms(1250, 1750)}, {}},
      {"prefix words come first", {5}, {6, 2}, {"the cat ,"}, {ms(250, 750)}, {{{"cat ,", ms(1250, 1750)}, {6, 2}}}},
  };
  for (const Case& c : cases) {
    ScriptedAligner aligner;
    const auto result = Qwen3WindowedTranscriber::timedWords(c.prefix, c.text, window, vocab, aligner.function());
    ASSERT_TRUE(result) << c.name << ": " << result.error().description();
    EXPECT_EQ(aligner.texts, c.aligned) << c.name;
    EXPECT_EQ(result->prefixWordRanges, c.prefixRanges) << c.name;
    EXPECT_EQ(result->words, c.words) << c.name;
  }

  ScriptedAligner short_{.texts = {}, .drop = 1};
  const auto refused = Qwen3WindowedTranscriber::timedWords({}, std::vector<std::int32_t>{1, 2, 3}, window, vocab,
                                                            short_.function());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), "Qwen3 checkpoint is malformed: aligner 1 units for 2 in \"Hello , world\"");
  ScriptedAligner unused;
  const auto long_ = Qwen3WindowedTranscriber::timedWords({}, std::vector<std::int32_t>{1}, std::vector<float>(181 * 16000),
                                                          vocab, unused.function());
  ASSERT_FALSE(long_);
  EXPECT_EQ(long_.error().description(),
            "Qwen3 forcedAlignment input is 181.00 s, over its 180 s limit; refusing rather than truncating");
  EXPECT_TRUE(unused.texts.empty());
}

TEST(WindowedTranscriberWords, RangesInExactMilliseconds) {
  const auto range = [](std::vector<AlignedWord> items) { return Qwen3WindowedTranscriber::range(items); };
  using Rational = std::pair<std::int64_t, std::int32_t>;
  const auto exact = [](const MediaTime& t) { return Rational(t.value, t.timescale); };
  const MediaTimeRange a = range({{"a", 0.0625, 0.1}, {"b", 1.0, 1.5}});
  EXPECT_EQ(exact(a.start), Rational(63, 1000));
  EXPECT_EQ(exact(a.duration), Rational(1437, 1000));
  const MediaTimeRange b = range({{"a", 1.5, 2.0}});
  EXPECT_EQ(exact(b.start), Rational(1500, 1000));
  EXPECT_EQ(exact(b.duration), Rational(1, 2));
  EXPECT_EQ(range({{"a", 2.0, 2.5}, {"b", 1.0, 1.2}}).duration.value, 0);
}

TEST(WindowedTranscriberWords, LanguageClaim) {
  const auto claim = [](std::vector<std::string> languages) {
    return Qwen3WindowedTranscriber::languageClaim(languages);
  };
  const ASRLanguageClaim english = claim({"English", "english ", "Chinese"});
  EXPECT_EQ(english.basis, ASRLanguageClaimBasis::runtimeDetected);
  EXPECT_EQ(english.language, "en");
  EXPECT_EQ(english.modelCapability, ASRModelRequirement::transcriptionModelLanguageCapability());
  EXPECT_EQ(claim({"Chinese", "English"}).language, "en");  // a tie goes to the first in text order
  EXPECT_EQ(claim({"Klingon", "klingon", "English"}).language, "klingon");
  const ASRLanguageClaim none = claim({});
  EXPECT_EQ(none.basis, ASRLanguageClaimBasis::modelCapability);
  EXPECT_EQ(none.language, std::nullopt);
}

class WindowedTranscriberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("windowed");
    testing::writeTranscriberPack(folder_->path() / "asr");
    testing::writeAlignerPack(folder_->path() / "aligner");
    auto models = Models::load({folder_->path() / "asr", {}, {}, {}}, {folder_->path() / "aligner", {}, {}, {}});
    if (!models) throw std::runtime_error(models.error().description());
    models_ = new Models(std::move(*models));
  }
  static void TearDownTestSuite() {
    delete models_;
    delete folder_;
  }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline Models* models_ = nullptr;
};

std::vector<float> noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 draw(seed);
  std::uniform_real_distribution<float> level(-0.3f, 0.3f);
  std::vector<float> out(count);
  for (float& x : out) x = level(draw);
  return out;
}

TEST_F(WindowedTranscriberTest, WindowsThroughTheHook) {
  Qwen3WindowedTranscriber windowed(*models_, ASRWindowScheduler{}, platform::Clock::monotonic());
  EXPECT_EQ(windowed.models(), models_->provenance());
  std::vector<std::string> calls;
  std::optional<FileTranscriptionError> refuse;  // the hook's own failure, before running the body
  std::size_t refuseAt = 0;
  windowed.modelCall = [&](const Qwen3WindowedTranscriber::Body& body) -> std::expected<void, FileTranscriptionError> {
    calls.push_back("call");
    if (refuse && calls.size() == refuseAt) return std::unexpected(*refuse);
    return body();
  };
  const std::vector<float> window = noise(16000 * 20, 1);
  const ASRWindowRequest request{.index = 0, .startSample = 0, .endSampleExclusive = 320000,
                                 .start = MediaTime(0, 1000), .isFinal = false, .prefixTokens = {}};
  const auto output = windowed.transcribeWindow(request, window);
  ASSERT_TRUE(output) << output.error().description();
  EXPECT_EQ(calls.size(), 2u);  // the recogniser, then the aligner
  EXPECT_GT(output->asrSeconds, 0.0);
  EXPECT_GT(output->alignerSeconds, 0.0);
  ASSERT_FALSE(output->result.words.empty());
  // The same audio with those words carried as the prefix: one range per carried word.
  ASRWindowRequest carried = request;
  for (const auto& word : output->result.words)
    carried.prefixTokens.insert(carried.prefixTokens.end(), word.tokens.begin(), word.tokens.end());
  const auto again = windowed.transcribeWindow(carried, window);
  ASSERT_TRUE(again) << again.error().description();
  EXPECT_EQ(again->result.prefixWordRanges.size(), output->result.words.size());

  // A hook that fails passes its failure on; the window stops there.
  for (const std::size_t at : {1u, 2u}) {
    calls.clear();
    refuse = FileTranscriptionError(FileTranscriptionError::caller{"the model gate is closed"});
    refuseAt = at;
    const auto refused = windowed.transcribeWindow(request, window);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), "the model gate is closed");
    EXPECT_EQ(calls.size(), at);
  }
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
