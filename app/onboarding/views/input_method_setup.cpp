#include "app/onboarding/views/input_method_setup.h"

#include <fstream>
#include <sstream>

namespace tamsel::app::onboarding_views {

using R = TamselInputSetupResult;

bool isFailure(const std::optional<TamselInputSetupResult>& result) { return result && !result->isOn(); }

PermissionState inputMethodState(bool enabled, const std::optional<TamselInputSetupResult>& result) {
  if (enabled) return PermissionState::granted;
  return isFailure(result) ? PermissionState::blocked : PermissionState::missing;
}

std::string inputMethodButtonLabel(bool enabling, const std::optional<TamselInputSetupResult>& result) {
  if (enabling) return "Turning on…";
  if (result && std::holds_alternative<R::ConsentNotGiven>(result->value)) return "Ask again";
  if (!result || result->isOn()) return "Turn on Tamsel Input";
  return "Check again";
}

bool failureNeedsLogOut(const TamselInputSetupResult& result) {
  if (std::holds_alternative<R::NotSelectCapable>(result.value) || std::holds_alternative<R::NoSources>(result.value)) return true;
  const auto* select = std::get_if<R::SelectFailed>(&result.value);
  return select != nullptr && select->status == -50;
}

std::string imeFailureText(const TamselInputSetupResult& result, std::string_view website) {
  if (result.inputMethodServiceMissing())
    return "IBus isn't running in this session, so Tamsel Input can't be set up. Install IBus and choose it as your "
           "input method framework (im-config -n ibus, or your desktop's settings), then log out and back in.";
  if (failureNeedsLogOut(result))
    return "Tamsel Input is turned on, but your desktop hasn't picked it up yet. Log out and back in; setup continues when "
           "you're back.";
  if (std::holds_alternative<R::BundleMissing>(result.value))
    return "Tamsel Input isn't installed where your desktop looks for it. Install Tamsel again from " + std::string(website) + ".";
  if (std::holds_alternative<R::ConsentRequestFailed>(result.value))
    return "Tamsel couldn't ask your desktop to turn on Tamsel Input. Press Copy diagnostics below and send it to us.";
  if (std::holds_alternative<R::EnableFailed>(result.value))
    return "Your desktop didn't turn on Tamsel Input. If it asked, allow it, then press Check again.";
  if (std::holds_alternative<R::EnabledUnlisted>(result.value))
    return "IBus took Tamsel Input into its preloaded engines but doesn't list it as enabled: its settings service keeps "
           "the list where IBus doesn't read it. Add Tamsel Input in IBus Preferences (Input Method), or restart IBus "
           "(ibus restart), then press Check again.";
  if (std::holds_alternative<R::NotNamed>(result.value))
    return "IBus didn't switch to Tamsel Input. Press Check again; if it stays off, restart IBus (ibus restart) and press "
           "Check again.";
  if (std::holds_alternative<R::ConsentNotGiven>(result.value))
    return "Your desktop turns on Tamsel Input only once you allow it. Press Ask again, then click Allow.";
  return "Your desktop refused to turn on Tamsel Input. Press Copy diagnostics below and send it to us.";
}

bool relaunchAllowed(std::optional<Date> lastRelaunch, std::optional<Date> loginStartedAt, std::optional<Date> bootedAt) {
  if (!lastRelaunch) return true;
  if (loginStartedAt) return *lastRelaunch <= *loginStartedAt;
  return !bootedAt || *lastRelaunch <= *bootedAt;
}

std::optional<Date> systemBootTime() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (!line.starts_with("btime ")) continue;
    std::istringstream fields(line.substr(6));
    long long seconds = 0;
    if (fields >> seconds && seconds > 0) return Date(std::chrono::seconds(seconds));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tamsel::app::onboarding_views
