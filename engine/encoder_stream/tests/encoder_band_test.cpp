#include "engine/encoder_stream/encoder_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tamsel::engine {
namespace {

// The mask as rows of booleans: true where attention is allowed (0), false where blocked (-inf).
std::vector<std::vector<bool>> allowed(const mx::array& mask) {
  const auto values = mask.to_vector<float>();
  const int q = mask.shape(2), k = mask.shape(3);
  std::vector<std::vector<bool>> rows(q, std::vector<bool>(k));
  for (int r = 0; r < q; ++r) {
    for (int c = 0; c < k; ++c) {
      const float v = values[r * k + c];
      EXPECT_TRUE(v == 0.0f || (std::isinf(v) && v < 0)) << v;
      rows[r][c] = v == 0.0f;
    }
  }
  return rows;
}

TEST(EncoderBandTest, ParsesPiecesBetweenPlusSigns) {
  EXPECT_EQ(EncoderBand::parse("2+1"), EncoderBand(2, 1));
  EXPECT_EQ(EncoderBand::parse("+2++1+"), EncoderBand(2, 1));
  EXPECT_EQ(EncoderBand::parse("0+0"), EncoderBand(0, 0));
  EXPECT_EQ(EncoderBand::parse("-0+12345678901"), EncoderBand(0, 12345678901));
  for (const char* text : {"", "+", "2", "2+", "x+1", "2+1+0", "-1+2", "2+-1", "2 +1", "0x2+1", "2+1b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(EncoderBand::parse(text).has_value());
  }
}

TEST(EncoderBandTest, AllowsKeysWithinTheBand) {
  const EncoderBand band(2, 1);
  EXPECT_TRUE(band.allows(5, 3));
  EXPECT_TRUE(band.allows(5, 6));
  EXPECT_FALSE(band.allows(5, 2));
  EXPECT_FALSE(band.allows(5, 7));
  EXPECT_TRUE(EncoderBand(INT64_MAX, 0).allows(INT64_MAX, 0));
  EXPECT_FALSE(EncoderBand(INT64_MAX, 0).allows(INT64_MAX, -1));
  EXPECT_FALSE(EncoderBand(0, 0).allows(INT64_MAX, INT64_MIN));
}

TEST(EncoderBandTest, MaskBlocksWholeChunkBlocksInTheGivenKeyOrder) {
  // One query chunk of 13 rows against key chunks 4 and 6 with band (1, 0).
  const std::vector<BandChunk> query{{5, 13}};
  const std::vector<BandChunk> keys{{4, 13}, {6, 13}};
  const mx::array mask = EncoderBand(1, 0).mask(query, keys);
  EXPECT_EQ(mask.shape(), (mx::Shape{1, 1, 13, 26}));
  EXPECT_EQ(mask.dtype(), mx::float32);
  for (const auto& row : allowed(mask)) {
    for (int c = 0; c < 26; ++c) EXPECT_EQ(row[c], c < 13) << c;
  }

  // Ring-slot order after a wrap (7, 6), then tail chunks 8 and a short 9: columns follow that order.
  const std::vector<BandChunk> tail{{8, 13}, {9, 5}};
  const std::vector<BandChunk> ringKeys{{7, 2}, {6, 2}, {8, 13}, {9, 5}};
  const auto rows = allowed(EncoderBand(2, 1).mask(tail, ringKeys));
  ASSERT_EQ(rows.size(), 18u);
  const std::vector<bool> chunk8{true, true, true, true, true, true, true, true, true, true, true, true,
                                 true, true, true, true, true, true, true, true, true, true};
  std::vector<bool> chunk9 = chunk8;
  chunk9[2] = chunk9[3] = false;  // chunk 6 is three behind chunk 9
  for (int r = 0; r < 13; ++r) EXPECT_EQ(rows[r], chunk8) << r;
  for (int r = 13; r < 18; ++r) EXPECT_EQ(rows[r], chunk9) << r;
}

TEST(EncoderBandTest, ZeroBandKeepsOnlyTheOwnChunkAndEmptyKeysGiveAnEmptyMask) {
  const std::vector<BandChunk> chunks{{0, 2}, {1, 3}, {2, 1}};
  const auto rows = allowed(EncoderBand(0, 0).mask(chunks, chunks));
  const std::vector<int> chunkOf{0, 0, 1, 1, 1, 2};
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) EXPECT_EQ(rows[r][c], chunkOf[r] == chunkOf[c]) << r << "," << c;
  }
  const mx::array empty = EncoderBand(1, 1).mask(chunks, {});
  EXPECT_EQ(empty.shape(), (mx::Shape{1, 1, 6, 0}));
}

}  // namespace
}  // namespace tamsel::engine
