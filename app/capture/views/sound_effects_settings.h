#pragma once
// SoundEffectsSettings: the audio section's sounds row. A line with "Preview" (or "Stop" while a
// preview plays, with "Playing: <event>" as its detail) and the pack picker ("Off", the built-in
// packs, "Custom"); for the custom pack a row per cue event with play, "Your file" or "Keyboards",
// "Choose…" and a reset button. Picking a pack stores it in "audio.soundPack" and turns the cues on;
// "Off" turns them off and keeps the pack. A preview plays every cue of the pack it started with,
// max(length, 0.35) + 0.45 s apart, on the given clock, and goes on when the view goes; "Stop" lets
// the sounding cue finish and starts no other. A failed import shows the alert "Can't use that
// sound" with the import's error text. Main thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/capture/sound_pack.h"
#include "platform/async/executor.h"
#include "platform/os/clock.h"

class QComboBox;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace tamsel::app {
class AppState;
namespace capture {
class SoundEffects;
}
namespace views {
class SettingLine;
}
}  // namespace tamsel::app

namespace tamsel::app::capture_views {

class SoundEffectsSettings : public QWidget {
 public:
  static constexpr std::string_view offChoice = "off";
  static constexpr double minimumCue = 0.35, cueGap = 0.45;  // seconds

  // What the file chooser answers: a file, nothing (closed without a choice) or a failure's text.
  using Chosen = std::expected<std::optional<std::filesystem::path>, std::string>;
  // Opens a chooser for one audio file over `view` and calls `reply` once.
  using ChooseFile = std::function<void(QWidget& view, std::function<void(Chosen)> reply)>;

  struct Services {
    AppState& appState;
    capture::SoundEffects& effects;
    platform::async::Executor main;
    platform::Clock& clock;  // the preview's waits
    ChooseFile chooseFile = {};  // none: the desktop's file dialog
  };

  explicit SoundEffectsSettings(Services services, QWidget* parent = nullptr);
  ~SoundEffectsSettings() override;

  // The desktop's chooser: a QFileDialog for one file of the audio types libsndfile and FFmpeg read.
  static void chooseAudioFile(QWidget& view, std::function<void(Chosen)> reply);

  // "custom", a built-in pack's id, else "Keyboards" (a removed pack plays as the default).
  std::string currentPackID() const;
  // The picker's value: "off" while the cues are off, else currentPackID().
  std::string choice() const;
  void choose(const std::string& value);
  void previewAll();
  void stopPreview();
  // Opens the file chooser for `event`; its answer imports the file.
  void chooseCustom(capture::SoundEvent event);

  std::optional<capture::SoundEvent> previewing() const;
  const std::optional<capture::SoundEvent>& importing() const { return importing_; }
  const std::optional<std::string>& importError() const { return importError_; }
  int customRevision() const { return customRevision_; }

  views::SettingLine& line() const { return *line_; }
  QPushButton& previewButton() const { return *previewButton_; }
  QComboBox& picker() const { return *picker_; }
  // The custom rows' stack; hidden unless the cues are on and the pack is "custom".
  QWidget& customRows() const { return *customRows_; }
  QMessageBox* alert() const { return alert_; }

 private:
  struct Preview;
  void refresh();
  void rebuildCustomRows();
  QWidget* eventRow(capture::SoundEvent event, const std::string& packID);
  void imported(capture::SoundEvent event, Chosen chosen);
  void showImportError(std::string message);

  Services services_;
  std::shared_ptr<Preview> preview_;
  std::optional<capture::SoundEvent> importing_;
  std::optional<std::string> importError_;
  int customRevision_ = 0;
  int builtRevision_ = -1;
  std::uint64_t observation_ = 0;
  views::SettingLine* line_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  QComboBox* picker_ = nullptr;
  QWidget* customRows_ = nullptr;
  QVBoxLayout* customLayout_ = nullptr;
  QMessageBox* alert_ = nullptr;
};

}  // namespace tamsel::app::capture_views
