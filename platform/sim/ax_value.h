#pragma once
// What the Accessibility interface exchanges: element references, attribute values and the
// interface's error codes (the values of AXError, which the Parts log as decimal numbers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/sim/desk_types.h"

namespace tamsel::platform::sim {

enum class AXError : std::int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notImplemented = -25208,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
};

inline std::int32_t code(AXError error) { return static_cast<std::int32_t>(error); }

// An element of the desktop: the system-wide element, an application (by pid), a window (by window
// number) or a text field (by field id).
struct AXElementRef {
  enum class Kind { systemWide, application, window, field };
  Kind kind = Kind::systemWide;
  std::int32_t pid = 0;  // the owning application; 0 for the system-wide element
  std::int64_t id = 0;   // window number or field id
  bool operator==(const AXElementRef&) const = default;
  static AXElementRef systemWide() { return {}; }
  static AXElementRef application(std::int32_t pid) { return {Kind::application, pid, 0}; }
};
std::string_view name(AXElementRef::Kind kind);
std::optional<AXElementRef::Kind> parseElementKind(std::string_view text);

// An attribute value; text is UTF-16, as the interface counts it.
using AXValue = std::variant<std::monostate, bool, std::int64_t, double, std::u16string, TextRange, Point, Size,
                             Rect, AXElementRef, std::vector<AXElementRef>>;

// Attribute, parameterised attribute and action names the desktop answers.
namespace AXNames {
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view focusedApplication = "AXFocusedApplication";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view placeholderValue = "AXPlaceholderValue";
inline constexpr std::string_view selectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view selectedText = "AXSelectedText";
inline constexpr std::string_view numberOfCharacters = "AXNumberOfCharacters";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view windows = "AXWindows";
inline constexpr std::string_view window = "AXWindow";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view position = "AXPosition";
inline constexpr std::string_view size = "AXSize";
inline constexpr std::string_view frontmost = "AXFrontmost";
inline constexpr std::string_view main = "AXMain";
inline constexpr std::string_view focused = "AXFocused";
inline constexpr std::string_view manualAccessibility = "AXManualAccessibility";
inline constexpr std::string_view enhancedUserInterface = "AXEnhancedUserInterface";
inline constexpr std::string_view boundsForRange = "AXBoundsForRange";
inline constexpr std::string_view stringForRange = "AXStringForRange";
inline constexpr std::string_view raise = "AXRaise";
inline constexpr std::string_view secureTextField = "AXSecureTextField";
}  // namespace AXNames

}  // namespace tamsel::platform::sim
