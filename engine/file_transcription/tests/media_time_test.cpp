#include "engine/file_transcription/media_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine::FileTranscription {
namespace {

std::string text(const MediaTime& time) { return std::to_string(time.value) + " " + std::to_string(time.timescale); }

TEST(FileMediaTime, ComparesAndHashesByValue) {
  const MediaTime half(1, 2), thousandths(500, 1000), samples(8000, 16000);
  EXPECT_EQ(half, thousandths);
  EXPECT_EQ(half, samples);
  EXPECT_EQ(half.hashValue(), thousandths.hashValue());
  EXPECT_EQ(half.hashValue(), samples.hashValue());
  EXPECT_LT(half, MediaTime(501, 1000));
  EXPECT_EQ(std::unordered_set<MediaTime>({half, thousandths, samples}).size(), 1u);

  EXPECT_EQ(MediaTime::zero(), MediaTime(0, 1));
  EXPECT_EQ(MediaTime::zero(), MediaTime(0, 16000));
  EXPECT_EQ(MediaTime::zero().timescale, 1000000);
  EXPECT_EQ(text(MediaTime::zero() - MediaTime::zero()), "0 1");
}

TEST(FileMediaTime, ArithmeticIsExactInLowestTerms) {
  EXPECT_EQ(text(MediaTime(1500, 1000) + MediaTime(1, 3)), "11 6");
  EXPECT_EQ(text(MediaTime(1, 16000) + MediaTime(1, 1000)), "17 16000");
  EXPECT_EQ(text(MediaTime(1, 2) - MediaTime(500, 1000)), "0 1");
  EXPECT_EQ(text(MediaTime(1500, 1000).canonicalized()), "3 2");
  EXPECT_EQ(text(MediaTime(3, 4).scaled(2, 3)), "1 2");
  // Stored as given, not reduced.
  EXPECT_EQ(text(MediaTime(1500, 1000)), "1500 1000");
}

TEST(FileMediaTime, ConvertsToTheNearestUnitWithHalvesAwayFromZero) {
  struct Case {
    MediaTime time;
    std::int32_t to;
    std::int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{{-1, 2000}, 1000, -1},
                                         {{1, 2000}, 1000, 1},
                                         {{1, 3}, 1000, 333},
                                         {{2, 3}, 1000, 667},
                                         {{-1, 3}, 1000, -333},
                                         {{7, 1000}, 1000, 7}}) {
    const MediaTime converted = c.time.converted(c.to);
    EXPECT_EQ(converted.value, c.expected) << c.time.description() << " to " << c.to;
    EXPECT_EQ(converted.timescale, c.to);
  }
  EXPECT_EQ(text(MediaTime::fromSeconds(2.5, 1)), "3 1");
  EXPECT_EQ(text(MediaTime::fromSeconds(-2.5, 1)), "-3 1");
  EXPECT_EQ(text(MediaTime::fromSeconds(0.0005, 1000)), "1 1000");
  EXPECT_DOUBLE_EQ(MediaTime(11, 6).seconds(), 11.0 / 6.0);
}

TEST(FileMediaTime, RangesAreHalfOpen) {
  const MediaTimeRange range({1, 1}, {2, 1});
  EXPECT_TRUE(range.contains({1, 1}));
  EXPECT_TRUE(range.contains({2999, 1000}));
  EXPECT_FALSE(range.contains({3, 1}));
  EXPECT_FALSE(range.contains({999, 1000}));
  EXPECT_EQ(text(range.end()), "3 1");
  EXPECT_FALSE(MediaTimeRange({1, 1}, {0, 1}).contains({1, 1}));

  const MediaTimeRange first({0, 1}, {1, 1});
  EXPECT_FALSE(first.intersects(MediaTimeRange({1, 1}, {1, 1})));
  EXPECT_TRUE(first.intersects(MediaTimeRange({1, 2}, {3, 2})));
  EXPECT_TRUE(MediaTimeRange({1, 2}, {3, 2}).intersects(first));

  EXPECT_EQ(MediaTimeRange({8000, 16000}, {1, 1}), MediaTimeRange({1, 2}, {1000, 1000}));
  EXPECT_EQ(MediaTimeRange({8000, 16000}, {1, 1}).hashValue(), MediaTimeRange({1, 2}, {1000, 1000}).hashValue());
}

TEST(FileMediaTime, EndsAfterIsExactWhereTheEndWouldNotFit) {
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // start + duration is 2^64 - 2 over 1: no 64-bit value holds it, the comparison still answers.
  const MediaTimeRange huge({big, 1}, {big, 1});
  EXPECT_TRUE(huge.endsAfter({big, 1}));
  EXPECT_FALSE(MediaTimeRange({big, 2147483647}, {0, 1}).endsAfter({big, 2147483647}));
  EXPECT_TRUE(MediaTimeRange({-big, 3}, {1, 2147483647}).endsAfter({-big, 3}));
}

