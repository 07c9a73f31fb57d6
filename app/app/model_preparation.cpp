#include "app/app/model_preparation.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

#include "app/app/launch_request.h"
#include "app/settings/hub_settings.h"
#include "common/app_group_defaults.h"
#include "common/keychain/keychain_store.h"
#include "common/keychain/program_keys.h"
#include "common/tamsel_identity.h"
#include "platform/keychain/keychain.h"
#include "platform/os/user_folders.h"
#include "app/settings/views/rows/pack_choice.h"
#include "engine/adapter/engine_settings.h"
#include "engine/file_transcription/hub_aligner.h"
#include "engine/offline/forced_aligner.h"
#include "engine/pack_format/chunked_pack.h"
#include "engine/model/model_loading.h"
#include "engine/packs/install/install_lock.h"
#include "engine/packs/loading/mlx_pack.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
namespace Keys = engine::adapter::QwenEngineSettings::Keys;

// A converter writes no progress of its own: a waiter may wait this long for the holder.
constexpr double conversionStall = 3600;

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The repository name of a hub snapshot folder (…/models--OWNER--NAME/snapshots/COMMIT), with its commit.
std::optional<std::pair<std::string, std::string>> hubSnapshot(const fs::path& folder) {
  const auto commit = folder.filename().string();
  const auto snapshots = folder.parent_path();
  const auto repo = snapshots.parent_path().filename().string();
  if (snapshots.filename() != "snapshots" || !repo.starts_with("models--") || commit.empty()) return std::nullopt;
  const auto name = repo.rfind("--");
  return std::pair{repo.substr(name + 2), commit};
}

