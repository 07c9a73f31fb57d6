// Tap offsets: the shrunk per-key mean, the learning bounds and the JSON form with its checks.
#include "swipe/tap_offsets.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tamsel::swipe {
namespace {

TEST(TapOffsetsTest, LearningMovesTheKeyFromTheGlobalOffsetToTheUsersMean) {
  TapOffsets offsets;
  for (std::int64_t k = 0; k < 26; ++k) EXPECT_EQ(offsets.offset(k, -1.7f, 3.6f), std::pair(-1.7f, 3.6f));
  EXPECT_EQ(offsets.total(), 0);
  offsets.learn(0, 4, -2);
  offsets.learn(0, 4, -2);
  EXPECT_EQ(offsets.sumX[0], 8);
  EXPECT_EQ(offsets.sumY[0], -4);
  EXPECT_EQ(offsets.count[0], 2);
  const auto [x, y] = offsets.offset(0, 0, 0);
  EXPECT_FLOAT_EQ(x, 8.0f / 22);
  EXPECT_FLOAT_EQ(y, -4.0f / 22);
  // Dropped: keys outside 0 … 25, |x| of 18 or more, |y| of 23.4 or more, NaN.
  for (const auto& [key, dx, dy] : {std::tuple{26, 1.0f, 1.0f}, std::tuple{-1, 1.0f, 1.0f}, std::tuple{3, 18.0f, 0.0f},
                                    std::tuple{3, -18.0f, 0.0f}, std::tuple{3, 0.0f, 23.4f}, std::tuple{3, NAN, 0.0f}})
    offsets.learn(key, dx, dy);
  EXPECT_EQ(offsets.total(), 2);
  offsets.learn(3, 17.9f, -23.39f);
  EXPECT_EQ(offsets.count[3], 1);
  EXPECT_EQ(offsets.total(), 3);
}

TEST(TapOffsetsTest, JSONRoundTripAndRefusals) {
  TapOffsets offsets;
  offsets.learn(4, 2.5f, -1.25f);
  offsets.shrinkage = 12;
  const auto json = offsets.encode();
  ASSERT_TRUE(json);
  const auto back = TapOffsets::decode(*json);
  ASSERT_TRUE(back) << back.error().description();
  EXPECT_EQ(*back, offsets);

  const auto zeros = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i ? ",0" : "0";
    return out + "]";
  };
  const auto object = [&](int xs, const char* schema, bool maxLearn) {
    return std::string(R"({"schema":)") + schema + R"(,"sumX":)" + zeros(xs) + R"(,"sumY":)" + zeros(26) +
           R"(,"count":)" + zeros(26) + R"(,"shrinkage":20)" + (maxLearn ? R"(,"maxLearn":18})" : "}");
  };
  EXPECT_EQ(TapOffsets::decode(object(26, "7", true)).value().schema, 7);  // not checked
  const auto missing = TapOffsets::decode(object(26, "1", false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, protocol::DecodeError::Kind::keyNotFound);
  const auto shortArray = TapOffsets::decode(object(25, "1", true));
  ASSERT_FALSE(shortArray);
  EXPECT_EQ(shortArray.error().kind, protocol::DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(shortArray.error().codingPath, "sumX");
}

}  // namespace
}  // namespace tamsel::swipe
