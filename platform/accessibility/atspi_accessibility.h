#pragma once
// The Accessibility interface over AT-SPI (libatspi) on an X11 desktop. The frontmost application
// is the owner of the window manager's active window (_NET_ACTIVE_WINDOW, _NET_WM_PID); its AT-SPI
// application is the one with that pid, and its focused element the descendant in the focused
// state. Fields report their role (a password role is "AXTextField" with the subrole
// "AXSecureTextField"), text, selection, placeholder ("placeholder-text" attribute), frame and range
// bounds, every offset converted from AT-SPI's code points to UTF-16 units. A secure field's text is
// never read: every text read checks the role first. Bounds are in the global top-left space.
// A GTK 3 entry shown in clear with the password input purpose reports the plain text role, and no
// state or attribute of it tells it from a plain entry: only the input method (IBus's content
// purpose) knows it as secure.
//
// What AT-SPI lacks: the switches that turn accessibility on in another application
// ("AXManualAccessibility", "AXEnhancedUserInterface") succeed and do nothing, and the desktop-wide
// org.a11y.Status.IsEnabled is not changed here (AccessibilityKeptOn keeps it on while the program
// runs); "AXMain" of a window succeeds and does nothing;
// "AXFrontmost" and "AXRaise" ask the window manager to activate the application's window. The
// messaging time-out is AT-SPI's one time-out for every call. Trust is the accessibility bus
// answering. Elements are kept in a table of this object (the most recent 512).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/accessibility/accessibility.h"

namespace tamsel::platform::accessibility {

class AtspiAccessibility final : public Accessibility {
 public:
  // Connects to the accessibility bus (through the session bus) and to the X display (`display`,
  // empty for $DISPLAY); an error says which could not be reached.
  static std::expected<std::unique_ptr<AtspiAccessibility>, std::string> connect(const std::string& display);
  ~AtspiAccessibility() override;

  bool isProcessTrusted() const override;
  bool isSecureEventInputEnabled() const override;
  std::int32_t processIdentifier() const override;
  std::expected<AXValue, AXError> copyAttributeValue(const AXElementRef& element, std::string_view attribute) const override;
  AXError setAttributeValue(const AXElementRef& element, std::string_view attribute, const AXValue& value) override;
  std::expected<bool, AXError> isAttributeSettable(const AXElementRef& element, std::string_view attribute) const override;
  std::expected<AXValue, AXError> copyParameterizedAttributeValue(const AXElementRef& element, std::string_view attribute,
                                                                 const AXValue& parameter) const override;
  AXError performAction(const AXElementRef& element, std::string_view action) override;
  AXError setMessagingTimeout(const AXElementRef& element, double seconds) override;

  struct State;

 private:
  explicit AtspiAccessibility(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tamsel::platform::accessibility
