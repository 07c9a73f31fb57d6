#include <gtest/gtest.h>

#include <atomic>

#include <QProgressBar>
#include <QPushButton>

#include "app/settings/views/pages/engine_rows.h"
#include "app/settings/views/pages/memory_bar.h"
#include "app/settings/views/match_text.h"
#include "app/settings/views/rows/engine_details_row.h"
#include "app/settings/views/rows/memory_row.h"
#include "app/views/kit/setting_line.h"
#include "app/runtime/tests/runtime_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace kit = platform::ui::testing;

std::string detailOf(QWidget& row) {
  kit::settle();
  // The views have no Q_OBJECT of their own, so findChild<SettingLine*> would take any widget.
  for (auto* child : row.findChildren<QWidget*>())
    if (auto* line = dynamic_cast<views::SettingLine*>(child); line && line->isVisibleTo(&row))
      return line->detail() ? line->detail()->source() : "";
  return "";
}

TEST(EngineDetailsRowTest, ItReadsTheConfigurationEachTimeItIsShownAndOpensOnlyWithOne) {
  kit::app();
  int reads = 0;
  std::string model = "pack-a";
  EngineDetailsRow row(std::nullopt, {.read = [&] {
                                        ++reads;
                                        settings_pages::EngineConfiguration config;
                                        config.model = model;
                                        return config;
                                      }});
  EXPECT_EQ(detailOf(row), "");
  // Toggled while the row is not shown (no pointer can reach it): opened, nothing read yet.
  kit::find<QPushButton>(row, "engineToggle")->click();
  kit::settle();
  EXPECT_TRUE(row.isOpen());
  EXPECT_FALSE(kit::find<settings_pages::EngineRows>(row, "engineRows")) << "nothing to open before the row was shown";

  row.show();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(detailOf(row), "pack-a");
  ASSERT_TRUE(kit::find<settings_pages::EngineRows>(row, "engineRows"));
  EXPECT_EQ(kit::shownText(*kit::find(row, "engineToggle")), "Hide");
  kit::snapshot(row, "engine_memory_rows", "engine_details_open");

  model = "pack-b";  // a switch elsewhere shows only on the next showing
  kit::click(*kit::find<QPushButton>(row, "engineToggle"));
  EXPECT_EQ(detailOf(row), "pack-a");
  EXPECT_FALSE(row.isOpen());
  EXPECT_FALSE(kit::find<settings_pages::EngineRows>(row, "engineRows")) << "Hide removes the list";
  row.hide();
  row.show();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(detailOf(row), "pack-b");
}

TEST(MemoryRowTest, ItSamplesAtOnceThenEveryTwoSecondsOnlyWhileShown) {
  kit::app();
  testing::DrivenMain driven;
  platform::ManualClock clock;
  std::atomic<int> samples = 0;
  MemoryRow row({.main = driven.main.executor(), .clock = clock, .sample = [&] {
                   ++samples;
                   return settings_pages::MemoryUsage{.app = 300u << 20, .cache = 100u << 20, .inputMethod = std::nullopt};
                 }});
  EXPECT_TRUE(kit::find<QProgressBar>(row, "memoryBusy"));
  row.show();
  ASSERT_TRUE(driven.main.runUntil([&] { return row.memory().has_value(); }));
  EXPECT_EQ(samples, 1);
  kit::settle();
  auto* bar = kit::find<settings_pages::MemoryBar>(row, "memoryBar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->shownParts().size(), 2u) << "no input-method part while it does not run";
  kit::snapshot(row, "engine_memory_rows", "memory_row");

  clock.advance(std::chrono::milliseconds(1999));
  driven.settle();
  EXPECT_EQ(samples, 1);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(driven.main.runUntil([&] { return samples == 2; }));

  row.hide();
  driven.settle();
  clock.advance(std::chrono::seconds(10));
  driven.settle();
  EXPECT_EQ(samples, 2);
  row.show();  // shown again: samples at once
  ASSERT_TRUE(driven.main.runUntil([&] { return samples == 3; }));
  row.hide();
  driven.settle();
}

}  // namespace
}  // namespace tamsel::app::settings_rows
