#pragma once
// InputChooserSheet: which input of a multi-channel device carries the microphone. While it is shown
// its ChannelMeter measures every input and each row shows a live ChannelBar and the level (or
// "Silent" for a measured input at the −100 dB floor); a click stores that input through the
// application state and keeps the sheet open; "Done" (and Return) calls `done`. The meter starts
// when the sheet is shown and stops when it is hidden or goes. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "app/capture/input_device_list.h"

class QLabel;
class QPushButton;

namespace tamsel::app {
class AppState;
namespace capture {
class ChannelMeter;
}
}  // namespace tamsel::app

namespace tamsel::app::capture_views {

class ChannelBar;

class InputChooserSheet : public QWidget {
 public:
  static constexpr float unmeasured = -90;  // what a row shows before its input is measured

  // One input's row: the selection mark, "Input <n>", and the bar with the level or "Silent".
  class Row : public QAbstractButton {
   public:
    Row(int input, QWidget* parent);
    int input() const { return input_; }
    bool selected() const { return selected_; }
    bool silent() const { return silent_; }
    float level() const { return level_; }
    QString levelText() const;
    // A silent input that is not the chosen one: its name in the secondary ink, quieter than the
    // others but still read.
    bool dimmed() const { return silent_ && !selected_; }
    void present(bool selected, std::optional<float> level);

   protected:
    void paintEvent(QPaintEvent* event) override;

   private:
    int input_;
    bool selected_ = false, silent_ = false;
    float level_ = unmeasured;
    QLabel *icon_ = nullptr, *label_ = nullptr, *silentText_ = nullptr, *levelText_ = nullptr;
    ChannelBar* bar_ = nullptr;
  };

  InputChooserSheet(AppState& appState, capture::InputDeviceInfo device, int channels,
                    std::shared_ptr<capture::ChannelMeter> meter, std::function<void()> done, QWidget* parent = nullptr);
  ~InputChooserSheet() override;

  // "−∞" at −89 dB and below, else the whole dB with a true minus sign ("−12").
  static QString levelText(float db);
  // A measured level at or below −99 dB: digital silence.
  static bool isSilent(std::optional<float> level) { return level && *level <= -99; }

  const std::vector<Row*>& rows() const { return rows_; }
  QLabel& problem() const { return *problem_; }
  QPushButton& doneButton() const { return *done_; }
  capture::ChannelMeter& meter() const { return *meter_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  AppState& appState_;
  capture::InputDeviceInfo device_;
  std::shared_ptr<capture::ChannelMeter> meter_;
  std::function<void()> doneAction_;
  std::uint64_t observation_ = 0;
  std::vector<Row*> rows_;
  QLabel* problem_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace tamsel::app::capture_views
