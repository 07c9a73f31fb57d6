#pragma once
// Where the resident program stages its input method's descriptor (the record the installer writes
// and setup registers with the desktop's registry).
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop/desktop.h"

namespace tamsel::platform::desktop {

// On the simulated desktop its registry's entry, which the broker reads. Elsewhere a record of the
// program's own, `($XDG_DATA_HOME or ~/.local/share)/tamsel/input-method/<source id>.json`, into
// which a record that an older start left in the simulated desktop's registry moves once (where the
// move fails, the older record stays in use, and `log` says why). `sourceID` must be valid.
std::expected<std::filesystem::path, std::string> inputMethodStagingRecord(
    DesktopKind kind, std::string_view sourceID, const std::function<void(std::string_view line)>& log);

}  // namespace tamsel::platform::desktop
