#pragma once
// Shows files in the desktop's file manager: org.freedesktop.FileManager1.ShowItems on the session
// bus, which opens each item's folder with the item selected. The call is bounded by the bus's own
// time limit. Any thread.
#include <expected>
#include <filesystem>
#include <vector>

#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

// An error when no file manager owns the name or none answered in time (the caller then opens the
// folder some other way).
std::expected<void, SessionError> showItemsInFileManager(SessionBus& bus, const std::vector<std::filesystem::path>& items);

}  // namespace tamsel::platform::session
