#pragma once
// The Accessibility interface (AXUIElement): this process's trust, the system-wide secure-input
// flag, and attribute reads and writes, parameterised attributes and actions on the elements of
// other applications, with the interface's error codes. Text is UTF-16 and every range counts
// UTF-16 units, as the interface reports them.
//
// Backends: accessibility_memory.h (a DeskWorld in this process), accessibility_sim.h (the
// simulated desktop). Calls are synchronous: they block while the other application answers, at
// most the messaging time-out.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/ax_value.h"

namespace tamsel::platform::accessibility {

using sim::AXElementRef;
using sim::AXError;
using sim::AXValue;
using sim::Point;
using sim::Rect;
using sim::Size;
using sim::TextRange;
namespace AXNames = sim::AXNames;

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // AXIsProcessTrusted.
  virtual bool isProcessTrusted() const = 0;
  // IsSecureEventInputEnabled: some process has secure event input on (a password field has the focus).
  virtual bool isSecureEventInputEnabled() const = 0;
  // This process's pid.
  virtual std::int32_t processIdentifier() const = 0;

  static AXElementRef systemWideElement() { return AXElementRef::systemWide(); }
  static AXElementRef applicationElement(std::int32_t pid) { return AXElementRef::application(pid); }

  virtual std::expected<AXValue, AXError> copyAttributeValue(const AXElementRef& element, std::string_view attribute) const = 0;
  virtual AXError setAttributeValue(const AXElementRef& element, std::string_view attribute, const AXValue& value) = 0;
  virtual std::expected<bool, AXError> isAttributeSettable(const AXElementRef& element, std::string_view attribute) const = 0;
  virtual std::expected<AXValue, AXError> copyParameterizedAttributeValue(const AXElementRef& element, std::string_view attribute,
                                                                         const AXValue& parameter) const = 0;
  virtual AXError performAction(const AXElementRef& element, std::string_view action) = 0;
  // The longest a request on `element` waits; on the system-wide element it sets the default for
  // every element. 0 restores the interface's default.
  virtual AXError setMessagingTimeout(const AXElementRef& element, double seconds) = 0;
};

// Typed reads: the value when the read succeeds and has that type.
std::optional<std::u16string> copyText(const Accessibility& ax, const AXElementRef& element, std::string_view attribute);
std::optional<AXElementRef> copyElement(const Accessibility& ax, const AXElementRef& element, std::string_view attribute);
std::optional<TextRange> copyRange(const Accessibility& ax, const AXElementRef& element, std::string_view attribute);
// The name of a value's type, as the log says it ("String", "range", "point", "element"...).
std::string valueClassName(const AXValue& value);
// A role as a log reader reads it: the desktop's accessibility (AT-SPI) name of the role this layer
// answers ("AXTextArea" is "text area", "AXTextField" "entry"), an unlisted "AXSomeRole" in words
// ("some role"), anything else (an error's text) as it stands.
std::string roleWords(std::string_view role);

}  // namespace tamsel::platform::accessibility
