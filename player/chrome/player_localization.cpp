#include "player/chrome/player_localization.h"

#include <algorithm>

namespace tamsel::player::chrome {

namespace {
PlayerLocalization::Bundles& hook() {
  static PlayerLocalization::Bundles bundles;
  return bundles;
}
}  // namespace

void PlayerLocalization::setHook(Bundles bundles) { hook() = std::move(bundles); }

void PlayerLocalization::registerBundle() {
  if (!hook()) return;
  std::vector<std::string>& list = hook()();
  if (std::find(list.begin(), list.end(), bundle) == list.end()) list.emplace_back(bundle);
}

}  // namespace tamsel::player::chrome
