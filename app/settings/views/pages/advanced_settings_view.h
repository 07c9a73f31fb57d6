#pragma once
// AdvancedSettingsView: the developer page "advanced", a tuning desk for the streaming recogniser.
// Cards "Pulse engine", "Settlement", "Text phase" (the last two empty), "Animation" and "Debug"; each
// control edits one key of the app-group suite (read by the engine at its next session and by the
// input method at its next reveal) or one setting of the state (the reveal's smoothness, the debug
// overlay). Opening and closing it writes nothing. Main thread.
#include <functional>
#include <string>

#include <QScrollArea>

#include "platform/defaults/user_defaults.h"

class QCheckBox;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_pages {

class ParamSlider;

class AdvancedSettingsView : public QScrollArea {
 public:
  // The floating debug panel (it lives above the panes): show opens it unless it is open already,
  // close closes it when it is open.
  struct DebugPanelHooks {
    std::function<void()> show;
    std::function<void()> close;
  };
  // `suite` is the app-group suite (none: every control shows its fallback and stores nothing).
  AdvancedSettingsView(AppState& state, platform::UserDefaults* suite, DebugPanelHooks debugPanel,
                       QWidget* parent = nullptr);

  // "instant" below 0.005 s, else "0.50s lag".
  static std::string smoothnessText(double seconds);
  ParamSlider& smoothness() const { return *smoothness_; }
  QCheckBox& debugOverlay() const { return *debugOverlay_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  AppState& state_;
  DebugPanelHooks debugPanel_;
  ParamSlider* smoothness_ = nullptr;
  QCheckBox* debugOverlay_ = nullptr;
};

}  // namespace tamsel::app::settings_pages
