#pragma once
// The accessibility dump of the snapshot hook ("axDump"): what another running application shows
// through the Accessibility interface (its attribute names, its focused element, the element tree
// of its focused window or of its windows), as plain text for a developer who is chasing a field
// that dictation cannot reach.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/workspace.h"

namespace tamsel::app::snapshots {

// The dump's text for the application found by bundle identifier, desktop-entry name or pid (as the
// workspace lists them); "not running\n" when none is. The interface's messaging time-out on the
// application's element becomes 0.5 s, so a hung application costs at most that per call.
std::string accessibilityDump(platform::accessibility::Accessibility& ax, const platform::accessibility::Workspace& workspace,
                              std::string_view application);

// The dump written to `file`, atomically; a failed write is ignored (the requester sees no file).
void dumpAccessibility(platform::accessibility::Accessibility& ax, const platform::accessibility::Workspace& workspace,
                       std::string_view application, const std::filesystem::path& file);

// One element as a dump line: role ("?" when unreadable), "/" subrole, " valueLen=" n, " FOCUSED",
// " frame=x,y wxh"; a piece whose read fails is left out.
std::string elementLine(const platform::accessibility::Accessibility& ax, const platform::accessibility::AXElementRef& element);

}  // namespace tamsel::app::snapshots
