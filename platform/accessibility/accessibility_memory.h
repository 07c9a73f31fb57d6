#pragma once
// The in-memory twin of the Accessibility interface: the elements of a DeskWorld, as seen by the
// process `pid` (whose trust the world decides).
#include "platform/accessibility/accessibility.h"
#include "platform/sim/desk_world.h"

namespace tamsel::platform::accessibility {

class AccessibilityMemory final : public Accessibility {
 public:
  AccessibilityMemory(sim::DeskWorld& world, std::int32_t pid) : world_(world), pid_(pid) {}
  bool isProcessTrusted() const override { return world_.isTrusted(pid_); }
  bool isSecureEventInputEnabled() const override { return world_.isSecureEventInputEnabled(); }
  std::int32_t processIdentifier() const override { return pid_; }
  std::expected<AXValue, AXError> copyAttributeValue(const AXElementRef& element, std::string_view attribute) const override;
  AXError setAttributeValue(const AXElementRef& element, std::string_view attribute, const AXValue& value) override;
  std::expected<bool, AXError> isAttributeSettable(const AXElementRef& element, std::string_view attribute) const override;
  std::expected<AXValue, AXError> copyParameterizedAttributeValue(const AXElementRef& element, std::string_view attribute,
                                                                 const AXValue& parameter) const override;
  AXError performAction(const AXElementRef& element, std::string_view action) override;
  // In memory every answer comes at once; the time-out is only checked.
  AXError setMessagingTimeout(const AXElementRef&, double seconds) override {
    return seconds >= 0 ? AXError::success : AXError::illegalArgument;
  }

 private:
  sim::DeskWorld& world_;
  std::int32_t pid_;
};

}  // namespace tamsel::platform::accessibility