TEST(FileMediaTime, JSONKeepsThePairAndRefusesBadTimescalesAndDurations) {
  EXPECT_EQ(protocol::encode(MediaTime(1500, 1000)).dump(), R"({"timescale":1000,"value":1500})");
  auto decoded = protocol::decodeText<MediaTimeRange>(
      R"({"start":{"value":3,"timescale":2},"duration":{"value":1,"timescale":16000}})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(text(decoded->start), "3 2");
  EXPECT_EQ(text(decoded->duration), "1 16000");

  auto zero = protocol::decodeText<MediaTime>(R"({"value":5,"timescale":0})");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind, protocol::DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(zero.error().codingPath, "timescale");
  EXPECT_EQ(zero.error().message, "MediaTime timescale must be positive, found 0");

  auto negative = protocol::decodeText<MediaTimeRange>(
      R"({"start":{"value":0,"timescale":1000},"duration":{"value":-1,"timescale":1000}})");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().codingPath, "duration");
  EXPECT_EQ(negative.error().message, "MediaTimeRange duration must be non-negative, found -1");
  // The start is checked as a media time before the duration's sign.
  auto badStart = protocol::decodeText<MediaTimeRange>(
      R"({"start":{"value":0,"timescale":-3},"duration":{"value":-1,"timescale":1000}})");
  ASSERT_FALSE(badStart.has_value());
  EXPECT_EQ(badStart.error().codingPath, "start.timescale");

  EXPECT_EQ(protocol::decodeText<MediaTime>(R"({"value":5})").error().kind, protocol::DecodeError::Kind::keyNotFound);
  EXPECT_EQ(protocol::decodeText<MediaTime>(R"({"value":5,"timescale":4294967296})").error().kind,
            protocol::DecodeError::Kind::dataCorrupted);
}

// Seeded random pairs, small and near the ends of the 64-bit range, against fractions.Fraction.
TEST(FileMediaTime, AgreesWithPythonFractions) {
  std::mt19937_64 random(20261219);
  constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int32_t> scales = {1, 2, 3, 1000, 16000, 44100, 1000000, 2147483647, 2147483646};
  auto timescale = [&]() -> std::int32_t {
    if (random() % 2) return scales[random() % scales.size()];
    return static_cast<std::int32_t>(1 + random() % 2147483647);
  };
  auto value = [&]() -> std::int64_t {
    switch (random() % 4) {
      case 0: return static_cast<std::int64_t>(random() % 2000001) - 1000000;
      case 1: return static_cast<std::int64_t>(random() >> 20) * (random() % 2 ? 1 : -1);
      case 2: return max64 - static_cast<std::int64_t>(random() % 1000);
      default: return std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(random() % 1000);
    }
  };
  struct Case {
    std::string op;
    MediaTime a, b;
    std::int32_t to = 1;
    std::int64_t by = 1, over = 1;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 3000; ++i) {
    const std::string op = std::vector<std::string>{"add", "sub", "cmp", "conv", "scale"}[i % 5];
    Case c{op, {value(), timescale()}, {value(), timescale()}};
    c.to = timescale();
    c.by = static_cast<std::int64_t>(random() % 2001) - 1000;
    c.over = 1 + static_cast<std::int64_t>(random() % 100000);
    cases.push_back(c);
  }
  platform::testing::TempFolder folder("media-time");
  const auto input = folder.path() / "cases.txt";
  {
    std::ofstream out(input);
    for (const Case& c : cases) {
      out << c.op << ' ' << c.a.value << ' ' << c.a.timescale;
      if (c.op == "conv") out << ' ' << c.to;
      else if (c.op == "scale") out << ' ' << c.by << ' ' << c.over;
      else out << ' ' << c.b.value << ' ' << c.b.timescale;
      out << '\n';
    }
  }
  auto python = platform::testing::runProgram(
      {TAMSEL_PYTHON, platform::testing::sourcePath("engine/file_transcription/tests/media_time_reference.py"), input.string()});
  ASSERT_EQ(python.status, 0);
  std::istringstream lines(python.output);
  int representable = 0, nearTheEnds = 0;
  for (const Case& c : cases) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string what = c.op + " " + c.a.description() + (c.op == "conv" ? " to " + std::to_string(c.to) : " " + c.b.description());
    if (c.op == "cmp") {
      const auto order = c.a <=> c.b;
      EXPECT_EQ(std::to_string(order < 0 ? -1 : order > 0 ? 1 : 0), expected) << what;
      EXPECT_EQ(c.a == c.b, expected == "0") << what;
      continue;
    }
    if (expected == "none") continue;  // not representable: a caller error the engine never makes
    ++representable;
    if (c.a.value > (max64 >> 1) || c.a.value < -(max64 >> 1)) ++nearTheEnds;
    if (c.op == "conv") {
      EXPECT_EQ(std::to_string(c.a.converted(c.to).value), expected) << what;
    } else if (c.op == "scale") {
      EXPECT_EQ(text(c.a.scaled(c.by, c.over)), expected) << what << " by " << c.by << "/" << c.over;
    } else {
      EXPECT_EQ(text(c.op == "add" ? c.a + c.b : c.a - c.b), expected) << what;
    }
  }
  // The draw must leave enough representable results to mean something.
  EXPECT_GT(representable, 500);
  EXPECT_GT(nearTheEnds, 50);
  std::printf("%d representable results, %d of them from values near the 64-bit ends\n", representable, nearTheEnds);
}

TEST(FileMediaTimeDeath, UnrepresentableResultsStopWithADiagnostic) {
  constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
  EXPECT_DEATH((void)(MediaTime(max64, 1) + MediaTime(1, 1)), "does not fit");
  EXPECT_DEATH((void)MediaTime(max64, 1).converted(2), "does not fit");
  EXPECT_DEATH((void)MediaTime(1, 0), "timescale must be at least 1");
  EXPECT_DEATH((void)MediaTimeRange({0, 1}, {-1, 1}), "duration must not be negative");
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
