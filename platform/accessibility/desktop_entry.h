#pragma once
// Desktop entries (the freedesktop.org files under each data folder's applications/): which icon a
// running program shows. An entry answers for a program when its file is "<program>.desktop", its
// Exec runs the program, or its StartupWMClass names it (case-insensitively); the user's data folder
// comes first, then the system's. Only the [Desktop Entry] group's Icon, Exec and StartupWMClass
// keys are read (no localised or desktop-specific keys).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::accessibility {

struct DesktopEntryKeys {
  std::string icon;         // an icon name for the theme, or an absolute path
  std::string execProgram;  // the base name of Exec's first word, without quotes
  std::string wmClass;
  bool operator==(const DesktopEntryKeys&) const = default;
};

// The keys of one entry's text; a text without the group gives empty keys.
DesktopEntryKeys parseDesktopEntry(std::string_view text);

// $XDG_DATA_HOME (else ~/.local/share), then each of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> xdgDataFolders();

// The icon of the first entry that answers for `program` (entries over 64 KiB are passed over);
// none when no entry answers or it names no icon.
std::optional<std::string> desktopEntryIcon(std::string_view program, const std::vector<std::filesystem::path>& dataFolders);

}  // namespace tamsel::platform::accessibility
