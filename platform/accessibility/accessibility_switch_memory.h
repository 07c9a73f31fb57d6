#pragma once
// The in-memory twin of the desktop's accessibility switch: its status is a field, a failure can be
// set for either call, and every write is counted.
#include <optional>

#include "platform/accessibility/accessibility_switch.h"

namespace tamsel::platform::accessibility {

class AccessibilitySwitchMemory final : public AccessibilitySwitch {
 public:
  struct World {
    AccessibilityStatus status;
    std::optional<std::string> readFailure;   // read() answers it while set
    std::optional<std::string> writeFailure;  // setEnabled() answers it while set
    int writes = 0;
  };
  // `world` outlives the twin (a test keeps it, the switch goes to its owner).
  explicit AccessibilitySwitchMemory(World& world) : world_(world) {}
  std::expected<AccessibilityStatus, std::string> read() override;
  std::expected<void, std::string> setEnabled(bool enabled) override;

 private:
  World& world_;
};

}  // namespace tamsel::platform::accessibility
