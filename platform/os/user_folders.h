#pragma once
// This user's own folders (XDG base directories), each with a "tamsel" folder inside that only this
// user may enter. Relative XDG variables are ignored, as the XDG rules ask.
#include <expected>
#include <filesystem>
#include <string>

namespace tamsel::platform {

struct FolderError {
  std::string message;
  std::string description() const { return message; }
};

// Makes `folder` with mode 0700 (missing parents too, also 0700) and checks it with lstat: a
// directory, not a link, owned by this user, nothing for group or others. An existing folder that
// fails a check is refused, never changed.
std::expected<std::filesystem::path, FolderError> ensurePrivateFolder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR/tamsel; an error when XDG_RUNTIME_DIR is unset.
std::expected<std::filesystem::path, FolderError> userRuntimeFolder();
// ($XDG_STATE_HOME or ~/.local/state)/tamsel
std::expected<std::filesystem::path, FolderError> userStateFolder();
// ($XDG_CONFIG_HOME or ~/.config)/tamsel
std::expected<std::filesystem::path, FolderError> userConfigFolder();
// ($XDG_DATA_HOME or ~/.local/share)/tamsel
std::expected<std::filesystem::path, FolderError> userDataFolder();
// ($XDG_CACHE_HOME or ~/.cache)/tamsel: what can be fetched or made again (the Caches folder).
std::expected<std::filesystem::path, FolderError> userCacheFolder();

}  // namespace tamsel::platform
