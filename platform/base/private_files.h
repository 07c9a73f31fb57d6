#pragma once
// Private files: what holds the user's words, voice, recordings, keys or logs is readable by this
// user alone, whatever the modes of the folders above it: files 0600, their folders 0700. Every
// writer of such data goes through these, and its readers open through them, so a file or folder
// left wider (an older build, a copy, a restore) is narrowed on open.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file.h"

namespace tamsel::platform {

inline constexpr unsigned privateFileMode = 0600;
inline constexpr unsigned privateFolderMode = 0700;

// What makePrivateFolder does to a folder that already exists: narrowed to 0700, or left as it is
// (a folder the user chose, or one another program shares, such as the hub cache).
enum class ExistingFolder { narrow, keep };
// Makes `folder` with each missing parent 0700, and narrows `folder` itself to 0700 when it was
// wider (existing parents, such as the user's data folder, are left as they are).
std::expected<void, FileError> makePrivateFolder(const std::filesystem::path& folder,
                                                 ExistingFolder existing = ExistingFolder::narrow);
// writeFileAtomically at 0600 (a missing folder is an error: the caller makes it private first).
std::expected<void, FileError> writePrivateFile(const std::filesystem::path& path, std::string_view contents);
// Takes the group and other bits off an existing file or folder; nothing for a missing one or a
// symbolic link.
std::expected<void, FileError> narrowToPrivate(const std::filesystem::path& path);
// readFileBytes and readFileText of a private file, narrowed first; a link in its place is refused
// (the writers replace the file, never a link's target).
std::expected<std::vector<std::uint8_t>, FileError> readPrivateFileBytes(const std::filesystem::path& path,
                                                                         std::size_t limit);
std::expected<std::string, FileError> readPrivateFileText(const std::filesystem::path& path, std::size_t limit);

}  // namespace tamsel::platform
