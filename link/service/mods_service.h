#pragma once
// ModsService: which mods exist for a speech pack and how they are grouped, which one is chosen, and
// choosing one (a registry mod is installed into the adapters folder first). It keeps nothing: every
// answer is read again from the registry, the adapters folder and the per-pack choice that the engine
// stores in the app-group defaults. Two choices at once are not serialised: the last one stored wins.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/packs/install/pack_installation.h"
#include "engine/packs/mods/mod_catalog.h"
#include "engine/pack_format/pack_identity.h"
#include "platform/async/async.h"
#include "platform/defaults/user_defaults.h"
#include "protocol/service/mods_listing.h"
#include "protocol/wire/protocol_error.h"

namespace tamsel::link::ModsService {

struct Services {
  engine::MLXPackStore::Network& network;
  // The app-group suite, opened afresh for every call; none when it cannot be opened.
  std::function<std::shared_ptr<platform::UserDefaults>()> openSuite;
  std::filesystem::path adaptersRoot;                // the engine's dictation-adapters folder
  std::function<void(const std::string&)> log;      // text-log lines (prefix "APP")
};

struct Snapshot {
  std::optional<engine::PackIdentity> identity;  // none: no pack loaded and no preview pack
  std::string packTitle;
  std::vector<engine::ModCatalog::Entry> local;
  std::vector<engine::ModCatalog::Entry> registry;
  std::string chosen;                    // "" when none is chosen
  std::optional<std::string> turnedOff;  // why mods are off; chosen() gives no reason, so always none
  bool operator==(const Snapshot&) const = default;
};

struct Chosen {
  std::string id;  // "", a mod folder's name, or "older/" and its name
  std::optional<std::string> turnedOff;
};

// The snapshot of the preview pack (its identity from the registry's manifest digest, without digest
// when that cannot be read), else of the loaded pack. An unreachable registry gives no registry mods.
platform::async::Async<Snapshot> snapshot(Services services, std::optional<std::string> previewPackID);
protocol::ModsListing listing(const Snapshot& snapshot);
// The mod of that id among the pack's mods, downloads and older mods (never another pack's).
std::optional<engine::ModCatalog::Entry> entry(const std::string& id, const Snapshot& snapshot);
// Records `entry` (none: no mod) for `identity` (none: the loaded pack's), admitting it on the pack
// first and installing a registry mod before that. Failures come back as their text; no step is
// undone (an installed mod that is then refused stays installed).
platform::async::Async<std::expected<void, std::string>> choose(Services services,
                                                                std::optional<engine::ModCatalog::Entry> entry,
                                                                std::optional<engine::PackIdentity> identity,
                                                                engine::MLXPackStore::ProgressCallback progress);
Chosen chosen(const Services& services);
// "this pack", the loaded folder's name or "this pack folder", the registry's title, "Vesk", or the id.
std::string packTitle(const std::optional<engine::PackIdentity>& identity, const std::map<std::string, std::string>& titles);
// Registry id → title of the registry entries; the first title of a repeated id wins.
std::map<std::string, std::string> titles(const std::vector<engine::ModCatalog::Entry>& entries);

// A peer's mods request: the listing of the loaded pack.
platform::async::Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> peerListing(Services services);
// A peer's choice (none: no mod) on the loaded pack, logged "MODS: the iPhone chose <id or none>", then
// the new listing. An id outside the pack's listing is badRequest "<pack title> has no mod <id>" and
// changes nothing; a failed choice is `failed` with its text.
platform::async::Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> peerChoose(Services services,
                                                                                                 std::optional<std::string> id);

}  // namespace tamsel::link::ModsService
