#include "platform/accessibility/accessibility_memory.h"

namespace tamsel::platform::accessibility {

// An untrusted process gets kAXErrorAPIDisabled from every element call.
std::expected<AXValue, AXError> AccessibilityMemory::copyAttributeValue(const AXElementRef& element,
                                                                       std::string_view attribute) const {
  if (!isProcessTrusted()) return std::unexpected(AXError::apiDisabled);
  return world_.copyAttribute(element, attribute);
}

AXError AccessibilityMemory::setAttributeValue(const AXElementRef& element, std::string_view attribute, const AXValue& value) {
  if (!isProcessTrusted()) return AXError::apiDisabled;
  return world_.setAttribute(element, attribute, value);
}

std::expected<bool, AXError> AccessibilityMemory::isAttributeSettable(const AXElementRef& element,
                                                                     std::string_view attribute) const {
  if (!isProcessTrusted()) return std::unexpected(AXError::apiDisabled);
  return world_.isAttributeSettable(element, attribute);
}

std::expected<AXValue, AXError> AccessibilityMemory::copyParameterizedAttributeValue(const AXElementRef& element,
                                                                                    std::string_view attribute,
                                                                                    const AXValue& parameter) const {
  if (!isProcessTrusted()) return std::unexpected(AXError::apiDisabled);
  return world_.copyParameterizedAttribute(element, attribute, parameter);
}

AXError AccessibilityMemory::performAction(const AXElementRef& element, std::string_view action) {
  if (!isProcessTrusted()) return AXError::apiDisabled;
  return world_.performAction(element, action);
}

}  // namespace tamsel::platform::accessibility
