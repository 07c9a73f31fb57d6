#pragma once
// Removing a model of the hub cache with what was made of it: its snapshots' packs under the packs
// root (packNameFor of each snapshot). The pack Tamsel dictates with ("tamsel.asr.pack") stays unless
// the user asks for it too; then the choice goes with it, and Tamsel finds no model at its next load.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/http/hub/hub_cache.h"

namespace tamsel::app {

struct ModelRemoval {
  struct Pack {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
  };
  std::uint64_t cacheBytes = 0;          // the repository's blobs
  std::vector<Pack> removed;             // its packs taken away
  std::optional<Pack> keptChosen;        // its pack in use, kept
  bool choiceRemoved = false;            // its pack in use went, and the choice with it
};

// The bytes of the regular files under `folder` (links not followed).
std::uint64_t folderBytes(const std::filesystem::path& folder);

// The installed packs made of `repo`'s snapshots in `cache`; once its download is gone, those named
// for it (its name and a commit) that no model still in the cache names.
std::vector<std::filesystem::path> packsMadeOf(const platform::hub::HubCache& cache, const std::string& repo,
                                               const std::filesystem::path& packsRoot);

// Removes `repo` from `cache` (when it is there), then its packs; the chosen one (of `suite`) only with `withChosenPack`,
// and then the choice too. Fails in words, leaving the packs, when the cache refuses (a download runs).
std::expected<ModelRemoval, std::string> removeModelAndPacks(const platform::hub::HubCache& cache, const std::string& repo,
                                                             const std::filesystem::path& packsRoot,
                                                             platform::UserDefaults* suite, bool withChosenPack);

}  // namespace tamsel::app
