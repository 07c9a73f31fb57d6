// The window transcriber over tiny random-weight towers of the real architecture: its input limit,
// padding and levelling, the fresh cache per call, and the forced prefix kept out of the result.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/file_transcription/qwen3_transcriber.h"
#include "engine/file_transcription/models.h"
#include "platform/os/crypto.h"
#include "mx/mx.h"
#include "mx/testing/random_parameters.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

class Qwen3TranscriberTest : public ::testing::Test {
 protected:
  static Qwen3Transcriber tiny(const std::filesystem::path& dir) {
    auto decoder = std::make_shared<Qwen3Decoder>(
        Qwen3DecoderConfig{64, 2, 4, 2, 16, 128, 151936, 1e-6f, 1'000'000.0f, true});
    auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{128, 64, 4, 1, 128, 16, 64, 50, 800});
    mx::testing::randomize(*decoder, 1);
    mx::testing::randomize(*encoder, 1000);
    // Every id the random towers can write decodes, so the decode ends only at an end token or its budget.
    std::ofstream vocab(dir / "vocab.json");
    vocab << "{";
    for (int id = 0; id < 151643; ++id) vocab << (id ? "," : "") << "\"a" << id << "\":" << id;
    vocab << "}";
    vocab.close();
    auto made = Qwen3Transcriber::make(LoadedModel{decoder, encoder, nullptr}, dir, ModelProvenance{});
    if (!made) throw std::runtime_error(made.error().description());
    return std::move(*made);
  }
  // Built once: the towers carry the real vocabulary size.
  static const std::filesystem::path& folder() {
    static platform::testing::TempFolder dir("qwen3-transcriber");
    return dir.path();
  }
  static Qwen3Transcriber& shared() {
    static Qwen3Transcriber transcriber = tiny(folder());
    return transcriber;
  }
};

std::vector<float> tone(size_t count, float amplitude) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = amplitude * float(std::sin(double(i) * 0.05));
  samples[count / 2] = amplitude;  // the peak is the amplitude itself, so halving is exact
  return samples;
}

TEST_F(Qwen3TranscriberTest, RefusesOverTheLimitBeforeAnyWork) {
  const Qwen3Transcriber& transcriber = shared();
  EXPECT_EQ(transcriber.precision(), "float32");
  const std::vector<float> over(19'200'160);  // 1200.01 s
  const auto refused = transcriber.transcribe(over, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(),
            "Qwen3 transcription input is 1200.01 s, over its 1200 s limit; refusing rather than truncating");
}

TEST_F(Qwen3TranscriberTest, PaddedLevelledAndRepeatable) {
  Qwen3Transcriber& transcriber = shared();
  int between = 0;
  transcriber.betweenTokens = [&] { ++between; };
  // A short window is padded to 0.5 s: explicit zeros give the same decode.
  std::vector<float> short_ = tone(4800, 0.5f), padded = short_;
  padded.resize(8000, 0.0f);
  // Random towers may ramble into the budget: equal outcomes, whether texts or refusals, are what counts.
  const auto a = transcriber.transcribe(short_, {});
  ASSERT_TRUE(a || a.error().is<Qwen3RuntimeError::decodeBudgetExhausted>()) << a.error().description();
  // The runaway refusal names each window's own length, which is all the padding may change.
  auto b = transcriber.transcribe(padded, {});
  if (!b && b.error().is<Qwen3RuntimeError::decodeBudgetExhausted>())
    b = std::unexpected(Qwen3RuntimeError::decodeBudgetExhausted{
        b.error().as<Qwen3RuntimeError::decodeBudgetExhausted>()->tokens, 0.3});
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == transcriber.transcribe(short_, {}));  // each call decodes on a fresh cache
  // A peak of 2 is halved; a peak of exactly 1 is left alone.
  EXPECT_TRUE(transcriber.transcribe(tone(16000, 2.0f), {}) == transcriber.transcribe(tone(16000, 1.0f), {}));
  // Whatever ended or was refused, the result never carries the prefix.
  const std::vector<std::int32_t> prefix{17, 18, 19};
  const auto prefixed = transcriber.transcribe(tone(16000, 0.3f), prefix);
  if (prefixed) {
    EXPECT_TRUE(prefixed->tokens.size() < 3 || !std::equal(prefix.begin(), prefix.end(), prefixed->tokens.begin()));
  } else {
    EXPECT_TRUE(prefixed.error().is<Qwen3RuntimeError::decodeBudgetExhausted>()) << prefixed.error().description();
  }
  EXPECT_GT(between, 0);  // the hook runs between fed text tokens
  transcriber.betweenTokens = nullptr;
}

TEST_F(Qwen3TranscriberTest, SharesARecognisersTowersOnlyWhenItCameFromAPack) {
  const LoadedModel& towers = shared().model();
  const std::filesystem::path vocab = folder() / "vocab.json";
  std::ofstream(folder() / "model.safetensors") << "pack weights";
  const ModelSource source{folder(), std::nullopt, "Tiny", std::nullopt};

  const auto floating = OfflineASR::make(towers.decoder, towers.encoder, std::nullopt, std::nullopt, vocab);
  ASSERT_TRUE(floating);
  const auto refused = Models::transcriberSharing(**floating, source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), folder().string() + " is not an MLX pack or a checkpoint directory");

  const auto packed = OfflineASR::make(towers.decoder, towers.encoder, DecoderQuantization{}, std::nullopt, vocab);
  ASSERT_TRUE(packed);
  const auto made = Models::transcriberSharing(**packed, source);
  ASSERT_TRUE(made) << made.error().description();
  const ModelProvenance& provenance = made->provenance();
  EXPECT_EQ(provenance.packID, folder().filename().string());
  EXPECT_EQ(provenance.displayName, "Tiny");
  EXPECT_EQ(provenance.weightsSHA256, platform::hexText(platform::sha256OfFile(folder() / "model.safetensors").value()));
  EXPECT_EQ(provenance.vocabularySHA256, platform::hexText(platform::sha256OfFile(vocab).value()));
  EXPECT_EQ(provenance.decoderPrecision, "affine8-g64");
  EXPECT_EQ(provenance.encoderPrecision, "bf16");
  EXPECT_EQ(made->model().decoder, towers.decoder);  // the same towers, nothing copied

  const auto noVocabulary = Models::transcriberSharing(**packed, ModelSource{folder() / "elsewhere", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(noVocabulary);
  EXPECT_EQ(noVocabulary.error().description(), (folder() / "elsewhere" / "vocab.json").string() + " is missing");
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
