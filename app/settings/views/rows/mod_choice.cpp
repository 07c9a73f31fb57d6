#include "app/settings/views/rows/mod_choice.h"

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/packs/install/pack_installation.h"

namespace tamsel::app::settings_rows::ModChoice {

namespace fs = std::filesystem;
namespace Settings = engine::adapter::QwenEngineSettings;
using engine::ModCatalog::Entry;

std::string chosen(platform::UserDefaults* suite, const fs::path& modsRoot) {
  const auto path = Settings::dictationAdapterPath(suite, modsRoot);
  if (!path) return "";
  // A weights file stands for the mod folder holding it.
  const fs::path folder = path->extension() == ".safetensors" ? path->parent_path() : *path;
  const std::string name = folder.filename().string();
  return folder.parent_path().filename() == "older" ? "older/" + name : name;
}

namespace {

std::expected<void, std::string> record(const fs::path& adapter, const std::optional<engine::PackIdentity>& identity,
                                        platform::UserDefaults* suite) {
  if (identity)
    if (auto admitted = engine::ModCompatibility::admit(adapter, *identity); !admitted)
      return std::unexpected(engine::description(admitted.error()));
  return Settings::chooseAdapter(adapter, identity, suite);
}

}  // namespace

Operations operations(Services services) {
  Operations row;
  row.chosen = [openSuite = services.openSuite, root = services.modsRoot] { return chosen(openSuite().get(), root); };
  row.choose = [services](std::optional<Entry> entry, std::optional<engine::PackIdentity> identity,
                          ModRow::Progress progress) -> platform::async::Async<std::expected<void, std::string>> {
    auto suite = services.openSuite();
    if (!identity) identity = engine::adapter::QwenEngineState::packIdentityState().get();
    if (!entry) co_return Settings::chooseAdapter(std::nullopt, identity, suite.get());
    if (const auto* local = std::get_if<Entry::Local>(&entry->place)) co_return record(local->url, identity, suite.get());
    const std::string id = std::get<Entry::Registry>(entry->place).id;
    auto installed = co_await engine::MLXPackStore::ensure(services.network, id, engine::MLXPackStore::Platform::macos, services.modsRoot,
                                                           engine::MLXPackStore::Runtime::mlxAdapter, std::nullopt, false,
                                                           [](bool) {}, std::move(progress));
    if (!installed) co_return std::unexpected(engine::MLXPackStore::description(installed.error()));
    if (auto recorded = record(*installed, identity, suite.get()); !recorded) co_return recorded;
    services.log("MODS: installed " + id + " into " + installed->string() + " and chose it");
    co_return std::expected<void, std::string>{};
  };
  return row;
}

ModRow::Services rowServices(Services services, platform::async::Executor main) {
  ModRow::Services row{.main = std::move(main),
                       .modsRoot = services.modsRoot,
                       .loadedIdentity = [] { return engine::adapter::QwenEngineState::packIdentityState().get(); },
                       .loadedPackName = [] { return engine::adapter::QwenEngineState::loadedPackName(); },
                       .log = services.log};
  ModRow::readRegistry(row, services.network);
  auto [chosen, choose] = operations(std::move(services));
  row.chosen = std::move(chosen);
  row.choose = std::move(choose);
  return row;
}

}  // namespace tamsel::app::settings_rows::ModChoice
