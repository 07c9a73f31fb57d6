#pragma once
// PlayerLocalization: adds the player library's resource bundle to the bundles the machine-
// translation notice inspects. That list lives in the application's settings, which the player
// cannot reach: the host fills the hook with access to it; without a hook registering does nothing.
// Main thread.
#include <functional>
#include <string>
#include <vector>

namespace tamsel::player::chrome {

struct PlayerLocalization {
  static constexpr const char* bundle = "TamselPlayer";
  using Bundles = std::function<std::vector<std::string>&()>;
  static void setHook(Bundles bundles);
  // Appends the bundle unless the list already holds it.
  static void registerBundle();
};

}  // namespace tamsel::player::chrome
