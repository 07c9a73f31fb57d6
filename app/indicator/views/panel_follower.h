#pragma once
// PanelFollower: glides a caret-side panel's origin after a moving target on a critically damped
// spring (omega 18 per second, 34 for a move over 80 points), stepped once per display frame, and
// crosses a vertical jump of more than 6 points (another line or field) as a hop: the panel fades
// out over 0.1 s, jumps, and fades in over 0.12 s. Frames and fades run on a FrameTicker over the
// given clock, so tests step them. The panel is held weakly (QPointer): one closed mid-motion is
// left alone. Main thread.
#include <optional>

#include <QPointer>

#include "app/indicator/views/caret_panel.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"
#include "platform/ui/frame_ticker.h"

namespace tamsel::app::indicator {

class PanelFollower {
 public:
  static constexpr double hopOutSeconds = 0.1;
  static constexpr double hopInSeconds = 0.12;

  PanelFollower(platform::Clock& clock, platform::MainQueue& queue, platform::Clock::Duration frameInterval);

  // Asks for the panel's origin to go to `point` (the carets' space).
  void move(CaretPanel& panel, Point point);
  // Ends any motion at once: a hop's panel gets alpha 1 and stays where it is.
  void stop();

  bool springing() const { return linkRunning_; }
  bool hopping() const { return hopping_; }
  double omega() const { return omega_; }
  Point target() const { return target_; }
  Point position() const { return position_; }
  Point velocity() const { return velocity_; }
  // The spring is done: offset under 0.3 points and speed under 2 points per second.
  static bool settled(Point offset, Point velocity);
  // One spring tick at `timestamp` seconds (what the ticker calls; tests call it with their times).
  void step(double timestamp);

 private:
  enum class HopStage { fadingOut, fadingIn };
  void hop(CaretPanel& panel, Point point);
  void startLink();
  void stopLink();
  void hopFrame(double timestamp);
  double now() const;

  platform::Clock& clock_;
  platform::ui::FrameTicker ticker_;
  QPointer<CaretPanel> panel_;
  Point target_{};
  Point position_{};
  Point velocity_{};
  double omega_ = 18;
  bool linkRunning_ = false;
  std::optional<double> lastTimestamp_;
  bool hopping_ = false;
  HopStage hopStage_ = HopStage::fadingOut;
  double hopStageStart_ = 0;
  std::optional<Point> written_;
};

}  // namespace tamsel::app::indicator
