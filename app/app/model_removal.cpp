#include "app/app/model_removal.h"

#include <algorithm>
#include <cctype>
#include <string_view>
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

namespace {

// The packs named for the snapshots of `repo` in `cache`, whether they lie in `packsRoot` or not.
std::vector<std::string> snapshotPackNames(const platform::hub::HubCache& cache, const std::string& repo) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& snapshot : fs::directory_iterator(cache.repoFolder(repo) / "snapshots", error))
    names.push_back(packNameFor(snapshot.path()));
  return names;
}

bool isCommitText(std::string_view text) {
  return text.size() == 12 && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::vector<fs::path> packsMadeOf(const platform::hub::HubCache& cache, const std::string& repo, const fs::path& packsRoot) {
  std::vector<fs::path> packs;
  std::error_code error;
  auto take = [&](const fs::path& pack) {
    if (fs::is_directory(fs::symlink_status(pack, error)) && std::ranges::find(packs, pack) == packs.end()) packs.push_back(pack);
  };
  if (fs::exists(cache.repoFolder(repo), error)) {
    for (const auto& name : snapshotPackNames(cache, repo)) take(packsRoot / name);
    return packs;
  }
  // The download is gone: its packs are known by their names ("<model name>-<commit>", as
  // packNameFor writes them), but for those of another model of the same name still in the cache.
  const fs::path named = packsRoot / packNameFor(cache.repoFolder(repo) / "snapshots" / "000000000000");
  const std::string prefix = named.filename().string().substr(0, named.filename().string().size() - 12);
  std::vector<std::string> others;
  for (const auto& cached : cache.repos())
    for (auto& name : snapshotPackNames(cache, cached.repo)) others.push_back(std::move(name));
  for (const auto& entry : fs::directory_iterator(packsRoot, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !isCommitText(std::string_view(name).substr(prefix.size()))) continue;
    if (std::ranges::find(others, name) == others.end()) take(entry.path());
  }
  std::ranges::sort(packs);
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
  std::error_code missing;
  if (fs::exists(cache.repoFolder(repo), missing)) {
    if (auto removed = cache.remove(repo); !removed) return std::unexpected(removed.error());
  }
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
