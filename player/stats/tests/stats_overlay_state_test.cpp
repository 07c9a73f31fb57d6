#include "player/stats/stats_overlay_state.h"

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {
using Level = StatsOverlayState::Level;

TEST(StatsOverlayState, RestoresTheStoredLevel) {
  platform::testing::TempFolder folder("stats-overlay");
  platform::ManualClock clock;
  auto defaults = platform::UserDefaults::openIn(folder.path(), "standard", clock);
  ASSERT_TRUE(defaults);
  struct Case {
    std::optional<std::string> stored;
    Level level, lastOn;
  };
  const std::vector<Case> cases{{"full", Level::full, Level::full},
                                {"off", Level::off, Level::full},
                                {"compact", Level::compact, Level::compact},
                                {"large", Level::off, Level::full},
                                {std::nullopt, Level::off, Level::full}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "overlay." + std::to_string(n++);
    if (c.stored) {
      ASSERT_TRUE((*defaults)->set(*c.stored, key));
    }
    const StatsOverlayState state(**defaults, key);
    EXPECT_EQ(state.level(), c.level) << c.stored.value_or("(none)");
    EXPECT_EQ(state.lastOn(), c.lastOn) << c.stored.value_or("(none)");
  }
  ASSERT_TRUE((*defaults)->set("full", "unkept"));
  EXPECT_EQ(StatsOverlayState(**defaults, std::nullopt).level(), Level::off);  // no key: not kept
  EXPECT_FALSE(StatsOverlayState(**defaults, std::nullopt).developer());
  ASSERT_TRUE((*defaults)->set(true, "stats.developer"));
  EXPECT_TRUE(StatsOverlayState(**defaults, std::nullopt).developer());
}

TEST(StatsOverlayState, WidthFoldingAndChangesOnlyWhenDifferent) {
  platform::testing::TempFolder folder("stats-overlay-fold");
  platform::ManualClock clock;
  auto defaults = platform::UserDefaults::openIn(folder.path(), "standard", clock);
  ASSERT_TRUE(defaults);
  StatsOverlayState state(**defaults, "level");
  std::vector<StatsOverlayState::Field> told;
  state.changes().observe([&](StatsOverlayState::Field field) { told.push_back(field); });
  EXPECT_EQ(state.occupiedWidth(), 0);
  state.setLevel(Level::compact);
  EXPECT_EQ(state.occupiedWidth(), 408);
  state.setLevel(Level::full);
  EXPECT_EQ(state.occupiedWidth(), 408);
  state.setLevel(Level::full);  // the same value: nobody is told
  state.toggleSection(2);
  EXPECT_EQ(state.folded(), std::set<int>{2});
  state.toggleSection(2);
  EXPECT_TRUE(state.folded().empty());
  using F = StatsOverlayState::Field;
  EXPECT_EQ(told, (std::vector<F>{F::level, F::level, F::folded, F::folded}));
  EXPECT_EQ(StatsOverlayState::parseLevel("compact"), Level::compact);
  EXPECT_EQ(StatsOverlayState::parseLevel("Full"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player
