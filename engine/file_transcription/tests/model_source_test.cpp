// Provenance pieces checked against sha256sum: weights and vocabulary digests, the checkpoint name of a
// model-hub folder, the precision texts and the load errors' texts.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/file_transcription/model_source.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

std::string shellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

void writeFile(const std::filesystem::path& file, std::string_view text) { std::ofstream(file) << text; }

TEST(ModelSources, DigestsAgreeWithSha256sum) {
  const platform::testing::TempFolder dir("model-source");
  const auto& path = dir.path();
  writeFile(path / "vocab.json", R"({"a": 1})");
  writeFile(path / "config.json", "{}");
  writeFile(path / "b.safetensors", "bee");  // written before a: the digest still lists a first
  writeFile(path / "a.safetensors", "ay");
  const std::string folder = "'" + path.string() + "'";
  const std::string expected = shellOutput(
      "cd " + folder + " && for f in a.safetensors b.safetensors; do printf '%s %s\\n' $f $(sha256sum $f | cut -c1-64); "
      "done | sha256sum | cut -c1-64 | tr -d '\\n'");
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_EQ(ModelSources::checkpointDigest(path).value(), expected);
  EXPECT_EQ(ModelSources::vocabularyDigest(path).value(),
            shellOutput("sha256sum " + folder + "/vocab.json | cut -c1-64 | tr -d '\\n'"));

  writeFile(path / "model.safetensors", "weights");
  const std::string weights = shellOutput("sha256sum " + folder + "/model.safetensors | cut -c1-64 | tr -d '\\n'");
  EXPECT_EQ(ModelSources::packFileDigest(path, "model.safetensors").value(), weights);
  // The cache keys a standardized folder: the same folder written with "./" hits the stored digest.
  EXPECT_EQ(WeightsHashCache::shared().weights(path).value(), weights);
  writeFile(path / "model.safetensors", "changed");
  EXPECT_EQ(WeightsHashCache::shared().weights(path / "." / "").value(), weights);

  const auto missing = ModelSources::packFileDigest(path, "aligner.safetensors");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), (path / "aligner.safetensors").string() + " is missing");
}

TEST(ModelSources, CheckpointNamesAndTexts) {
  EXPECT_EQ(ModelSources::checkpointName("/hf/hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/abc"), "Qwen/Qwen3-ASR-1.7B@abc");
  EXPECT_EQ(ModelSources::checkpointName("/hf/hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/./abc/"),
            "Qwen/Qwen3-ASR-1.7B@abc");
  EXPECT_EQ(ModelSources::checkpointName("/models/ckpt"), "ckpt");
  EXPECT_EQ(ModelSources::checkpointName("/models/snapshots/abc"), "abc");

  using Format = DecoderQuantization::Format;
  const Format four{4, 64, mx::QuantizationMode::affine}, eight{8, 64, mx::QuantizationMode::affine};
  auto quantization = [](Format attention, Format mlp, Format embedding) {
    DecoderQuantization q;
    q.attention = attention;
    q.mlp = mlp;
    q.embedding = embedding;
    return q;
  };
  EXPECT_EQ(ModelSources::precisionText(quantization(four, four, four)), "affine4-g64");
  EXPECT_EQ(ModelSources::precisionText(quantization(eight, four, eight)),
            "attn=affine8-g64,mlp=affine4-g64,embed=affine8-g64");
  EXPECT_EQ(ModelSources::precisionText(Format{4, 32, mx::QuantizationMode::mxfp4}), "mxfp4");

  EXPECT_EQ(ModelLoadError(ModelLoadError::unrecognized{"/m/x", ASRModelRole::transcription}).description(),
            "/m/x is not an MLX pack or a checkpoint directory");
  EXPECT_EQ(ModelLoadError(ModelLoadError::unrecognized{"/m/x", ASRModelRole::forcedAlignment}).description(),
            "/m/x is not an aligner pack or a checkpoint directory");
  EXPECT_EQ(ModelLoadError(ModelLoadError::missingFile{"/m/x/vocab.json"}).description(), "/m/x/vocab.json is missing");
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
