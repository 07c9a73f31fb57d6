// CaptionWindowLedger on a wall clock the test moves.
#include "player/captions/caption_window_ledger.h"

#include <gtest/gtest.h>

namespace tamsel::player {
namespace {

struct LedgerTest : ::testing::Test {
  WallTime now{std::chrono::seconds(1'000'000)};
  CaptionWindowLedger ledger{[this] { return now; }};
  void pass(double seconds) { now += std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)); }
};

TEST_F(LedgerTest, RecordsAWindowFromBeginToEnd) {
  ledger.begin(64000, 960000);
  pass(2.5);
  ledger.segment(64000, "English", 9.0);
  pass(1);
  ledger.segment(64000, std::nullopt, 7.0);
  ledger.segment(64000, "English", 12.5);
  EXPECT_TRUE(ledger.windows().front().running());
  pass(0.5);
  ledger.end(64000, "done");
  const auto record = ledger.windows().front();
  EXPECT_EQ(record.from(), 4.0);
  EXPECT_EQ(record.to(), 60.0);
  EXPECT_EQ(record.languages, (std::vector<std::optional<std::string>>{"English", std::nullopt, "English"}));
  EXPECT_EQ(record.segments(), 3);
  EXPECT_DOUBLE_EQ(*record.firstSegmentSeconds, 2.5);
  EXPECT_DOUBLE_EQ(*record.totalSeconds, 4.0);
  EXPECT_EQ(record.reached, 12.5);
  EXPECT_EQ(record.outcome, "done");
  EXPECT_FALSE(record.running());
  // A second end overwrites.
  pass(1);
  ledger.end(64000, "interrupted");
  EXPECT_DOUBLE_EQ(*ledger.windows().front().totalSeconds, 5.0);
  EXPECT_EQ(ledger.windows().front().outcome, "interrupted");
}

TEST_F(LedgerTest, ABeginAtTheSameSampleReusesTheRecordInItsPlace) {
  ledger.begin(100, 200);
  ledger.segment(100, "French", 30.0);
  ledger.attach(100, 1.5, 12.0, engine::CaptionWindowReport{.batches = 3});
  ledger.end(100, "failed");
  ledger.begin(300, 400);
  pass(3);
  ledger.begin(100, 250);
  const auto windows = ledger.windows();
  ASSERT_EQ(windows.size(), 2u);
  const auto& retried = windows.front();
  EXPECT_EQ(retried.fromSample, 100);
  EXPECT_EQ(retried.toSample, 250);
  EXPECT_EQ(retried.started, now);
  EXPECT_TRUE(retried.languages.empty());
  EXPECT_FALSE(retried.firstSegmentSeconds || retried.totalSeconds || retried.outcome);
  EXPECT_EQ(retried.reached, 30.0);
  EXPECT_EQ(retried.readySeconds, 1.5);
  EXPECT_EQ(retried.report->batches, 3);
}

TEST_F(LedgerTest, MakesARecordForAnUnknownWindowAndKeepsTheNewest24) {
  ledger.end(16000, "done");
  const auto made = ledger.windows().front();
  EXPECT_EQ(made.toSample, 16000);
  EXPECT_EQ(made.reached, 1.0);
  EXPECT_DOUBLE_EQ(*made.totalSeconds, 0.0);

  for (std::int64_t i = 1; i <= 24; ++i) ledger.begin(i * 32000, i * 32000 + 16000);
  const auto windows = ledger.windows();
  ASSERT_EQ(windows.size(), 24u);
  EXPECT_EQ(windows.front().fromSample, 32000);
  EXPECT_EQ(windows.back().fromSample, 24 * 32000);
  ledger.clear();
  EXPECT_TRUE(ledger.windows().empty());
}

}  // namespace
}  // namespace tamsel::player
