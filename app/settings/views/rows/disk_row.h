#pragma once
// The storage section's "On disk": what the application's files take (each pack, what packs share,
// chunks no pack uses, the kept recordings, the log) and the ways to win space back: removing a pack
// not in use (after a confirmation), removing unused chunks, clearing the recordings (after an inline
// confirmation). SettingsDiskState holds the latest measurement for the whole process, so a row shown
// again shows the last figures at once while the new measurement (started on appearing) runs; the
// walk runs off the main thread and only its result comes back. Measurements are started on
// appearing and after each removal, never periodically. Main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "app/settings/views/pages/disk_usage.h"
#include "engine/packs/registry/pack_registry.h"
#include "platform/async/task.h"
#include "platform/base/listeners.h"
#include "platform/os/clock.h"

class QMessageBox;

namespace tamsel::app::settings_rows {

class SettingsDiskState {
 public:
  struct Services {
    platform::async::Executor main;
    std::function<settings_pages::DiskUsage()> measure;  // DiskUsage::measure over the application's folders
  };
  // The process's one state, made by the first call; later calls' services are ignored.
  static SettingsDiskState& shared(Services services);
  explicit SettingsDiskState(Services services);

  const std::optional<settings_pages::DiskUsage>& usage() const { return held_->usage; }
  // A new measurement off the main thread; returns at once. Nothing coalesces: the last to finish wins.
  void measure();
  std::uint64_t observe(std::function<void()> listener) { return held_->listeners.add(std::move(listener)); }
  void removeObserver(std::uint64_t token) { held_->listeners.remove(token); }

 private:
  struct Held {
    std::optional<settings_pages::DiskUsage> usage;
    platform::Listeners<> listeners;
  };
  Services services_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

class DiskRow : public QWidget {
 public:
  struct Services {
    SettingsDiskState& state;
    platform::async::Executor main;
    platform::Clock& clock;                // the removals' lock stall limit
    std::filesystem::path packsRoot;
    // The folder of the pack in use (EngineConfiguration::packURL of the app-group suite), read afresh.
    std::function<std::optional<std::filesystem::path>()> packInUse;
    // The registry's packs for the titles; none when it cannot be read.
    std::function<platform::async::Async<std::optional<std::vector<engine::MLXPackStore::Pack>>>()> registryPacks;
    std::filesystem::path recordings;      // the kept recordings' folder
    std::function<void()> clearRecordings;  // DictationRecorder::clear; run off the main thread
    std::function<void(const std::filesystem::path&)> reveal;      // selected in the file manager
    std::function<void(const std::filesystem::path&)> openFolder;  // opened in the file manager
    std::function<void(std::string_view)> log;                     // one "APP" line of the text log
  };
  explicit DiskRow(Services services, QWidget* parent = nullptr);
  ~DiskRow() override;

  const std::map<std::string, std::string>& titles() const { return titles_; }
  const std::optional<engine::PackStorage::Pack>& removing() const { return removing_; }
  bool confirmClear() const { return confirmClear_; }
  // The confirmation of a pack's removal while it is up.
  QMessageBox* confirmation() const { return confirmation_; }
  // A pack's display title: the registry's under its folder name or "mlx-" + it, else the folder name.
  std::string title(const std::filesystem::path& url) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* usageBlock(const settings_pages::DiskUsage& usage);
  QWidget* packLine(const engine::PackStorage::Pack& pack, const std::optional<std::string>& running);
  QWidget* recordingsBlock(int64_t bytes);
  QWidget* line(const std::string& title, int64_t bytes, bool secondary);
  void askRemoval(const engine::PackStorage::Pack& pack);
  void removePack();
  void removeUnusedChunks();
  void clear();

  Services s_;
  std::map<std::string, std::string> titles_;
  std::optional<engine::PackStorage::Pack> removing_;
  bool confirmClear_ = false;
  QWidget* block_ = nullptr;
  QMessageBox* confirmation_ = nullptr;
  std::uint64_t observer_ = 0;
  std::vector<platform::async::Task<void>> tasks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::settings_rows
