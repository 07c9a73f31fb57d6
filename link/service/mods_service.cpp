#include "link/service/mods_service.h"

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/pack_format/mod_base.h"

namespace tamsel::link::ModsService {

namespace fs = std::filesystem;
namespace Store = engine::MLXPackStore;
namespace Settings = engine::adapter::QwenEngineSettings;
namespace EngineState = engine::adapter::QwenEngineState;
using engine::ModCatalog::Entry;
using platform::async::Async;

namespace {

std::optional<engine::ModCatalog::Listing> sorted(const Snapshot& snapshot) {
  if (!snapshot.identity) return std::nullopt;
  return engine::ModCatalog::listing(snapshot.local, snapshot.registry, *snapshot.identity);
}

std::expected<void, std::string> record(const fs::path& adapter, const std::optional<engine::PackIdentity>& identity,
                                        platform::UserDefaults* suite) {
  if (identity)
    if (auto admitted = engine::ModCompatibility::admit(adapter, *identity); !admitted)
      return std::unexpected(engine::description(admitted.error()));
  return Settings::chooseAdapter(adapter, identity, suite);
}

}  // namespace

Async<Snapshot> snapshot(Services services, std::optional<std::string> previewPackID) {
  std::vector<Store::Pack> packs;
  if (auto fetched = co_await Store::registryPacks(services.network)) packs = std::move(*fetched);
  Snapshot result;
  result.registry = engine::ModCatalog::registry(packs);
  if (previewPackID) {
    auto digest = co_await Store::weightsSHA256(services.network, *previewPackID, Store::Platform::macos);
    result.identity = engine::PackIdentity::make(*previewPackID, digest ? *digest : std::nullopt);
  } else {
    result.identity = EngineState::packIdentityState().get();
  }
  std::map<std::string, std::string> packTitles;
  for (const auto& pack : packs) packTitles.try_emplace(pack.id, pack.title());
  auto [chosenID, turnedOff] = chosen(services);
  result.chosen = std::move(chosenID);
  result.turnedOff = std::move(turnedOff);
  result.packTitle = packTitle(result.identity, packTitles);
  result.local = engine::ModCatalog::local(services.adaptersRoot, titles(result.registry));
  co_return result;
}

protocol::ModsListing listing(const Snapshot& snapshot) {
  protocol::ModsListing listing{.packTitle = snapshot.packTitle,
                                .chosen = snapshot.chosen.empty() ? std::nullopt : std::optional(snapshot.chosen),
                                .entries = {},
                                .otherPacks = 0,
                                .turnedOff = snapshot.turnedOff};
  const auto groups = sorted(snapshot);
  if (!groups) return listing;
  auto add = [&](const std::vector<Entry>& entries, protocol::ModEntry::Section section, bool sized) {
    for (const auto& entry : entries)
      listing.entries.push_back({entry.id, entry.title, section, sized ? entry.sizeMB : std::nullopt});
  };
  add(groups->mods, protocol::ModEntry::Section::mods, false);
  add(groups->downloads, protocol::ModEntry::Section::download, true);
  add(groups->older, protocol::ModEntry::Section::older, false);
  listing.otherPacks = std::int64_t(groups->otherPacks.size());
  return listing;
}

std::optional<Entry> entry(const std::string& id, const Snapshot& snapshot) {
  const auto groups = sorted(snapshot);
  if (!groups) return std::nullopt;
  for (const auto* group : {&groups->mods, &groups->downloads, &groups->older})
    for (const auto& candidate : *group)
      if (candidate.id == id) return candidate;
  return std::nullopt;
}

Async<std::expected<void, std::string>> choose(Services services, std::optional<Entry> entry,
                                               std::optional<engine::PackIdentity> identity,
                                               Store::ProgressCallback progress) {
  auto suite = services.openSuite();
  if (!identity) identity = EngineState::packIdentityState().get();
  if (!entry) co_return Settings::chooseAdapter(std::nullopt, identity, suite.get());
  if (const auto* local = std::get_if<Entry::Local>(&entry->place)) co_return record(local->url, identity, suite.get());
  const std::string id = std::get<Entry::Registry>(entry->place).id;
  auto installed = co_await Store::ensurePack(services.network, id, Store::Platform::macos, services.adaptersRoot,
                                              Store::Runtime::mlxAdapter, std::nullopt, false, [](bool) {},
                                              std::move(progress));
  if (!installed) co_return std::unexpected(Store::description(installed.error()));
  if (auto recorded = record(installed->dir, identity, suite.get()); !recorded) co_return recorded;
  services.log("MODS: installed " + id + " into " + installed->dir.string() + " and chose it");
  co_return std::expected<void, std::string>{};
}

Chosen chosen(const Services& services) {
  auto suite = services.openSuite();
  const auto path = Settings::dictationAdapterPath(suite.get(), services.adaptersRoot);
  if (!path) return {};
  // A weights file stands for the mod folder holding it.
  const fs::path folder = path->extension() == ".safetensors" ? path->parent_path() : *path;
  const std::string name = folder.filename().string();
  return {folder.parent_path().filename() == "older" ? "older/" + name : name, std::nullopt};
}

std::string packTitle(const std::optional<engine::PackIdentity>& identity, const std::map<std::string, std::string>& titles) {
  if (!identity) return "this pack";
  if (!identity->id) return EngineState::loadedPackName().value_or("this pack folder");
  if (auto title = titles.find(*identity->id); title != titles.end()) return title->second;
  if (*identity->id == engine::ModBase::veskPack) return "Vesk";
  return *identity->id;
}

std::map<std::string, std::string> titles(const std::vector<Entry>& entries) {
  std::map<std::string, std::string> table;
  for (const auto& entry : entries)
    if (const auto* registry = std::get_if<Entry::Registry>(&entry.place)) table.try_emplace(registry->id, entry.title);
  return table;
}

Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> peerListing(Services services) {
  co_return listing(co_await snapshot(services, std::nullopt));
}

Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> peerChoose(Services services, std::optional<std::string> id) {
  using protocol::ProtocolErrorCode;
  const Snapshot before = co_await snapshot(services, std::nullopt);
  std::optional<Entry> chosenEntry;
  if (id) {
    chosenEntry = entry(*id, before);
    if (!chosenEntry)
      co_return std::unexpected(protocol::ProtocolError{ProtocolErrorCode::badRequest, before.packTitle + " has no mod " + *id, {}, {}, {}});
  }
  auto done = co_await choose(services, std::move(chosenEntry), before.identity, [](double) {});
  if (!done) co_return std::unexpected(protocol::ProtocolError{ProtocolErrorCode::failed, done.error(), {}, {}, {}});
  services.log("MODS: the phone chose " + id.value_or("none"));
  co_return listing(co_await snapshot(services, std::nullopt));
}

}  // namespace tamsel::link::ModsService
