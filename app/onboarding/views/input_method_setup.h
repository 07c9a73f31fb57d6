#pragma once
// What the setup's input-method row decides from a setup result: the row's state, the button's
// label, the failure text and whether only a log-out helps; and the rule that relaunches Tamsel at
// most once per login when the system lists the input method while this process sees it off.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/installation/tamsel_input_setup_result.h"
#include "app/onboarding/views/permissions_step.h"

namespace tamsel::app::onboarding_views {

using bridge::installation::TamselInputSetupResult;
using Date = std::chrono::system_clock::time_point;

// Granted when enabled; blocked after a result that is not `on`; else missing.
PermissionState inputMethodState(bool enabled, const std::optional<TamselInputSetupResult>& result);
// "Turning on…", "Ask again", "Turn on Tamsel Input" or "Check again".
std::string inputMethodButtonLabel(bool enabling, const std::optional<TamselInputSetupResult>& result);
bool isFailure(const std::optional<TamselInputSetupResult>& result);
// notSelectCapable, noSources, or selectFailed with status −50.
bool failureNeedsLogOut(const TamselInputSetupResult& result);
// The failure's sentence; `website` ends the missing-bundle text.
std::string imeFailureText(const TamselInputSetupResult& result, std::string_view website);

// The stored key of the last relaunch.
inline constexpr std::string_view staleRestartKey = "inputMethod.staleRestartAt";

// Whether the stale-input-source relaunch may happen now. A relaunch stored later than the login's
// start means one already happened in this login. Where the login start is unknown, one stored later
// than the system's boot counts as such (else every watch after the relaunch would relaunch again).
bool relaunchAllowed(std::optional<Date> lastRelaunch, std::optional<Date> loginStartedAt, std::optional<Date> bootedAt);

// When the system booted (the kernel's "btime" in /proc/stat); none when unreadable.
std::optional<Date> systemBootTime();

}  // namespace tamsel::app::onboarding_views
