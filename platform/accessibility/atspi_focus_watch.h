#pragma once
// Follows the desktop's keyboard focus over AT-SPI ("object:state-changed:focused") and tells, for
// every object that gains the focus, whether it is a password field (ATSPI_ROLE_PASSWORD_TEXT: what
// GTK's hidden entries and Qt's QLineEdit in a password echo mode report; Qt's accessibility is on
// when the accessibility bus says so or QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set). It is the source
// that knows a field as secure where the input method is told no content purpose (Qt 6.4's IBus
// module, ibus-wayland).
//
// It runs libatspi on a thread and main context of its own: a process that uses it uses no other
// libatspi (AtspiAccessibility is the application's, this the input method's). The callback runs on
// that thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tamsel::platform::accessibility {

class AtspiFocusWatch {
 public:
  // Connects to the accessibility bus (through the session bus) and starts listening; `focused` gets
  // true when the newly focused object is a password field, false for any other. An error says what
  // could not be reached.
  static std::expected<std::unique_ptr<AtspiFocusWatch>, std::string> start(std::function<void(bool secure)> focused);
  ~AtspiFocusWatch();
  AtspiFocusWatch(const AtspiFocusWatch&) = delete;
  AtspiFocusWatch& operator=(const AtspiFocusWatch&) = delete;

  struct State;

 private:
  explicit AtspiFocusWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tamsel::platform::accessibility
