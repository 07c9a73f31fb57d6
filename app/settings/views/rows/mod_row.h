#pragma once
// ModRow: the model section's "Mods" row: the chosen mod's name (or "None"), a "Change" menu of the mods
// that fit the loaded pack (ModMenuItems over the catalogue's listing), and while a registry mod
// downloads a progress bar, the menu disabled and "Downloading <title> · <n>%". A failed download says
// "<title> didn’t install: <why>" until the next pick. While the row is shown it watches the mods folder
// and its "older" folder (a fresh watch when "older" comes or goes) and re-reads the disk on each
// change; a change of the active pack reads the registry and the pack's identity again. The mods
// service, which records the choice and installs registry mods, is handed in. Main thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "engine/packs/mods/mod_catalog.h"
#include "engine/pack_format/pack_identity.h"
#include "engine/packs/registry/pack_registry.h"
#include "platform/async/task.h"

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_rows {

class ModRow : public QWidget {
 public:
  using Entry = engine::ModCatalog::Entry;
  using Progress = std::function<void(double)>;
  struct Services {
    platform::async::Executor main;
    std::filesystem::path modsRoot;  // QwenEngineSettings::dictationAdaptersRoot()
    // The registry's packs; empty when the registry cannot be read.
    std::function<platform::async::Async<std::vector<engine::MLXPackStore::Pack>>()> registryPacks;
    // The identity of the pack the engine has loaded, and its display name.
    std::function<std::optional<engine::PackIdentity>()> loadedIdentity;
    std::function<std::optional<std::string>()> loadedPackName;
    // The registry's weights digest of a pack (MLXPackStore::weightsSHA256 for this platform); none when
    // the registry cannot say.
    std::function<platform::async::Async<std::optional<std::string>>(std::string id)> weightsSHA256;
    // The mods service: the chosen mod's id ("" for none; "older/<name>" in "older"), and the one
    // operation that changes the choice (installing a registry mod first, reporting its fraction from
    // any thread).
    std::function<std::string()> chosen;
    std::function<platform::async::Async<std::expected<void, std::string>>(std::optional<Entry>, std::optional<engine::PackIdentity>,
                                                                            Progress)>
        choose;
    std::function<void(std::string_view)> log;  // text-log lines (prefix "APP")
  };
  struct Download {
    std::string title;
    double fraction = 0;
  };

  // The two registry reads over the registry road: the packs (empty on failure) and a pack's digest.
  static void readRegistry(Services& services, engine::MLXPackStore::Network& network);
  // Registry id → title of the registry entries; the first of a repeated id wins.
  static std::map<std::string, std::string> titles(const std::vector<Entry>& entries);
  // What the empty-listing line calls the pack.
  static std::string packTitle(const std::optional<engine::PackIdentity>& identity, const std::map<std::string, std::string>& titles,
                               const std::optional<std::string>& loadedPackName);

  // The registry pack to show the row for in place of the loaded one: set by the diagnostics' settings
  // snapshots before they build the row, normally none. Main thread.
  static std::optional<std::string>& previewPackID();

  ModRow(AppState& appState, Services services, QWidget* parent = nullptr);
  ~ModRow() override;

  std::string detail() const;
  engine::ModCatalog::Listing listing() const;
  const std::optional<Download>& download() const { return download_; }
  // Chooses `entry` (none: no mod) through the mods service, as the menu's items do.
  void pick(const std::optional<Entry>& entry);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void reloadLocal();
  platform::async::Async<void> reloadAll();
  void restartReload();
  void restartWatch();
  void stop();
  void rebuild();

  AppState& appState_;
  Services services_;
  std::vector<Entry> local_;
  std::vector<Entry> registry_;
  std::optional<engine::PackIdentity> identity_;
  std::map<std::string, std::string> packTitles_;
  bool hasOlder_ = false;
  std::string chosen_;
  std::optional<Download> download_;
  std::optional<std::string> failure_;
  std::uint64_t downloadGeneration_ = 0;  // progress reports of an ended download are dropped
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a pick outlives the row; it checks this first
  std::uint64_t observer_ = 0;
  std::optional<platform::async::Task<void>> reloading_;
  std::optional<platform::async::Task<void>> watching_;
};

}  // namespace tamsel::app::settings_rows
