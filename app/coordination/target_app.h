#pragma once
// TargetApp: the application a dictation writes into, captured when the coordinator starts a
// session and kept by the session for its whole life. Its bundle identifier (on Linux the
// desktop-file id) picks the commit's Return delay; its pid and id go into the report recording.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/accessibility/workspace.h"

namespace tamsel::app::coordination {

struct TargetApp {
  std::optional<std::int32_t> pid;
  std::optional<std::string> bundleID;
  std::optional<std::string> name;
  std::optional<std::string> icon;  // the application's icon name; Linux applications name theirs

  TargetApp() = default;
  // From a running application; none gives a target with no fields.
  explicit TargetApp(const std::optional<platform::accessibility::RunningApplication>& app);

  // The terminals whose commits wait longer before the submitting Return: the eleven of the other
  // desktop and this system's terminal application ids. Exact, case-sensitive.
  static const std::set<std::string, std::less<>>& terminalBundleIDs();
  bool isTerminal() const { return bundleID && terminalBundleIDs().contains(*bundleID); }

  bool operator==(const TargetApp&) const = default;
};

// The application as a notice names it: its name, else its id, else "that app".
inline std::string noticeName(const TargetApp& target) {
  return target.name ? *target.name : target.bundleID ? *target.bundleID : "that app";
}

}  // namespace tamsel::app::coordination
