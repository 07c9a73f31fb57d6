#include "player/chrome/player_localization.h"

namespace tamsel::player::chrome {

namespace {
PlayerLocalization::Add& hook() {
  static PlayerLocalization::Add add;
  return add;
}
}  // namespace

void PlayerLocalization::setHook(Add add) { hook() = std::move(add); }

void PlayerLocalization::registerBundle() {
  if (hook()) hook()(bundle);
}

}  // namespace tamsel::player::chrome
