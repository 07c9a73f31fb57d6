#include "platform/desktop/input_method_staging.h"

#include <system_error>

#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::platform::desktop {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> inputMethodStagingRecord(DesktopKind kind, std::string_view sourceID,
                                                              const std::function<void(std::string_view)>& log) {
  if (kind == DesktopKind::simulated) {
    auto registry = sim::inputMethodRegistryFolder();
    if (!registry) return std::unexpected(registry.error().description());
    return sim::descriptorPath(*registry, sourceID);
  }
  auto data = userDataFolder();
  if (!data) return std::unexpected("input-method record: " + data.error().description());
  auto folder = ensurePrivateFolder(*data / "input-method");
  if (!folder) return std::unexpected("input-method record: " + folder.error().description());
  const fs::path record = sim::descriptorPath(*folder, sourceID);
  // Looked at without making the simulated desktop's folders.
  const fs::path olderFolder = data->parent_path() / "tamsel-simdesk" / "input-methods";
  const fs::path older = sim::descriptorPath(olderFolder, sourceID);
  std::error_code error;
  if (fs::exists(record, error) || !fs::is_regular_file(fs::symlink_status(older, error))) return record;
  fs::rename(older, record, error);
  if (error) {
    log("IME RECORD: kept " + older.string() + " (moving it to " + record.string() + " failed: " + error.message() + ")");
    return older;
  }
  log("IME RECORD: moved " + older.string() + " to " + record.string());
  // The simulated desktop's folders go too once they are empty (a removal of one that is not fails).
  fs::remove(olderFolder, error);
  if (!error) fs::remove(olderFolder.parent_path(), error);
  return record;
}

}  // namespace tamsel::platform::desktop
