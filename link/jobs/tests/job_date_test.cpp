#include "link/jobs/job_date.h"

#include <gtest/gtest.h>

namespace tamsel::link {
namespace {

TEST(JobDate, WritesUTCToTheMillisecondAndReadsItBack) {
  // 2026-03-01T12:34:56.789Z
  const auto date = JobDate::fromMilliseconds(1772368496789);
  EXPECT_EQ(date.text(), "2026-03-01T12:34:56.789");
  EXPECT_EQ(JobDate::parse(date.text()), date);
  const auto early = JobDate::fromMilliseconds(7);
  EXPECT_EQ(early.text(), "1970-01-01T00:00:00.007");
  const auto now = JobDate::now();
  EXPECT_EQ(JobDate::parse(now.text()), now);
}

TEST(JobDate, AcceptsAZoneDesignatorWithoutFraction) {
  EXPECT_EQ(JobDate::parse("2026-03-01T12:34:56Z"), JobDate::fromMilliseconds(1772368496000));
  EXPECT_EQ(JobDate::parse("2026-03-01T13:34:56+01:00"), JobDate::fromMilliseconds(1772368496000));
  EXPECT_EQ(JobDate::parse("2026-03-01T11:04:56-01:30"), JobDate::fromMilliseconds(1772368496000));
}

TEST(JobDate, RefusesOtherForms) {
  for (const char* text : {"", "2026-03-01", "2026-03-01T12:34:56", "2026-03-01T12:34:56.78",
                           "2026-03-01T12:34:56.789Z", "2026-02-30T12:34:56.000", "2026-03-01T24:00:00Z",
                           "2026-03-01 12:34:56Z", "2026-03-01T12:34:56+0100", "20x6-03-01T12:34:56Z"}) {
    EXPECT_FALSE(JobDate::parse(text)) << text;
  }
}

}  // namespace
}  // namespace tamsel::link
