#pragma once
// MenuBarView: the content of the panel under the tray item. Two status rows (the microphone in use,
// the speech model with its download or load state and, after a failed pack operation, "Try again";
// without a model, "Download…", which opens Settings → Pack and mods at "Download a model"),
// then the "Open Tamsel" (Ctrl+O), "Tamsel Player" and "Quit" (Ctrl+Q) actions, in the application's typeface. While it is on screen it holds the state's
// menuBarPanelOpen (which lets the state decide whether input monitoring runs) and reads the model
// summary afresh when it comes on screen and when the active pack changes. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/state/model_status.h"
#include "app/state/model_summary.h"
#include "engine/adapter/pack_activity.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tamsel::app {
class AppState;
namespace views {
class ElidedLabel;
}
}

namespace tamsel::app::settings_pages {

class MenuBarView : public QWidget {
 public:
  static constexpr int panelWidth = 300;
  struct Actions {
    // Opens the main window; the view has hidden its panel first.
    std::function<void(std::string_view reason)> openMainWindow;
    // Opens the media player in a process of its own; the view has hidden its panel first.
    std::function<void()> openPlayer;
    // The application's quit, with how it was asked (MenuCommands::quitByClick or quitByKey).
    std::function<void(std::string_view source)> quit;
    // ModelSummary::read over the app-group suite.
    std::function<ModelSummary()> readSummary;
    // One "APP" line of the text log.
    std::function<void(std::string_view)> textLog;
  };
  static constexpr std::string_view openReason = "tray";

  MenuBarView(AppState& state, Actions actions, QWidget* parent = nullptr);
  ~MenuBarView() override;

  // The text under the model's name: the activity's line, else the model status's.
  static std::string modelDetail(const std::optional<engine::adapter::PackActivity>& activity, const ModelStatus& status,
                                 const ModelSummary& summary);
  const ModelSummary& summary() const { return summary_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void openMainWindow();
  void openPlayer();

  AppState& state_;
  // The panel may outlive the state at the program's end.
  std::weak_ptr<AppState> alive_;
  Actions actions_;
  ModelSummary summary_;
  std::uint64_t observer_ = 0;
  views::ElidedLabel* microphone_ = nullptr;
  QLabel* modelDetail_ = nullptr;
  QWidget* modelRow_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QPushButton* download_ = nullptr;
  QProgressBar* progress_ = nullptr;
};

}  // namespace tamsel::app::settings_pages
