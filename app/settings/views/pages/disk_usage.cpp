#include "app/settings/views/pages/disk_usage.h"

#include <sys/stat.h>

#include <system_error>

namespace tamsel::app::settings_pages {
namespace {

// The item's allocated bytes when lstat calls it a regular file; none otherwise.
std::optional<int64_t> regularFileBytes(const std::filesystem::path& item) {
  struct stat info {};
  if (::lstat(item.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<int64_t>(info.st_blocks) * 512;
}

}  // namespace

int64_t DiskUsage::size(const std::filesystem::path& item) {
  if (auto bytes = regularFileBytes(item)) return *bytes;
  std::error_code error;
  // Without follow_directory_symlink the walk never enters a linked folder; a link to a file fails
  // lstat's regular-file test and counts nothing.
  std::filesystem::recursive_directory_iterator walk(item, std::filesystem::directory_options::skip_permission_denied, error);
  if (error) return 0;
  int64_t total = 0;
  for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    if (auto bytes = regularFileBytes(walk->path())) total += *bytes;
  }
  return total;
}

DiskUsage DiskUsage::measure(const Locations& where) {
  std::filesystem::path rotated = where.log;
  rotated += ".1";
  return {.packs = engine::PackStorage::measure(where.packsRoot),
          .recordings = size(where.recordings),
          .logs = size(where.log) + size(rotated)};
}

}  // namespace tamsel::app::settings_pages
