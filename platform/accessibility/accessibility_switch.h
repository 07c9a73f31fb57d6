#pragma once
// The desktop's accessibility switch: the properties of the session's org.a11y.Bus object
// (org.a11y.Status): IsEnabled, which toolkits read to decide whether to expose their accessible
// trees (Qt 6.4 reads it once, as a program starts: a Qt program already running when it goes on
// stays closed), and ScreenReaderEnabled. A screen reader switches it on; Tamsel reads the focused
// field over AT-SPI to know a password field, so it does the same while it runs (AccessibilityKeptOn).
// Twins: AccessibilitySwitchMemory; DBusAccessibilitySwitch over the session bus.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tamsel::platform::accessibility {

struct AccessibilityStatus {
  bool enabled = false;
  bool screenReaderEnabled = false;
  friend bool operator==(const AccessibilityStatus&, const AccessibilityStatus&) = default;
};

class AccessibilitySwitch {
 public:
  virtual ~AccessibilitySwitch() = default;
  // Both properties, or why they could not be read.
  virtual std::expected<AccessibilityStatus, std::string> read() = 0;
  virtual std::expected<void, std::string> setEnabled(bool enabled) = 0;
};

// Keeps the desktop's accessibility on while the program runs and gives the user's setting back at
// quit: switched on at construction where it is off (one line in `log`), and off again at restore()
// only if this program switched it on. The desktop keeps the switch across logins (GNOME's
// toolkit-accessibility setting), so `marker`, a file that exists exactly while the switch is on
// through this program, tells the next start that a run killed before its restore switched it on:
// that start takes it over instead of counting it as the user's.
class AccessibilityKeptOn {
 public:
  using Log = std::function<void(std::string_view)>;
  AccessibilityKeptOn(std::unique_ptr<AccessibilitySwitch> desktopSwitch, std::filesystem::path marker, Log log);
  ~AccessibilityKeptOn() = default;
  AccessibilityKeptOn(const AccessibilityKeptOn&) = delete;
  AccessibilityKeptOn& operator=(const AccessibilityKeptOn&) = delete;

  // At quit: switches accessibility back off if this program switched it on (or took it over), unless
  // a screen reader now runs, which needs it on. Does nothing after the first call.
  void restore();
  // Whether restore() would switch it off.
  bool switchedOnHere() const { return switchedOn_; }

 private:
  std::unique_ptr<AccessibilitySwitch> switch_;
  std::filesystem::path marker_;
  Log log_;
  bool switchedOn_ = false;
};

}  // namespace tamsel::platform::accessibility
