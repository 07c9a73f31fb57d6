#pragma once
// PlayerLocalization: adds the player library's resource bundle to the bundles the machine-
// translation notice inspects. That list lives in the application's settings, which the player
// cannot reach: the host fills the hook with the way to add a bundle by name (adding one it already
// holds changes nothing); without a hook registering does nothing. Main thread.
#include <functional>
#include <string>

namespace tamsel::player::chrome {

struct PlayerLocalization {
  static constexpr const char* bundle = "TamselPlayer";
  using Add = std::function<void(const std::string& bundle)>;
  static void setHook(Add add);
  // Hands `bundle` to the hook.
  static void registerBundle();
};

}  // namespace tamsel::player::chrome
