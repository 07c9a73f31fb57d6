#pragma once
// ActivationPolicy: whether the application presents itself as a regular application (a Dock icon)
// or an accessory one (only its tray item). Kept and logged as the windows and the Dock-presence rule
// set it; on Linux it has no visible effect (the window manager lists every window).
#include <string_view>

#include "platform/os/logger.h"

namespace tamsel::app::windows {

class ActivationPolicy {
 public:
  enum class Policy { regular, accessory };
  static std::string_view name(Policy policy) { return policy == Policy::regular ? "regular" : "accessory"; }

  explicit ActivationPolicy(Policy start = Policy::accessory) : policy_(start) {}
  Policy policy() const { return policy_; }
  void set(Policy policy);
  // How many times it changed (tests follow the rule's steps by it).
  int changes() const { return changes_; }

 private:
  Policy policy_;
  int changes_ = 0;
  platform::Logger log_{"org.tamsel", "Windows"};
};

}  // namespace tamsel::app::windows