// Absolute, normal, without a trailing "/": "DIR/" and "DIR" are one folder, one pack.
fs::path folderPath(const fs::path& folder) {
  fs::path path = fs::absolute(folder).lexically_normal();
  return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

std::string plainName(const std::string& text) {
  std::string name;
  for (const char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') name += c;
  while (name.starts_with('.')) name.erase(0, 1);
  return name.substr(0, 48);
}

// The architecture the pack's header names, or the header's refusal.
std::expected<std::string, std::string> packArchitecture(const fs::path& pack) {
  auto header = engine::MLXPack::header(pack);
  if (!header) return std::unexpected(engine::describe(header.error()));
  auto named = header->metadata.find("model_architecture");
  return named == header->metadata.end() ? std::string() : named->second;
}

// Moves the written pack to its place: renamed when none lies there, else exchanged with the older
// one (one step: no moment without a whole pack), which is then removed.
std::expected<void, std::string> moveIntoPlace(const fs::path& written, const fs::path& place) {
  std::error_code error;
  if (!fs::exists(place, error)) {
    fs::rename(written, place, error);
    if (error) return std::unexpected("move " + written.string() + " to " + place.string() + ": " + error.message());
    return {};
  }
  if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected("replace " + place.string() + ": " + std::strerror(errno));
  fs::remove_all(written, error);  // now the older pack
  return {};
}

}  // namespace

std::string packNameFor(const fs::path& folder) {
  const fs::path checkpoint = folderPath(folder);
  if (auto snapshot = hubSnapshot(checkpoint)) {
    const auto name = plainName(lowerCase(snapshot->first));
    const auto commit = plainName(snapshot->second).substr(0, 12);
    if (!name.empty() && !commit.empty()) return name + "-" + commit;
  }
  // FNV-1a of the absolute path: two folders of one name stay apart.
  std::uint64_t digest = 1469598103934665603ULL;
  for (const unsigned char c : checkpoint.string()) digest = (digest ^ c) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  auto base = plainName(checkpoint.filename().string());
  return "folder-" + (base.empty() ? std::string() : base + "-") + std::string(hex, 12);
}

namespace {

// What an install makes of a checkpoint folder: the pack's name, how it is written, and what an installed
// pack of that name is (none: not a whole pack of this kind).
struct PackMaking {
  std::string name;
  std::function<std::expected<void, std::string>(const fs::path& written)> write;
  std::function<std::expected<std::string, std::string>(const fs::path& pack)> architecture;
};

platform::async::Async<std::expected<InstalledModel, std::string>> installPack(fs::path checkpoint, fs::path packsRoot,
                                                                              platform::Clock& clock, PackMaking making) {
  std::error_code error;
  const std::string& name = making.name;
  const fs::path place = packsRoot / name;
  const fs::path lockFolder = packsRoot / ".locks" / name;
  if (auto made = platform::makePrivateFolder(lockFolder); !made) co_return std::unexpected(made.error().description());
  auto locking = engine::MLXPackStore::InstallLock::acquire(lockFolder, conversionStall, {}, clock);
  auto lock = co_await std::move(locking);
  if (!lock) co_return std::unexpected(engine::MLXPackStore::describe(lock.error()));

  // A snapshot's pack, once whole, is that snapshot's for good.
  if (hubSnapshot(checkpoint) && fs::exists(place, error)) {
    if (auto architecture = making.architecture(place)) co_return InstalledModel{place, *architecture, false};
  }
  // What a writer of this name killed mid-conversion left (its pack and the converter's partial one):
  // the lock is ours, so no writer of it runs.
  for (const auto& entry : fs::directory_iterator(packsRoot, error)) {
    const auto entryName = entry.path().filename().string();
    if (entryName.starts_with("." + name + ".incoming-") || entryName.starts_with(".." + name + ".incoming-"))
      fs::remove_all(entry.path(), error);
  }
  const fs::path written = packsRoot / ("." + name + ".incoming-" + std::to_string(::getpid()));
  (*lock)->report(0, 1);
  if (auto converted = making.write(written); !converted) {
    fs::remove_all(written, error);
    co_return std::unexpected(converted.error());
  }
  auto named = making.architecture(written);
  if (!named) {
    fs::remove_all(written, error);
    co_return std::unexpected(named.error());
  }
  if (auto moved = moveIntoPlace(written, place); !moved) {
    fs::remove_all(written, error);
    co_return std::unexpected(moved.error());
  }
  (*lock)->report(1, 1);
  co_return InstalledModel{place, *named, true};
}

std::optional<std::string> checkpointRefusal(const fs::path& checkpoint) {
  std::error_code error;
  if (!fs::is_directory(checkpoint, error)) return checkpoint.string() + " is not a folder";
  if (!fs::is_regular_file(checkpoint / "config.json", error))
    return checkpoint.string() + " holds no config.json: it is not a model folder";
  return std::nullopt;
}

}  // namespace

platform::async::Async<std::expected<InstalledModel, std::string>> installModelFolder(
    fs::path folder, fs::path packsRoot, platform::Clock& clock, engine::packs::ConversionOptions options) {
  const fs::path checkpoint = folderPath(folder);
  if (auto refusal = checkpointRefusal(checkpoint)) co_return std::unexpected(*refusal);
  PackMaking making{.name = packNameFor(checkpoint),
                    .write = [checkpoint, options](const fs::path& written) -> std::expected<void, std::string> {
                      if (auto converted = engine::packs::convertCheckpoint(checkpoint, written, options); !converted)
                        return std::unexpected(converted.error().description());
                      return {};
                    },
                    .architecture = packArchitecture};
  co_return co_await installPack(checkpoint, std::move(packsRoot), clock, std::move(making));
}

platform::async::Async<std::expected<InstalledModel, std::string>> installAlignerFolder(fs::path folder, fs::path packsRoot,
                                                                                       platform::Clock& clock) {
  namespace HubAligner = engine::FileTranscription::HubAligner;
  const fs::path checkpoint = folderPath(folder);
  if (auto refusal = checkpointRefusal(checkpoint)) co_return std::unexpected(*refusal);
  // A hub snapshot's pack is named by its commit; a folder of the user's is the one folder pack.
  PackMaking making{
      .name = hubSnapshot(checkpoint) ? HubAligner::packName(checkpoint) : std::string(HubAligner::folderPackName),
      .write = [checkpoint](const fs::path& written) { return HubAligner::writePack(checkpoint, written); },
      .architecture = [](const fs::path& pack) -> std::expected<std::string, std::string> {
        if (!engine::ChunkedPack::has(engine::ForcedAligner::packWeights, pack))
          return std::unexpected(pack.string() + " holds no " + std::string(engine::ForcedAligner::packWeights));
        return std::string("forced aligner");
      }};
  co_return co_await installPack(checkpoint, std::move(packsRoot), clock, std::move(making));
}

std::expected<fs::path, std::string> installedPackFolder(const fs::path& packsRoot, const std::string& name) {
  if (!isPackName(name)) return std::unexpected(std::string("not a pack name"));
  const fs::path folder = packsRoot / name;
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  if (error || !fs::is_directory(status)) return std::unexpected("no installed pack " + name + " in " + packsRoot.string());
  if (auto refusal = settings_rows::PackChoice::packRefusal(folder)) return std::unexpected(*refusal);
  return folder;
}

std::expected<void, std::string> storeModelChoice(platform::UserDefaults& suite, const std::optional<std::string>& repo) {
  if (repo == engine::qwen3ASR_0_6BRepository) {
    suite.removeObject(Keys::checkpointModel);
  } else if (repo == engine::qwen3ASR_1_7BRepository) {
    if (auto stored = suite.set(platform::DefaultsValue(*repo), Keys::checkpointModel); !stored)
      return std::unexpected(stored.error().description());
  }
  return {};
}

std::expected<void, std::string> chooseInstalledModel(platform::UserDefaults& suite, const InstalledModel& installed,
                                                      const std::optional<std::string>& repo) {
  if (auto stored = suite.set(platform::DefaultsValue(installed.pack.string()), Keys::pack); !stored)
    return std::unexpected(stored.error().description());
  if (auto stored = storeModelChoice(suite, repo); !stored) return stored;
  if (auto flushed = suite.flush(); !flushed) return std::unexpected(flushed.error().description());
  return {};
}

std::string chosenHubModel(const platform::UserDefaults* suite) {
  if (suite)
    if (auto chosen = suite->stringForKey(Keys::checkpointModel); chosen && !chosen->empty()) return *chosen;
  return std::string(engine::qwen3ASR_0_6BRepository);
}

platform::hub::HubEnvironment settingsHubEnvironment() {
  const auto suite = common::appGroupDefaults();
  std::optional<common::KeychainStore> store;
  if (auto* keychain = common::processKeychain()) store.emplace(*keychain, common::TamselIdentity::appBundleID());
  return HubSettings::environment(suite.get(), store ? &*store : nullptr);
}

std::uint64_t packBytesFor(const std::vector<platform::hub::HubFile>& files) {
  std::uint64_t bytes = 0;
  for (const auto& file : files)
    bytes += file.path.ends_with(".safetensors") ? file.size / 20 * 11 + file.size % 20 : file.size;
  return bytes;
}

std::optional<std::uint64_t> checkpointFileLimit(const platform::hub::HubFile& file) {
  const std::string_view name = std::string_view(file.path).substr(file.path.rfind('/') + 1);
  if (file.path == "config.json") return platform::file_limits::document;
  if (name == "tokenizer.json" || name == "vocab.json" || name == "merges.txt" || name.ends_with(".safetensors.index.json"))
    return platform::file_limits::table;
  return std::nullopt;
}

platform::hub::HubClient::Options modelDownloadOptions(fs::path packsRoot) {
  auto options = HubSettings::clientOptions();
  options.fileLimit = checkpointFileLimit;
  options.later = [packsRoot = std::move(packsRoot)](const platform::hub::HubListing& listing,
                                                     const std::vector<platform::hub::HubFile>& chosen) {
    // A snapshot's pack is made once: when it is installed, the download makes nothing more.
    const fs::path snapshot = platform::hub::HubCache("/").snapshot(listing.repo, listing.commit);
    const auto name = listing.repo == engine::ForcedAligner::repo ? engine::FileTranscription::HubAligner::packName(snapshot)
                                                                  : packNameFor(snapshot);
    std::error_code error;
    const std::uint64_t bytes = fs::exists(packsRoot / name, error) ? 0 : packBytesFor(chosen);
    return platform::hub::HubClient::LaterSpace{"its pack", packsRoot, bytes};
  };
  return options;
}

std::string installedLine(const InstalledModel& installed) {
  return std::string(installed.converted ? "Made the pack " : "The pack is installed: ") + installed.pack.string() +
         (installed.architecture.empty() ? "" : " (" + installed.architecture + ")") + ".";
}

}  // namespace tamsel::app
