#pragma once
// The recognition option rows, each a SettingLine editing one key of the app-group suite (read by the
// engine and the dictation indicator):
// - LiveSpeedPicker "Speed up audio": Off / 1.5× / 2× under "tamsel.asr.liveSpeed", read again each
//   time the row is shown (the engine honours a stored speed-up only in canary builds, so a plain build
//   stores and logs 1.5 but shows Off next time);
// - MultilangToggle "multilang header" and HistoryLayoutPicker "Where your words go", both on
//   "tamsel.asr.historyLayout", published to the synced settings;
// - FieldRingToggle "Highlight the field being dictated into" on "tamsel.indicator.fieldRing".
// Writes happen on each change, never for the starting value. Main thread.
#include <functional>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/settings/synced_settings.h"
#include "platform/defaults/user_defaults.h"

class QButtonGroup;

namespace tamsel::app::settings_rows {

struct RecognitionOptionServices {
  platform::UserDefaults* suite = nullptr;  // the app-group suite; none: nothing is stored
  bool canary = false;
  SyncedSettings* synced = nullptr;         // none: nothing to publish
  std::function<void(std::string_view)> log;
};

class LiveSpeedPicker : public QWidget {
 public:
  explicit LiveSpeedPicker(RecognitionOptionServices services, QWidget* parent = nullptr);
  float speed() const { return speed_; }
  // "off", or the speed with at least one decimal and "x" ("1.5x", "2.0x").
  static std::string speedText(float speed);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void choose(float speed);
  RecognitionOptionServices services_;
  QButtonGroup* group_ = nullptr;
  float speed_ = 1.0f;
};

QWidget* multilangToggle(const RecognitionOptionServices& services);
QWidget* historyLayoutPicker(const RecognitionOptionServices& services);
QWidget* fieldRingToggle(platform::UserDefaults* suite);

}  // namespace tamsel::app::settings_rows
