#pragma once
// DuckingSettings: the audio section's ducking row: a switch for "audio.lowerVolumeDuringDictation"
// and, while it is on, "Duck their volume to" with a NotchedSlider over "audio.dictationVolumeLevel"
// (a 32-bit level: the notch is the default 0.2 in that precision, snapping within 0.03). The
// coordinator's ducker reads both from the app-group suite; nothing else is called. Main thread.
#include <cstdint>

#include <QWidget>

class QCheckBox;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::capture_views {

class NotchedSlider;

class DuckingSettings : public QWidget {
 public:
  static constexpr float defaultLevel = 0.2f;
  static constexpr double snap = 0.03;

  explicit DuckingSettings(AppState& appState, QWidget* parent = nullptr);
  ~DuckingSettings() override;

  QCheckBox& toggle() const { return *toggle_; }
  // The level row, shown while ducking is on.
  QWidget& levelRow() const { return *levelRow_; }
  NotchedSlider& slider() const { return *slider_; }

 private:
  void refresh();

  AppState& appState_;
  std::uint64_t observation_ = 0;
  QCheckBox* toggle_ = nullptr;
  QWidget* levelRow_ = nullptr;
  NotchedSlider* slider_ = nullptr;
};

}  // namespace tamsel::app::capture_views
