#include "protocol/service/media_time.h"

#include <limits>

#include <gtest/gtest.h>

#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::expectRoundTrip;
using testing::read;
using testing::readError;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(MediaTime, ExactRationalComparisonAndHash) {
  EXPECT_EQ(MediaTime(1, 2), MediaTime(8000, 16000));
  EXPECT_EQ(std::hash<MediaTime>{}(MediaTime(1, 2)), std::hash<MediaTime>{}(MediaTime(8000, 16000)));
  EXPECT_EQ(MediaTime::zero(), MediaTime(0, 16000));
  EXPECT_EQ(MediaTime::zero().hashValue(), MediaTime(0, 16000).hashValue());
  EXPECT_EQ(MediaTime(-3, 6).hashValue(), MediaTime(-1, 2).hashValue());
  EXPECT_LT(MediaTime(1, 3), MediaTime(1, 2));
  EXPECT_LT(MediaTime(kMax64, 2), MediaTime(kMax64, 1));
  EXPECT_GT(MediaTime(kMax64, 1), MediaTime(kMax64, 2));
  EXPECT_LE(MediaTime(1, 2), MediaTime(500000, 1000000));
  EXPECT_GE(MediaTime(1, 2), MediaTime(500000, 1000000));
  EXPECT_LT(MediaTime(std::numeric_limits<std::int64_t>::min(), 1), MediaTime(-1, std::numeric_limits<std::int32_t>::max()));
  EXPECT_NE(MediaTime(std::numeric_limits<std::int64_t>::min(), 7).hashValue(), 0u);  // no overflow in the reduction
}

TEST(MediaTime, ConversionRoundsHalvesAwayFromZero) {
  struct Case {
    MediaTime from;
    std::int32_t to;
    std::int64_t value;
  };
  const std::vector<Case> cases = {
      {MediaTime(1, 16000), 1000000, 63},   {MediaTime(-1, 16000), 1000000, -63}, {MediaTime(16000, 16000), 1000, 1000},
      {MediaTime(5, 1000), 1000, 5},        {MediaTime(3, 2), 1, 2},              {MediaTime(-3, 2), 1, -2},
      {MediaTime(1, 3), 1000000, 333333},   {MediaTime(2, 3), 1000000, 666667},   {MediaTime(kMax64, 16000), 16000, kMax64},
  };
  for (const auto& c : cases) {
    const auto converted = c.from.converted(c.to);
    ASSERT_TRUE(converted.has_value()) << c.from.description();
    EXPECT_EQ(converted->value, c.value) << c.from.description();
    EXPECT_EQ(converted->timescale, c.to);
  }
  EXPECT_EQ(MediaTime(kMax64, 1).converted(1000000), std::nullopt);
  EXPECT_EQ(MediaTime(5, 1000).converted(1000)->timescale, 1000);
}

TEST(MediaTime, FactoriesSecondsAndText) {
  EXPECT_EQ(MediaTime::samples(16000).description(), "16000/16000");
  EXPECT_EQ(MediaTime::microseconds(5).timescale, MediaTime::microsecondTimescale);
  EXPECT_EQ(MediaTime::milliseconds(1500).seconds(), 1.5);
  EXPECT_EQ(MediaTime::fromSeconds(0.0000025, 1000000)->value, 3);
  EXPECT_EQ(MediaTime::fromSeconds(0.0000015, 1000000)->value, 2);
  EXPECT_EQ(MediaTime::fromSeconds(-0.0000025, 1000000)->value, -3);
  EXPECT_EQ(MediaTime::fromSeconds(1.5, 1000000)->value, 1500000);
  EXPECT_EQ(MediaTime::fromSeconds(std::numeric_limits<double>::quiet_NaN(), 1000000), std::nullopt);
  EXPECT_EQ(MediaTime::fromSeconds(1e13, 1000000), std::nullopt);
}

TEST(MediaTime, WireFormAndReadingErrors) {
  expectRoundTrip(MediaTime(1500000, 1000000), R"({"timescale":1000000,"value":1500000})");
  expectRoundTrip(MediaTime(-7, 16000), R"({"timescale":16000,"value":-7})");
  struct Case {
    std::string json;
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"value":5,"timescale":0})", "timescale", "timescale 0 is not positive"},
      {R"({"value":5,"timescale":-3})", "timescale", "timescale -3 is not positive"},
  };
  for (const auto& c : cases) {
    const auto error = readError<MediaTime>(c.json);
    EXPECT_EQ(error.kind, DecodeError::Kind::dataCorrupted);
    EXPECT_EQ(error.codingPath, c.path);
    EXPECT_EQ(error.message, c.message);
  }
  EXPECT_EQ(readError<MediaTime>(R"({"value":5,"timescale":2147483648})").kind, DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(readError<MediaTime>(R"({"timescale":1})").kind, DecodeError::Kind::keyNotFound);
}

TEST(MediaTimeRange, EndNotBeforeStart) {
  expectRoundTrip(MediaTimeRange(MediaTime::samples(0), MediaTime::samples(480000)),
                  R"({"end":{"timescale":16000,"value":480000},"start":{"timescale":16000,"value":0}})");
  const auto error = readError<MediaTimeRange>(
      R"({"start":{"value":5,"timescale":1000},"end":{"value":4,"timescale":1000}})");
  EXPECT_EQ(error.kind, DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(error.codingPath, "end");
  EXPECT_EQ(error.message, "range ends at 4/1000, before 5/1000");
  EXPECT_EQ(read<MediaTimeRange>(R"({"start":{"value":5,"timescale":1000},"end":{"value":5,"timescale":1000}})"),
            MediaTimeRange(MediaTime(5, 1000), MediaTime(5, 1000)));
  const auto empty =
      read<MediaTimeRange>(R"({"start":{"value":1,"timescale":2},"end":{"value":8000,"timescale":16000}})");
  EXPECT_EQ(empty.start, empty.end);
  EXPECT_EQ(readError<MediaTimeRange>(R"({"start":{"value":1,"timescale":0},"end":{"value":1,"timescale":1}})")
                .codingPath,
            "start.timescale");
  EXPECT_EQ(MediaTimeRange(MediaTime(1, 2), MediaTime(1, 1)).hashValue(),
            MediaTimeRange(MediaTime(8000, 16000), MediaTime(16000, 16000)).hashValue());
}

}  // namespace
}  // namespace tamsel::protocol
