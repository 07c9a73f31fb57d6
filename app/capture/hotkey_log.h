#pragma once
// Where the keyboard tap, its guard and the keyboard lock write: unified logging (subsystem
// "org.tamsel", category "Hotkey") and the text log (prefix "APP"). A program passes standard();
// tests pass sinks that keep the lines.
#include <functional>
#include <string_view>

namespace tamsel::app::capture {

enum class HotkeyLogLevel { info, error, fault };

struct HotkeyLog {
  std::function<void(HotkeyLogLevel, std::string_view)> unified;
  std::function<void(std::string_view)> text;

  static HotkeyLog standard();
};

}  // namespace tamsel::app::capture
