#include "platform/os/refusal_tally.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;

// The first refusal is written at once; those of the next minute make one line, each reason with its
// own count and its sources, most first: one refusal from one address is not read as the 999 of
// another reason from another beside it.
TEST(RefusalTallyTest, ALineCountsEachReasonAndSourceApart) {
  ManualClock clock;
  RefusalTally tally(clock);
  auto first = tally.count("16 from one source", "127.0.0.151");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count, 1u);
  EXPECT_EQ(first->text, "16 from one source (from 127.0.0.151)");
  for (int i = 0; i < 998; ++i) EXPECT_FALSE(tally.count("256 in all", "127.0.0.1"));
  EXPECT_FALSE(tally.count("16 from one source", "127.0.0.151"));
  clock.advance(60s);
  auto next = tally.count("256 in all", "127.0.0.1");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->count, 1000u);
  EXPECT_EQ(next->text, "999 for 256 in all (from 127.0.0.1); 1 for 16 from one source (from 127.0.0.151)");
  clock.advance(60s);
  auto unnamed = tally.count("not this user's");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->text, "not this user's") << "no source, none named; the last line's counts are gone";
}

// A flood from many sources and of many reasons holds a bounded tally and writes a bounded line.
TEST(RefusalTallyTest, ManySourcesAndReasonsStayBounded) {
  ManualClock clock;
  RefusalTally tally(clock);
  ASSERT_TRUE(tally.count("warm-up"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(tally.count("cap", "10.0.0.9"));
  for (int i = 0; i < 70; ++i) EXPECT_FALSE(tally.count("cap", "10.0." + std::to_string(i) + ".1"));
  for (std::size_t i = 0; i < RefusalTally::namedReasons + 3; ++i) EXPECT_FALSE(tally.count("reason " + std::to_string(i), "10.1.0.1"));
  clock.advance(60s);
  auto line = tally.count("cap", "10.0.0.9");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->count, 5u + 70u + RefusalTally::namedReasons + 3u + 1u);
  // "cap": 64 sources tracked (10.0.0.9 and 63 others), 7 past them; three named, most first.
  EXPECT_TRUE(line->text.starts_with("76 for cap (6 from 10.0.0.9, 1 from 10.0.0.1, 1 from 10.0.1.1, 61 from 61 other sources, 7 from "
                                     "sources past the first 64); 1 for reason 0 (from 10.1.0.1); "))
      << line->text;
  EXPECT_TRUE(line->text.ends_with("; 4 for other reasons")) << line->text;
}

}  // namespace
}  // namespace tamsel::platform
