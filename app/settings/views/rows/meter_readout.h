#pragma once
// MeterReadout: the level's numbers at a readable pace. While on screen it samples the InputLevel's
// reading at once and then every 0.25 s, and hands it to its content only when one of the four fields
// changed, so text never flickers with the audio's report rate. Off screen it does not sample. The
// header and the footer of the level bar each have their own. Main thread.
#include <functional>

#include <QWidget>

#include "app/capture/meter_ballistics.h"
#include "app/state/input_level.h"
#include "platform/ui/frame_ticker.h"

namespace tamsel::app {

class MeterReadout : public QWidget {
 public:
  using Reading = capture::MeterBallistics::Reading;
  static constexpr double interval = 0.25;

  // `show` redraws the content for a reading; it is called with the silent reading at once.
  MeterReadout(InputLevel& level, platform::Clock& clock, platform::MainQueue& main, std::function<void(const Reading&)> show,
               QWidget* parent = nullptr);
  const Reading& reading() const { return reading_; }
  // How many times the content was redrawn.
  int updates() const { return updates_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sample();

  InputLevel& level_;
  std::function<void(const Reading&)> show_;
  Reading reading_ = capture::MeterBallistics::silent;
  platform::ui::FrameTicker ticker_;
  int updates_ = 0;
};

}  // namespace tamsel::app
