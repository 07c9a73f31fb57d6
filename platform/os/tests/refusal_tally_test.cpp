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
  // "cap": 64 counters (10.0.0.9 and 63 others); each of the 7 past them took a counter of 1 over, so
  // its count is a range; three named, most first, the rest counted whole.
  EXPECT_TRUE(line->text.starts_with("76 for cap (6 from 10.0.0.9, 1-2 from 10.0.63.1, 1-2 from 10.0.64.1, 66 from other sources); "
                                     "1 for reason 0 (from 10.1.0.1); "))
      << line->text;
  EXPECT_TRUE(line->text.ends_with("; 4 for other reasons")) << line->text;
}

// A flooder that comes after a spread of one-off decoys from every spare address is still the source
// named first, with its count to within what the counter it took over held; decoys are not named above it.
TEST(RefusalTallyTest, AHeavySourceAfterManyDecoysIsNamedWithItsCount) {
  struct Case {
    std::size_t decoys, heavy, interleaved;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {64, 3000, 0, "3064 for refused (3000-3001 from 10.9.9.9, 1 from 10.0.0.2, 1 from 10.0.0.3, 61 from other sources); "},
      {500, 3000, 0, "3500 for refused (3000-3007 from 10.9.9.9, 1-8 from 10.0.1.199, 1-8 from 10.0.1.200, 477 from other sources); "},
      // The flooder's refusals scattered among 3,000 fresh decoys: 1 in 31 of the refusals is more than
      // one counter's share, so it keeps one.
      {3000, 100, 30, "3100 for refused (100 from 10.9.9.9, 1-48 from 10.0.11.212, 1-48 from 10.0.11.213, 2904 from other sources); "},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    RefusalTally tally(clock);
    ASSERT_TRUE(tally.count("warm-up"));
    std::size_t heavyLeft = c.heavy;
    for (std::size_t i = 0; i < c.decoys; ++i) {
      EXPECT_FALSE(tally.count("refused", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
      if (c.interleaved > 0 && i % c.interleaved == 0 && heavyLeft > 0) {
        EXPECT_FALSE(tally.count("refused", "10.9.9.9"));
        --heavyLeft;
      }
    }
    for (; heavyLeft > 0; --heavyLeft) EXPECT_FALSE(tally.count("refused", "10.9.9.9"));
    clock.advance(60s);
    const auto line = tally.count("other");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->count, c.decoys + c.heavy + 1);
    EXPECT_TRUE(line->text.starts_with(c.starts)) << line->text;
    const auto heavy = line->text.find(" from 10.9.9.9");
    ASSERT_NE(heavy, std::string::npos) << line->text;
    EXPECT_LT(heavy, line->text.find(" from 10.0.")) << "the flooder comes first: " << line->text;
  }
}

}  // namespace
}  // namespace tamsel::platform
