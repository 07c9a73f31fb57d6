#pragma once
// The model section's items: the pack in use ("model.speech", PackRow), the models to download from the
// model hub and the folder choice ("model.download", ModelDownloadRow), the forced aligner's the same way
// ("model.aligner"), the hub's address and access
// token ("model.hub", "model.token"), its mod ("model.mods"), the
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
#include "app/settings/views/rows/model_download_row.h"
#include "app/settings/views/rows/model_hub_rows.h"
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
  settings_rows::PackRow::Services packRow;
  // The mod row's collaborators (the mods service among them); none gives a plain line with the title
  // and the chosen mod.
  std::optional<settings_rows::ModRow::Services> modRow = std::nullopt;
  // The models offered from the model hub and the folder choice ("model.download"); none leaves the row out.
  ModelDownloads* downloads = nullptr;
  settings_rows::ModelDownloadRow::FolderChooser chooseFolder = [] { return settings_rows::chooseModelFolder(); };
  // The forced aligner of file transcriptions from the model hub and its folder choice ("model.aligner");
  // none leaves the row out.
  ModelDownloads* alignerDownloads = nullptr;
  settings_rows::ModelDownloadRow::FolderChooser chooseAlignerFolder = [] {
    return settings_rows::chooseModelFolder("Use an aligner folder");
  };
  // Settings files this process kept aside, unreadable or malformed (platform::UserDefaults::keptAside):
  // each one a line at the section's top ("model.settingsAside.NAME"), since the pack choice was in one.
  std::vector<platform::UserDefaults::KeptAside> keptAside = {};
  // The hub's address and access token ("model.hub", "model.token"); none leaves the rows out.
  std::optional<settings_rows::HubRowServices> hub = std::nullopt;
};

namespace SettingsItems {
std::vector<SettingsItem> modelItems(const ModelSectionServices& services);
}  // namespace SettingsItems

namespace settings_rows {

// A switch row of the model section over one per-pack option: it reads the option again each time it
// is shown and whenever the active pack changes, and redraws its line with the option's detail.
class PackOptionToggle : public QWidget {
 public:
  ~PackOptionToggle() override;
  QCheckBox& toggle() const { return *toggle_; }
  virtual std::string detail() const = 0;

 protected:
  struct Look {
    const char* rowName;     // the row's object name
    const char* toggleName;  // the switch's object name
    const char* title;
    const char* icon;
  };
  PackOptionToggle(ModelOptionServices services, Look look, QWidget* parent);
  // Reads the stored option into the switch and what detail() says; the line is redrawn after it.
  virtual void read() = 0;
  // The user moved the switch to `on`.
  virtual void changed(bool on) = 0;
  // The first read, then the switch and the active pack followed: a subclass's constructor ends with it.
  void start();
  void showEvent(QShowEvent* event) override;

  ModelOptionServices services_;

 private:
  void refresh();

  Look look_;
  QCheckBox* toggle_ = nullptr;
  QWidget* line_ = nullptr;
  std::uint64_t observer_ = 0;
};

// "Left context": on for the loaded pack's mod selection. A switch that is off cannot be turned on while
// the generator file is missing or the pack cannot use it; one that is on can always be turned off.
class LeftContextToggle : public PackOptionToggle {
 public:
  explicit LeftContextToggle(ModelOptionServices services, QWidget* parent = nullptr);
  std::string detail() const override;

 private:
  void read() override;
  void changed(bool on) override;

  bool installed_ = false;
  std::optional<std::string> unsupported_;
};

// "Skip pauses": "tamsel.asr.pauseRows" (absent: on in canary builds). Only the flag is stored.
class PauseRowsToggle : public PackOptionToggle {
 public:
  explicit PauseRowsToggle(ModelOptionServices services, QWidget* parent = nullptr);
  std::string detail() const override;

 private:
  void read() override;
  void changed(bool on) override;

  std::optional<int64_t> floorMs_;
};

}  // namespace settings_rows
}  // namespace tamsel::app
