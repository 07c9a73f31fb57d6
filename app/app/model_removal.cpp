#include "app/app/model_removal.h"

#include <system_error>

#include "app/app/model_preparation.h"
#include "engine/adapter/engine_settings.h"

namespace tamsel::app {

namespace fs = std::filesystem;
namespace Keys = engine::adapter::QwenEngineSettings::Keys;

std::uint64_t folderBytes(const fs::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::recursive_directory_iterator();
       entry.increment(error)) {
    if (entry->is_regular_file(error) && !entry->is_symlink(error)) bytes += entry->file_size(error);
  }
  return bytes;
}

std::vector<fs::path> packsMadeOf(const platform::hub::HubCache& cache, const std::string& repo, const fs::path& packsRoot) {
  std::vector<fs::path> packs;
  std::error_code error;
  for (const auto& snapshot : fs::directory_iterator(cache.repoFolder(repo) / "snapshots", error)) {
    const fs::path pack = packsRoot / packNameFor(snapshot.path());
    if (fs::is_directory(fs::symlink_status(pack, error)) && std::ranges::find(packs, pack) == packs.end()) packs.push_back(pack);
  }
  return packs;
}

std::expected<ModelRemoval, std::string> removeModelAndPacks(const platform::hub::HubCache& cache, const std::string& repo,
                                                             const fs::path& packsRoot, platform::UserDefaults* suite,
                                                             bool withChosenPack) {
  ModelRemoval removal;
  for (const auto& cached : cache.repos())
    if (cached.repo == repo) removal.cacheBytes = cached.bytes;
  // Named before the snapshots go: their names are the packs' names.
  const auto packs = packsMadeOf(cache, repo, packsRoot);
  if (auto removed = cache.remove(repo); !removed) return std::unexpected(removed.error());
  const auto chosen = suite ? suite->stringForKey(Keys::pack) : std::nullopt;
  for (const fs::path& pack : packs) {
    ModelRemoval::Pack found{pack, folderBytes(pack)};
    const bool inUse = chosen && fs::path(*chosen).lexically_normal() == pack.lexically_normal();
    if (inUse && !withChosenPack) {
      removal.keptChosen = found;
      continue;
    }
    std::error_code error;
    fs::remove_all(pack, error);
    if (error) return std::unexpected("remove " + pack.string() + ": " + error.message());
    if (inUse) {
      suite->removeObject(Keys::pack);
      if (auto flushed = suite->flush(); !flushed) return std::unexpected(flushed.error().description());
      removal.choiceRemoved = true;
    }
    removal.removed.push_back(std::move(found));
  }
  return removal;
}

}  // namespace tamsel::app
