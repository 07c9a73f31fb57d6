#pragma once
// The model section's items: the pack in use ("model.speech", PackRow), its mod ("model.mods"), the
// two per-pack recognition options "Left context" and "Skip pauses", and in canary builds "Speed up
// audio". Titles and details come from the shared model summary, which the window observes to rebuild
// the list. The two option rows re-read the engine's settings each time they are shown and whenever the
// active pack changes, so a switch made elsewhere shows at once. Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "app/settings/settings_item.h"
#include "app/settings/views/rows/mod_row.h"
#include "app/settings/views/rows/pack_row.h"
#include "platform/defaults/user_defaults.h"

class QCheckBox;

namespace tamsel::app {

struct ModelOptionServices {
  AppState& appState;  // its active pack id is watched
  // The app-group suite, opened afresh for every read and write; none when it cannot be opened.
  std::function<std::shared_ptr<platform::UserDefaults>()> openSuite;
  std::filesystem::path packsRoot;  // where the default left-context generator lies
  bool canary = false;
  std::function<void(std::string_view)> log;  // text-log lines (prefix "APP")
};

struct ModelSectionServices {
  ModelOptionServices options;
  settings_items::PackRow::Services packRow;
  // The mod row's collaborators (the mods service among them); none gives a plain line with the title
  // and the chosen mod.
  std::optional<settings_items::ModRow::Services> modRow = std::nullopt;
};

namespace SettingsItems {
std::vector<SettingsItem> modelItems(const ModelSectionServices& services);
}  // namespace SettingsItems

namespace settings_items {

// "Left context": on for the loaded pack's mod selection. A switch that is off cannot be turned on while
// the generator file is missing or the pack cannot use it; one that is on can always be turned off.
class LeftContextToggle : public QWidget {
 public:
  explicit LeftContextToggle(ModelOptionServices services, QWidget* parent = nullptr);
  ~LeftContextToggle() override;
  QCheckBox& toggle() const { return *toggle_; }
  std::string detail() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void changed(bool on);

  ModelOptionServices services_;
  QCheckBox* toggle_ = nullptr;
  QWidget* line_ = nullptr;
  bool installed_ = false;
  std::optional<std::string> unsupported_;
  std::uint64_t observer_ = 0;
};

// "Skip pauses": "tamsel.asr.pauseRows" (absent: on in canary builds). Only the flag is stored.
class PauseRowsToggle : public QWidget {
 public:
  explicit PauseRowsToggle(ModelOptionServices services, QWidget* parent = nullptr);
  ~PauseRowsToggle() override;
  QCheckBox& toggle() const { return *toggle_; }
  std::string detail() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void changed(bool on);

  ModelOptionServices services_;
  QCheckBox* toggle_ = nullptr;
  QWidget* line_ = nullptr;
  std::optional<int64_t> floorMs_;
  std::uint64_t observer_ = 0;
};

}  // namespace settings_items
}  // namespace tamsel::app
