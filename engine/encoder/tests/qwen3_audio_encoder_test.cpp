#include "engine/encoder/qwen3_audio_encoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio/mel_frontend.h"
#include "engine/audio/wav_file.h"
#include "mx/mx.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

// The real chunking, window and mel bins with narrow widths and two layers.
constexpr AudioEncoderConfig tiny{128, 64, 4, 2, 128, 16, 48, 50, 800};

// Random values in every parameter, norms and biases included (their defaults are 1 and 0).
std::shared_ptr<Qwen3AudioEncoder> randomEncoder() {
  auto encoder = std::make_shared<Qwen3AudioEncoder>(tiny);
  mx::nn::ParameterList updates;
  auto key = mx::random::key(11);
  for (const auto& [path, value] : encoder->flattened_parameters()) {
    auto [next, sub] = mx::random::split(key);
    key = next;
    const bool norm = path.find("norm") != std::string::npos || path.starts_with("ln_post");
    const bool bias = path.ends_with(".bias");
    if (!norm && !bias) continue;  // weights keep their random initialisation
    auto noise = mx::random::normal(value.shape(), mx::float32, 0.0f, 0.1f, sub);
    updates.emplace_back(path, norm && !bias ? noise + 1.0f : noise);
  }
  encoder->update(updates, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  return encoder;
}

using platform::testing::readFloats;

// Largest difference relative to the reference's largest magnitude.
double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
  double worst = 0, scale = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    scale = std::max(scale, std::abs(double(want[i])));
  }
  return worst / std::max(scale, 1e-30);
}

class EncoderReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_.emplace("encoder");
    dir_ = folder_->path();
    const auto spoken = dir_ / "spoken.wav", wav = dir_ / "phrase.wav";
    run("espeak-ng -w '" + spoken.string() +
        "' 'Dictation turns speech into text. This phrase is long enough to fill more than one attention "
        "window of the encoder, which covers eight seconds of audio at a time.'");
    run("sox '" + spoken.string() + "' -r 16000 -b 16 '" + wav.string() + "'");
    auto audio = loadWAV(wav);
    ASSERT_TRUE(audio.has_value()) << audio.error().description();
    mel_ = MelFrontend().computeMel(audio->samples, true);
    encoder_ = randomEncoder();
  }
  static void TearDownTestSuite() {
    folder_.reset();
    encoder_.reset();
  }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
  }

  // Runs the torch reference on the encoder's parameters and the given inputs; returns (rows, front end).
  static std::pair<std::vector<float>, std::vector<float>> reference(const mx::array& mel, const mx::array& chunks,
                                                                     std::optional<std::int64_t> windowRows,
                                                                     std::optional<std::int64_t> lastChunkFrames) {
    std::unordered_map<std::string, mx::array> tensors;
    for (const auto& [path, value] : encoder_->flattened_parameters()) tensors.emplace(path, value);
    tensors.emplace("input.mel", mel);
    tensors.emplace("input.chunks", chunks);
    const auto file = dir_ / "tensors.safetensors";
    mx::save_safetensors(file.string(), tensors);
    const auto optional = [](std::optional<std::int64_t> v) { return v ? std::to_string(*v) : std::string("null"); };
    const std::string config = "{\"nHeads\": " + std::to_string(tiny.nHeads) + ", \"nLayers\": " +
                               std::to_string(tiny.nLayers) + ", \"dModel\": " + std::to_string(tiny.dModel) +
                               ", \"nWindow\": 50, \"nWindowInfer\": 800, \"window_rows\": " + optional(windowRows) +
                               ", \"last_chunk_frames\": " + optional(lastChunkFrames) + "}";
    run(std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/encoder/tests/encoder_reference.py") + "' '" +
        file.string() + "' '" + dir_.string() + "' '" + config + "'");
    return {readFloats(dir_ / "rows.f32"), readFloats(dir_ / "frontend.f32")};
  }

  // Frames [first, first + count) of the clip's mel.
  static mx::array melFrames(std::int64_t first, std::int64_t count) {
    return mx::contiguous(mx::slice(mel_, {0, 0, static_cast<int32_t>(first)},
                                    {1, 128, static_cast<int32_t>(first + count)}));
  }
  // Chunks [B, N, 128, 100] cut from the mel, chunk j of sequence b starting at frame 37 · (b · N + j).
  static mx::array chunksFromMel(int b, int n) {
    std::vector<mx::array> chunks;
    for (int i = 0; i < b * n; ++i) chunks.push_back(melFrames(37 * i, 100));
    return mx::reshape(mx::concatenate(chunks, 0), {b, n, 128, 100});
  }

  static inline std::optional<platform::testing::TempFolder> folder_;
  static inline std::filesystem::path dir_;
  static inline mx::array mel_;
  static inline std::shared_ptr<Qwen3AudioEncoder> encoder_;
};

