// The localisation hook: the player's bundle goes to the hook a host set, and nowhere without one.
#include "player/chrome/player_localization.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel::player::chrome {
namespace {

TEST(PlayerLocalizationTest, HandsItsBundleToTheHookAndNothingWithoutOne) {
  PlayerLocalization::setHook({});
  PlayerLocalization::registerBundle();  // no hook: nothing to reach, nothing happens
  std::vector<std::string> handed;
  PlayerLocalization::setHook([&](const std::string& bundle) { handed.push_back(bundle); });
  PlayerLocalization::registerBundle();
  EXPECT_EQ(handed, (std::vector<std::string>{"TamselPlayer"}));
  PlayerLocalization::setHook({});
}

}  // namespace
}  // namespace tamsel::player::chrome
