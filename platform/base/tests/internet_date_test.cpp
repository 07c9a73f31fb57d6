// Internet date-times: written instants against Python's datetime (the nanoseconds and seconds since
// 1970 below were computed with datetime.fromisoformat), dates past the reach of nanoseconds, what
// was written when there is no zone, and the texts refused.
#include <gtest/gtest.h>

#include "platform/base/internet_date.h"

namespace tamsel::platform {
namespace {

using namespace std::chrono;

TEST(InternetDateTime, ReadsTheInstantOfEveryWrittenForm) {
  struct Case {
    const char* text;
    std::int64_t utcNanoseconds;
    int fractionDigits;
    int offsetMinutes;
  };
  const Case cases[] = {
      {"2026-12-19T10:00:02Z", 1797674402000000000, 0, 0},
      {"2024-05-01T12:30:00.1234567+02:00", 1714559400123456700, 7, 120},
      {"2024-02-29t23:59:59.5z", 1709251199500000000, 1, 0},
      {"2026-03-01T00:15:00-05:30", 1772343900000000000, 0, -330},
      {"1999-12-31T23:59:59.999999999Z", 946684799999999999, 9, 0},
      {"1999-12-31T23:59:59.9999999999Z", 946684799999999999, 10, 0},  // beyond nanoseconds: dropped
      {"2026-03-01T12:34:56.789+00:00", 1772368496789000000, 3, 0},
      {"2016-12-31T23:59:60Z", 1483228800000000000, 0, 0},  // the leap second: the next minute's first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto date = InternetDateTime::parse(c.text);
    ASSERT_TRUE(date);
    ASSERT_TRUE(date->utc());
    EXPECT_EQ(date->utc()->time_since_epoch().count(), c.utcNanoseconds);
    EXPECT_EQ(date->fractionDigits, c.fractionDigits);
    EXPECT_EQ(date->offset, minutes(c.offsetMinutes));
  }
}

// Media servers write "0001-01-01T00:00:00Z" for no date: a second far outside nanoseconds' reach.
TEST(InternetDateTime, DatesPastTheReachOfNanosecondsHaveTheirSecondOnly) {
  struct Case {
    const char* text;
    std::int64_t utcSeconds;
  };
  for (const auto& c : {Case{"0001-01-01T00:00:00.0000000Z", -62135596800}, Case{"9999-12-31T23:59:59Z", 253402300799},
                        Case{"1026-12-19T10:00:07Z", -29759320793}}) {
    SCOPED_TRACE(c.text);
    const auto date = InternetDateTime::parse(c.text);
    ASSERT_TRUE(date);
    ASSERT_TRUE(date->utcSeconds());
    EXPECT_EQ(date->utcSeconds()->time_since_epoch().count(), c.utcSeconds);
    EXPECT_FALSE(date->utc());
  }
  // Either end of the reach, a second inside it.
  EXPECT_TRUE(InternetDateTime::parse("1677-09-21T00:12:45.999999999Z")->utc());
  EXPECT_TRUE(InternetDateTime::parse("2262-04-11T23:47:15.999999999Z")->utc());
  EXPECT_FALSE(InternetDateTime::parse("2262-04-11T23:47:16Z")->utc());
  EXPECT_FALSE(InternetDateTime::parse("1677-09-21T00:12:44Z")->utc());
}

TEST(InternetDateTime, WithoutAZoneGivesWhatWasWrittenAndNoInstant) {
  const auto date = InternetDateTime::parse("2026-03-01T12:34:56.789");
  ASSERT_TRUE(date);
  EXPECT_FALSE(date->offset);
  EXPECT_FALSE(date->utcSeconds());
  EXPECT_FALSE(date->utc());
  EXPECT_EQ(date->written, sys_days(2026y / March / 1) + 12h + 34min + 56s);
  EXPECT_EQ(date->fraction, 789ms);
  EXPECT_EQ(date->fractionDigits, 3);
}

TEST(InternetDateTime, RefusesEverythingElse) {
  for (const char* text :
       {"", "2026-12-19", "2026-12-19T10:00Z", "2026-12-19 10:00:02Z", "2026-12-19T10:00:02.Z", "2026-12-19T10:00:02ZZ",
        "2026-12-19T10:00:02+0100", "2026-12-19T10:00:02+01", "2026-12-19T10:00:02+24:00", "2026-12-19T10:00:02+01:60",
        "2026-02-29T10:00:02Z", "2026-13-01T10:00:02Z", "2026-12-00T10:00:02Z", "2026-12-19T24:00:00Z",
        "2026-12-19T10:60:00Z", "2026-12-19T10:00:61Z", "+026-12-19T10:00:02Z", "2026-12-19T10:00:02Z ",
        "2026-12-19T10:00:02x", "2026-1a-19T10:00:02Z"}) {
    EXPECT_FALSE(InternetDateTime::parse(text)) << text;
  }
}

}  // namespace
}  // namespace tamsel::platform
