#pragma once
// Zips a folder with its name as the archive's one top-level folder (libarchive's zip writer,
// deflated), written under a temporary name beside the destination and renamed onto it, so a reader
// never sees half an archive and a failed write leaves the previous file alone. Regular files and
// folders only; links are not followed.
#include <expected>
#include <filesystem>
#include <string>

namespace tamsel::app::settings_pages {

std::expected<void, std::string> zipFolder(const std::filesystem::path& folder, const std::filesystem::path& destination);

}  // namespace tamsel::app::settings_pages
