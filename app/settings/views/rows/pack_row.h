#pragma once
// PackRow: the model section's first row, "model.speech": the name of the pack in use over one status
// line (download progress, waiting for the network, loading, a failure; nothing once loaded) and, at its
// trailing edge, the "Recommended" badge when the loaded registry pack is the registry's default, a
// control for the pack's state (progress bar, spinner, "Load" or "Try again") and, in canary builds, the
// "Change" menu. A replacing pack switch drives the control; otherwise the model status does. The help
// tag is the loaded pack's registry details. The row redraws on every change of the pack activity and
// the model status, and asks the model summary to refresh when the model becomes loaded or the active
// pack changes. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <QWidget>

#include "app/settings/views/rows/pack_picker.h"
#include "app/settings/views/rows/settings_model_summary.h"
#include "app/state/model_status.h"
#include "engine/adapter/pack_activity.h"

namespace tamsel::app::settings_rows {

class PackRow : public QWidget {
 public:
  struct Services {
    platform::async::Executor main;
    SettingsModelSummary& summary;
    // The registry's packs and default id (MLXPackStore::available for this platform); none on failure.
    PackPicker::Load registry;
    // The id of the registry pack the engine has loaded; none for nothing or a folder.
    std::function<std::optional<std::string>()> loadedRegistryPack;
    std::function<std::optional<std::string>()> loadedPackDetails;
    // Canary builds: the "Change" menu's choice; none in other builds.
    PackChoice* choice = nullptr;
  };

  // What sits beside the texts.
  struct Bar {
    double value = 0;  // 0…1
    bool operator==(const Bar&) const = default;
  };
  enum class Spinner { shown };
  enum class Button { load, tryAgainReload, tryAgainSwitch };
  using Control = std::variant<std::monostate, Bar, Spinner, Button>;

  using Activity = std::optional<engine::adapter::PackActivity>;
  static std::string status(const ModelStatus& status);
  static std::optional<std::string> detail(const Activity& activity, const ModelStatus& status);
  static Control control(const Activity& activity, const ModelStatus& status);
  // The registry query's answer for the loaded registry pack: is it the registry's default?
  static PackPicker::Load registryLoad(engine::MLXPackStore::Network& network);

  PackRow(AppState& appState, std::string name, Services services, QWidget* parent = nullptr);
  ~PackRow() override;

  bool recommended() const { return recommended_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  void checkRecommended();

  AppState& appState_;
  std::string name_;
  Services services_;
  bool recommended_ = false;
  bool loaded_ = false;
  std::optional<std::string> activePackID_;
  PackPicker* picker_ = nullptr;
  std::uint64_t observer_ = 0;
  std::optional<platform::async::Task<void>> checking_;
};

}  // namespace tamsel::app::settings_rows
