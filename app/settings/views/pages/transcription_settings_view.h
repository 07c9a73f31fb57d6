#pragma once
// TranscriptionSettingsView: the developer page "transcription": a banner with "Retry" while the
// model failed to load (without a model, that it is not downloaded yet and "Download a model…",
// which opens Settings → Pack and mods), a scratch field to dictate into, and two statistics tiles (CPU and RAM, GPU
// and VRAM) refreshed every 0.4 s while they are on screen. Nothing samples those four values on
// this system (there is no GPU, and no sampler is part of the pane), so every row shows "—". The
// pane edits no setting. Main thread.
#include <cstdint>
#include <optional>
#include <string>

#include <QScrollArea>

#include "platform/async/main_queue.h"
#include "platform/os/clock.h"
#include "platform/ui/frame_ticker.h"

class QLabel;
class QPlainTextEdit;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_pages {

// One statistics row: the label, the value's whole part with its unit (or "—"), and a bar filled to
// value / max in the row's colour.
class StatRow : public QWidget {
 public:
  enum class Colour { secondary, green, orange, red };
  struct Thresholds {
    double orangeAt;
    double redAt;
  };
  // Inclusive thresholds; an absent value is secondary.
  static Colour colour(std::optional<double> value, Thresholds thresholds);

  StatRow(std::string label, double max, std::string unit, Thresholds thresholds, QWidget* parent = nullptr);
  void setValue(std::optional<double> value);
  std::optional<double> value() const { return value_; }
  Colour colour() const { return colour(value_, thresholds_); }
  // The shown number text ("42" for 42.9, "—" when absent) and the bar's filled share, 0…1.
  QString valueText() const;
  double filled() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string label_;
  double max_;
  std::string unit_;
  Thresholds thresholds_;
  std::optional<double> value_;
  QLabel* value_label_;
  QLabel* unit_label_;
};

class TranscriptionSettingsView : public QScrollArea {
 public:
  static constexpr double refreshInterval = 0.4;
  static constexpr const char* placeholder = "Dictate here to try your settings…";

  struct Services {
    platform::MainQueue& main;
    // The refresh timer's clock.
    platform::Clock& clock;
  };
  TranscriptionSettingsView(AppState& state, Services services, QWidget* parent = nullptr);
  ~TranscriptionSettingsView() override;

  QPlainTextEdit& tryField() const { return *tryField_; }
  QLabel& placeholderLabel() const { return *placeholder_; }
  StatRow& row(int tile, int index) const { return *rows_[tile * 2 + index]; }
  // How many refreshes ran, and whether the timer is scheduled.
  int refreshes() const { return refreshes_; }
  bool refreshing() const { return ticker_.running(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void showBanner();
  void updatePlaceholder();
  void updateStats();

  AppState& state_;
  Services services_;
  std::uint64_t observer_ = 0;
  QWidget* banner_ = nullptr;
  QLabel* message_ = nullptr;
  QPlainTextEdit* tryField_ = nullptr;
  QLabel* placeholder_ = nullptr;
  StatRow* rows_[4] = {};
  std::optional<double> cpuPercent_, ramMB_, gpuPercent_, vramMB_;
  platform::ui::FrameTicker ticker_;
  int refreshes_ = 0;
};

}  // namespace tamsel::app::settings_pages
