// The two loaders on tiny packs and checkpoint folders in the real layouts: which road a folder takes,
// what its provenance records (digests checked against sha256sum), and the refusals' texts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/file_transcription/models.h"
#include "engine/file_transcription/testing/tiny_models.h"
#include "engine/offline/tests/tiny_aligner.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

std::string sha256sum(const std::filesystem::path& file) {
  std::string out;
  FILE* pipe = popen(("sha256sum '" + file.string() + "' | cut -c1-64 | tr -d '\\n'").c_str(), "r");
  char buffer[128];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  return out;
}

ModelSource source(const std::filesystem::path& dir) { return {dir, std::nullopt, std::nullopt, std::nullopt}; }

// Both packs are written once for the suite; a test that changes one works on a copy.
class ModelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    packs_ = new platform::testing::TempFolder("models-packs");
    testing::writeTranscriberPack(packs_->path() / "asr-pack");
    testing::writeAlignerPack(packs_->path() / "aligner-pack");
  }
  static void TearDownTestSuite() { delete packs_; }
  static inline platform::testing::TempFolder* packs_ = nullptr;

  platform::testing::TempFolder scratch{"models"};
  std::filesystem::path asr = packs_->path() / "asr-pack";
  std::filesystem::path aligner = packs_->path() / "aligner-pack";
};

TEST_F(ModelsTest, TranscriptionPackPlainAndChunked) {
  const auto asr = scratch.path() / "asr-pack";
  std::filesystem::copy(this->asr, asr);
  const std::string weights = sha256sum(asr / "model.safetensors");
  auto loaded = Models::loadTranscriber({asr, std::nullopt, "Tiny", "m123"});
  ASSERT_TRUE(loaded) << loaded.error().description();
  ModelProvenance expected{ASRModelRole::transcription, ModelProvenance::Format::mlxPack, "asr-pack", "Tiny", "m123",
                           weights, sha256sum(asr / "vocab.json"), "bf16", "bf16"};
  EXPECT_EQ(loaded->provenance(), expected);

  // Only chunks left: the digest is the one the layout records for the whole file.
  packs::testing::chunkFile(asr, "model.safetensors", 64 * 1024);
  ASSERT_FALSE(std::filesystem::exists(asr / "model.safetensors"));
  loaded = Models::loadTranscriber({asr, "pack.id", std::nullopt, std::nullopt});
  ASSERT_TRUE(loaded) << loaded.error().description();
  EXPECT_EQ(loaded->provenance().weightsSHA256, weights);
  EXPECT_EQ(loaded->provenance().identity(), "pack.id@sha256:" + weights);
}

TEST_F(ModelsTest, TranscriberCheckpointFolderHoldsThePacksWeights) {
  const auto hub = scratch.path() / "hub" / "models--Qwen--Qwen3-ASR-1.7B" / "snapshots" / "abc";
  testing::writeTranscriberCheckpoint(hub);
  const auto checkpoint = Models::loadTranscriber(source(hub));
  ASSERT_TRUE(checkpoint) << checkpoint.error().description();
  EXPECT_EQ(checkpoint->provenance(),
            (ModelProvenance{ASRModelRole::transcription, ModelProvenance::Format::checkpoint, "Qwen/Qwen3-ASR-1.7B@abc",
                             std::nullopt, std::nullopt, ModelSources::checkpointDigest(hub).value(),
                             sha256sum(hub / "vocab.json"), "bf16", "bf16"}));
  // The same towers as the pack, read through the published key names and kernel layout.
  const auto pack = Models::loadTranscriber(source(asr));
  ASSERT_TRUE(pack);
  std::vector<float> window(16000 * 3);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = 0.2f * float(std::sin(double(i) * 0.01));
  EXPECT_TRUE(checkpoint->transcribe(window, {}) == pack->transcribe(window, {}));
}

TEST_F(ModelsTest, AlignerPackAndCheckpoint) {
  auto pack = Models::loadAligner(source(aligner));
  ASSERT_TRUE(pack) << pack.error().description();
  EXPECT_EQ(pack->provenance(),
            (ModelProvenance{ASRModelRole::forcedAlignment, ModelProvenance::Format::alignerPack, "aligner-pack",
                             std::nullopt, std::nullopt, sha256sum(aligner / "aligner.safetensors"),
                             sha256sum(aligner / "vocab.json"), "bf16", "bf16"}));
  EXPECT_EQ(pack->precision(), "bfloat16");  // as the pack stores it

  // A hub snapshot without a registry identifier is named after its repository and revision.
  const auto hub = scratch.path() / "hub" / "models--Qwen--Qwen3-ForcedAligner-0.6B" / "snapshots" / "abc";
  std::filesystem::create_directories(hub);
  testing::writeAlignerCheckpoint(hub, 3);
  auto checkpoint = Models::loadAligner(source(hub / "." / ""));
  ASSERT_TRUE(checkpoint) << checkpoint.error().description();
  const ModelProvenance& provenance = checkpoint->provenance();
  EXPECT_EQ(provenance.format, ModelProvenance::Format::checkpoint);
  EXPECT_EQ(provenance.packID, "Qwen/Qwen3-ForcedAligner-0.6B@abc");
  EXPECT_EQ(provenance.weightsSHA256, ModelSources::checkpointDigest(hub).value());
  EXPECT_EQ(provenance.decoderPrecision, "bf16");
  EXPECT_EQ(checkpoint->precision(), "bfloat16");
}

TEST_F(ModelsTest, RefusalsAndTheFirstError) {
  const auto bare = scratch.path() / "bare";
  std::filesystem::create_directories(bare);
  std::ofstream(bare / "vocab.json") << "{}";
  const auto transcriber = Models::loadTranscriber(source(bare));
  ASSERT_FALSE(transcriber);
  EXPECT_EQ(transcriber.error().description(), bare.string() + " is not an MLX pack or a checkpoint directory");
  const auto timed = Models::loadAligner(source(bare));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().description(), bare.string() + " is not an aligner pack or a checkpoint directory");

  const auto empty = scratch.path() / "empty";
  for (const auto& refused : {Models::loadTranscriber(source(empty)).error(), Models::loadAligner(source(empty)).error()})
    EXPECT_EQ(refused.description(), (empty / "vocab.json").string() + " is missing");

  // load takes the transcriber first and stops at the first failure.
  const auto pair = Models::load(source(asr), source(bare));
  ASSERT_FALSE(pair);
  EXPECT_TRUE(pair.error().is<ModelLoadError::unrecognized>());
  EXPECT_EQ(pair.error().as<ModelLoadError::unrecognized>()->role, ASRModelRole::forcedAlignment);
  EXPECT_TRUE(Models::load(source(empty), source(bare)).error().is<ModelLoadError::missingFile>());
  const auto both = Models::load(source(asr), source(aligner));
  ASSERT_TRUE(both) << both.error().description();
  ASSERT_EQ(both->provenance().size(), 2u);
  EXPECT_EQ(both->provenance()[1].role, ASRModelRole::forcedAlignment);
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
