#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/encoder/audio_encoder_config.h"
#include "engine/encoder/block_attention_mask.h"
#include "engine/encoder/sinusoidal_position_embedding.h"

namespace tamsel::engine {
namespace {

TEST(AudioEncoderConfig, PresetsAndChunkArithmetic) {
  for (const auto& c : {AudioEncoderConfig::qwen3ASR, AudioEncoderConfig::qwen3ASR_0_6B,
                        AudioEncoderConfig::qwen3ForcedAligner}) {
    EXPECT_EQ(c.maxSpanChunks(), 8);
    EXPECT_EQ(c.chunkFrames(), 100);
    EXPECT_EQ(c.frontendFrequencies(), 16);
    EXPECT_EQ(c.dsHiddenSize * c.frontendFrequencies(), 7680);
  }
  EXPECT_EQ(AudioEncoderConfig::qwen3ASR_0_6B.dModel, 896);
  EXPECT_EQ(AudioEncoderConfig::qwen3ASR.outputDim, 2048);
  EXPECT_EQ(AudioEncoderConfig::qwen3ForcedAligner.outputDim, 1024);
  const std::pair<std::int64_t, std::int64_t> rows[] = {{1, 1}, {8, 1}, {9, 2}, {37, 5}, {50, 7}, {100, 13}};
  for (auto [frames, expected] : rows) EXPECT_EQ(AudioEncoderConfig::rowsForFrames(frames), expected) << frames;
}

TEST(SinusoidalPositionEmbedding, SinesThenCosines) {
  const SinusoidalPositionEmbedding positions(113, 8);
  ASSERT_EQ(positions.embedding.shape(), (mx::Shape{113, 8}));
  const auto table = positions.embedding.to_vector<float>();
  const double inc = std::log(10000.0) / 3;
  for (int p : {0, 1, 12, 112}) {
    for (int i = 0; i < 4; ++i) {
      const double angle = p * std::exp(-inc * i);
      // float32 angle: the exponent's four roundings (log, divide, multiply, exp's input) scaled by inc·i,
      // exp's and the product's; then sin's or cos's own.
      const double bound = (4 * inc * i + 4) * 0x1p-24 * angle + 2 * 0x1p-24;
      EXPECT_NEAR(table[p * 8 + i], std::sin(angle), bound) << p << " " << i;
      EXPECT_NEAR(table[p * 8 + 4 + i], std::cos(angle), bound) << p << " " << i;
    }
  }
}

TEST(BlockAttentionMask, BlocksOnTheDiagonal) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::int64_t> bounds{0, 2, 2, 5};  // the repeated boundary gives an empty block
  const auto mask = createBlockAttentionMask(5, bounds);
  ASSERT_EQ(mask.shape(), (mx::Shape{1, 1, 5, 5}));
  const auto v = mask.to_vector<float>();
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) EXPECT_EQ(v[r * 5 + c], ((r < 2) == (c < 2)) ? 0.0f : -inf) << r << "," << c;
  }
  // Boundaries that stop short leave the last rows attending to nothing.
  const auto partial = createBlockAttentionMask(3, std::vector<std::int64_t>{0, 2}).to_vector<float>();
  EXPECT_EQ(partial[2 * 3 + 2], -inf);
}

TEST(BlockAttentionMaskDeathTest, RefusesBadBoundaries) {
  EXPECT_DEATH(createBlockAttentionMask(4, std::vector<std::int64_t>{}), "no boundaries");
  EXPECT_DEATH(createBlockAttentionMask(4, std::vector<std::int64_t>{0, 3, 2}), "out of order");
}

}  // namespace
}  // namespace tamsel::engine