TEST_F(EncoderReference, WholeClipMatchesTorch) {
  const std::int64_t frames = mel_.shape(2);
  ASSERT_GT(frames, 800) << "the phrase must span more than one 104-row window (8 chunks)";
  struct Case {
    std::int64_t first, count;
    std::optional<std::int64_t> windowRows;
    std::int64_t rows;
  } cases[] = {
      {0, frames, std::nullopt, 13 * (frames / 100) + (frames % 100 ? (frames % 100 - 1) / 8 + 1 : 0)},
      {0, 250, std::nullopt, 33},  // 100 + 100 + 50 frames, one window
      {0, 800, 13, 104},           // every chunk its own window
      {300, 1, std::nullopt, 1},
      {100, 57, std::nullopt, 8},  // a clip under one second: one chunk, not padded to 100 frames
  };
  const auto chunks = chunksFromMel(2, 3);
  for (const auto& c : cases) {
    const auto mel = melFrames(c.first, c.count);
    const auto rows = (*encoder_)(mel, c.windowRows);
    ASSERT_EQ(rows.shape(), (mx::Shape{1, static_cast<int32_t>(c.rows), 48})) << c.count << " frames";
    const auto [want, frontend] = reference(mel, chunks, c.windowRows, std::nullopt);
    ASSERT_EQ(want.size(), rows.size());
    const double error = relativeError(rows.to_vector<float>(), want);
    std::printf("%lld frames, window %s: relative error %.3g\n", static_cast<long long>(c.count),
                c.windowRows ? std::to_string(*c.windowRows).c_str() : "default", error);
    // Two float32 layers of sums of up to 256 terms, each within 256 ulps (1.5e-5) of its magnitudes.
    EXPECT_LT(error, 1e-4) << c.count << " frames";
  }
}

TEST_F(EncoderReference, FrontendMatchesTorchAndDropsPaddingRows) {
  const auto chunks = chunksFromMel(2, 3);
  const auto [rowsWant, want] = reference(melFrames(0, 100), chunks, std::nullopt, 37);
  const auto frontend = encoder_->chunkFrontend(chunks, 37);
  EXPECT_EQ(frontend.rowsPerChunk, 13);
  ASSERT_EQ(frontend.rows.shape(), (mx::Shape{2, 13 * 2 + 5, 64}));
  // Three convolutions (sums of 9 · 16 terms) and one product of 256: a few hundred ulps of the largest value.
  EXPECT_LT(relativeError(frontend.rows.to_vector<float>(), want), 1e-5);

  // The 5 rows kept of a 37-frame last chunk are the first of its 13; positions restart per chunk,
  // so a chunk encodes the same alone or among others (up to the products' blocking).
  const auto full = encoder_->chunkFrontend(chunks).rows;
  ASSERT_EQ(full.shape(), (mx::Shape{2, 39, 64}));
  const auto kept = mx::slice(full, {0, 0, 0}, {2, 31, 64});
  EXPECT_TRUE(mx::array_equal(kept, frontend.rows).item<bool>());
  const auto alone = encoder_->chunkFrontend(mx::slice(chunks, {1, 2, 0, 0}, {2, 3, 128, 100})).rows;
  EXPECT_TRUE(mx::allclose(alone, mx::slice(full, {1, 26, 0}, {2, 39, 64}), 1e-5, 1e-6).item<bool>());
}

TEST(Qwen3AudioEncoder, ParameterNamesAndShapes) {
  const Qwen3AudioEncoder encoder(AudioEncoderConfig::qwen3ASR_0_6B);
  std::unordered_map<std::string, mx::Shape> shapes;
  for (const auto& [path, value] : encoder.flattened_parameters()) shapes.emplace(path, value.shape());
  EXPECT_EQ(shapes.size(), 13u + 18u * 16u);
  const std::pair<const char*, mx::Shape> expected[] = {
      {"conv2d1.weight", {480, 3, 3, 1}},       {"conv2d2.weight", {480, 3, 3, 480}},
      {"conv2d3.bias", {480}},                  {"conv_out.weight", {896, 7680}},
      {"layers.3.self_attn.q_proj.weight", {896, 896}}, {"layers.17.self_attn.out_proj.bias", {896}},
      {"layers.0.self_attn_layer_norm.weight", {896}}, {"layers.0.final_layer_norm.bias", {896}},
      {"layers.5.fc1.weight", {3584, 896}},      {"layers.5.fc2.weight", {896, 3584}},
      {"ln_post.weight", {896}},                 {"proj1.weight", {896, 896}},
      {"proj2.weight", {1024, 896}},             {"proj2.bias", {1024}},
  };
  for (const auto& [path, shape] : expected) {
    ASSERT_TRUE(shapes.contains(path)) << path;
    EXPECT_EQ(shapes[path], shape) << path;
  }
  EXPECT_FALSE(shapes.contains("conv_out.bias"));
  EXPECT_EQ(encoder.positionalEmbedding.embedding.shape(), (mx::Shape{113, 896}));
  EXPECT_FALSE(encoder.fusedLayers);
}

TEST(EncoderAttention, PrefixKeysAndValuesAreNotReturned) {
  const EncoderAttention attention(16, 2);
  const auto x = mx::random::normal({1, 3, 16}, mx::float32, 0.0f, 1.0f, mx::random::key(3));
  const auto earlier = mx::random::normal({1, 4, 16}, mx::float32, 0.0f, 1.0f, mx::random::key(4));
  const auto first = attention.attend(earlier);
  const auto joined = attention.attend(mx::concatenate({earlier, x}, 1));
  const auto withPrefix =
      attention.attend(x, EncoderKV{first.k, first.v}, mx::zeros({1, 1, 3, 7}));
  EXPECT_EQ(withPrefix.k.shape(), (mx::Shape{1, 2, 3, 8}));
  EXPECT_EQ(withPrefix.out.shape(), (mx::Shape{1, 3, 16}));
  // Attending over the prefix equals the unmasked joined pass for the new rows.
  const auto tail = mx::slice(joined.out, {0, 4, 0}, {1, 7, 16});
  EXPECT_TRUE(mx::allclose(withPrefix.out, tail, 1e-5, 1e-5).item<bool>());
}

}  // namespace
}  // namespace tamsel::engine
