#pragma once
// Settings deep links on the desktop: the desktop entry handles the scheme x-scheme-handler/<the
// build's identifier prefix> with "Tamsel open URL". That sub-command hands the URL to the running
// Tamsel through OpenURL(s) on the bus name quick add owns (path "/<bundle>/Settings"), or, when
// none runs, becomes Tamsel itself with the URL as its launch argument. A link may only navigate.
#include <optional>
#include <span>
#include <string>

#include "app/settings/session_entries.h"

namespace tamsel::app {


// "Tamsel open URL": 0 once the running program took the URL; otherwise the process is replaced by
// "Tamsel URL" (1 with the reason on standard error when that cannot start). None when the
// arguments do not ask for it ("open" without a URL is an ordinary launch).
std::optional<int> runOpenURLIfRequested(std::span<const std::string> arguments);

}  // namespace tamsel::app
