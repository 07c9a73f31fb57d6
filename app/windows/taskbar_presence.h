#pragma once
// TaskbarPresence: the application's activation policy as Linux keeps it: whether it presents
// itself as a regular application (in the taskbar) or an accessory one (only its tray item). Kept
// and logged as the windows and WindowPresence set it; it has no visible effect here (the window
// manager lists every window).
#include <string_view>

#include "platform/os/logger.h"

namespace tamsel::app::windows {

class TaskbarPresence {
 public:
  enum class Policy { regular, accessory };
  static std::string_view name(Policy policy) { return policy == Policy::regular ? "regular" : "accessory"; }

  explicit TaskbarPresence(Policy start = Policy::accessory) : policy_(start) {}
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
