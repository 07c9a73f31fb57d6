#pragma once
// The desktop's accessibility switch over the session bus: org.a11y.Bus's properties at
// /org/a11y/bus, which at-spi-bus-launcher serves (where it does not run, both calls fail: it is never
// started for them), each call bounded by the bus's timeout. Blocks its caller for that long at most.
#include <memory>

#include "platform/accessibility/accessibility_switch.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::accessibility {

class DBusAccessibilitySwitch final : public AccessibilitySwitch {
 public:
  explicit DBusAccessibilitySwitch(std::shared_ptr<session::SessionBus> bus) : bus_(std::move(bus)) {}
  std::expected<AccessibilityStatus, std::string> read() override;
  std::expected<void, std::string> setEnabled(bool enabled) override;

 private:
  std::shared_ptr<session::SessionBus> bus_;
};

}  // namespace tamsel::platform::accessibility
