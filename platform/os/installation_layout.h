#pragma once
// Where a program of this system finds the files installed with it. Installed, the programs live in
// the program folder (<prefix>/libexec/tamsel), their data in <prefix>/share/tamsel and TamselInput's
// IBus component in <prefix>/share/ibus/component (cmake/install_layout.cmake); in the build tree the
// programs live in bin/ with the data in share/tamsel beside it. Every path is relative to the
// program's own folder, so a staged installation finds its own files, not the system's.
#include <filesystem>
#include <optional>
#include <vector>

namespace tamsel::platform {

// The file the running program was started from, as the path that names it on disk now: the target
// of /proc/self/exe without the " (deleted)" that a replaced file gets. None when unreadable.
std::optional<std::filesystem::path> programFile();
// The folder of the running program (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> programFolder();

// The data folders of the programs in `programFolder`, in search order: the installed layout's, then
// the build tree's (the same folder once when they coincide).
std::vector<std::filesystem::path> shareFolders(const std::filesystem::path& programFolder);
// The running program's (none when its folder is unknown).
std::vector<std::filesystem::path> shareFolders();

// The IBus component that the installation of the programs in `programFolder` installed, when there
// is one (a program of the build tree has none).
std::optional<std::filesystem::path> installedInputMethodComponent(const std::filesystem::path& programFolder);
std::optional<std::filesystem::path> installedInputMethodComponent();

}  // namespace tamsel::platform
