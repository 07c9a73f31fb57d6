#pragma once
// The app-group container: the folder both programs share (the text log, vocabulary files).
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os/user_folders.h"

namespace tamsel::platform {

// ($XDG_DATA_HOME or ~/.local/share)/tamsel/<group>, made with mode 0700 on the first call so that
// a fresh machine's first log line has a home. A group that is not a plain folder name is refused.
std::expected<std::filesystem::path, FolderError> appGroupContainer(std::string_view group);

}  // namespace tamsel::platform
