#include "platform/accessibility/accessibility_switch_memory.h"

namespace tamsel::platform::accessibility {

std::expected<AccessibilityStatus, std::string> AccessibilitySwitchMemory::read() {
  if (world_.readFailure) return std::unexpected(*world_.readFailure);
  return world_.status;
}

std::expected<void, std::string> AccessibilitySwitchMemory::setEnabled(bool enabled) {
  if (world_.writeFailure) return std::unexpected(*world_.writeFailure);
  ++world_.writes;
  world_.status.enabled = enabled;
  return {};
}

}  // namespace tamsel::platform::accessibility
