#pragma once
// What becomes of a speech model's checkpoint folder (downloaded from the hub, or chosen by the user)
// before Tamsel uses it: the converter makes it a pack (engine/packs' convertCheckpoint: the towers as
// config.json shapes them, the decoder quantized as shipped, the encoder 8-bit) and the pack is installed
// under the packs root, then chosen in the app-group suite ("tamsel.asr.pack"), so that the next load,
// a pack switch in the running program or its next start, takes it.
//
// The install: under an install lock of its name (packs/.locks/NAME, one writer across processes), the
// pack is written beside its place and moved in whole (over an older install of the same name in one
// exchange), so a failure, a kill or a full disk leaves no half-written pack where Tamsel looks (what a
// killed writer left beside it goes at the next install of that name). A hub
// snapshot is content-addressed by its commit, so its pack is converted once: a second install of the
// same snapshot takes the installed pack as it is.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/packs/loading/checkpoint_conversion.h"
#include "platform/async/async.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/hub/hub_client.h"
#include "platform/http/hub/hub_environment.h"
#include "platform/os/clock.h"

namespace tamsel::app {

struct InstalledModel {
  std::filesystem::path pack;  // the installed pack folder
  std::string architecture;    // its "model_architecture": "qwen3-asr-0.6b", "qwen3-asr-1.7b"
  bool converted = true;       // false: the pack of this very snapshot was installed before
};

// The install folder's name: for a hub snapshot (…/models--OWNER--NAME/snapshots/COMMIT) NAME in lower
// case and the commit's first 12 characters; for another folder "folder-", its name's letters, digits,
// ".", "_" and "-" and a digest of its absolute path.
std::string packNameFor(const std::filesystem::path& checkpoint);

// Converts `checkpoint` and installs the pack under `packsRoot`; blocks its pool thread while it
// converts (seconds to minutes). Fails with the words a user reads: the folder is missing or holds no
// config.json, or the converter's refusal (its step, the file and what is wrong), or the install's.
// `options`: the converter's (the shipping quantization and the shape's architecture unless a test asks
// for other ones).
platform::async::Async<std::expected<InstalledModel, std::string>> installModelFolder(
    std::filesystem::path checkpoint, std::filesystem::path packsRoot, platform::Clock& clock,
    engine::packs::ConversionOptions options = {});

// The forced aligner's hub snapshot (Qwen/Qwen3-ForcedAligner-0.6B), or an aligner folder of the user's,
// made an 8-bit aligner pack and installed under `packsRoot` as a speech model's pack is (its name:
// HubAligner::packName, or HubAligner::folderPackName for a folder, which file jobs then take first);
// nothing is chosen. Fails in words as installModelFolder does.
platform::async::Async<std::expected<InstalledModel, std::string>> installAlignerFolder(
    std::filesystem::path checkpoint, std::filesystem::path packsRoot, platform::Clock& clock);

// The model choice: for the hub's Qwen3-ASR-1.7B "tamsel.asr.checkpointModel" := that repository; for
// the default 0.6B the key removed; another repository (or a folder of the user's) leaves it as it was.
std::expected<void, std::string> storeModelChoice(platform::UserDefaults& suite, const std::optional<std::string>& repo);
// For a command, outside the running program: the model choice, and the installed pack chosen
// ("tamsel.asr.pack" := its folder), flushed at once, since the command ends next.
std::expected<void, std::string> chooseInstalledModel(platform::UserDefaults& suite, const InstalledModel& installed,
                                                      const std::optional<std::string>& repo);

// The model the user chose ("tamsel.asr.checkpointModel"), else the default Qwen/Qwen3-ASR-0.6B.
std::string chosenHubModel(const platform::UserDefaults* suite);

// The installed pack `name` under `packsRoot`, as a request of another process names it: a pack name
// (isPackName), a folder of its own there (not a link), holding a pack by the rules of the settings'
// choice (PackChoice::packRefusal). Fails in words.
std::expected<std::filesystem::path, std::string> installedPackFolder(const std::filesystem::path& packsRoot,
                                                                      const std::string& name);

// The hub environment of the "Model hub" and "Access token" rows of Settings → Pack and mods over this process's
// environment (HubSettings::environment over the app-group suite and the desktop's keychain).
platform::hub::HubEnvironment settingsHubEnvironment();

// The room the pack of a checkpoint's files takes: its weights made 8-bit (about half of their 16-bit
// bytes, rounded up to 55 % for the scales and the towers kept wider) and its other files as they are.
std::uint64_t packBytesFor(const std::vector<platform::hub::HubFile>& files);
// The most bytes a checkpoint's file may have where the converter or the loaders read it whole (its
// config, the tokenizer's files, the shard index): their readers' limits; none for the rest.
std::optional<std::uint64_t> checkpointFileLimit(const platform::hub::HubFile& file);
// The hub client's options for a model's download (HubSettings::clientOptions with the two above): the
// pack's room under `packsRoot` is checked with the download's, and every file against its reader's
// limit, before a byte is fetched.
platform::hub::HubClient::Options modelDownloadOptions(std::filesystem::path packsRoot);

// What the user reads of an installed model: the pack made (or found) and its architecture.
std::string installedLine(const InstalledModel& installed);

}  // namespace tamsel::app
