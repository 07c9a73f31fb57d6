#pragma once
// The screen's immediate feedback: the toggle flash (the play or pause glyph naming the action just
// taken, fading out while it grows over 0.45 s), the centre play/pause glyph, and the press-and-hold
// seek button (a press under 0.35 s and 40 points of travel is a tap; a hold begins at 0.35 s and ends
// on release, and never also taps). The timing rules are plain values; the widgets run them on the
// injected clock.
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "platform/ui/clock_wakes.h"

namespace tamsel::player::screen {

// The toggle flash at `progress` (0 just toggled, 1 gone).
struct ToggleFlash {
  static constexpr double duration = 0.45;
  static double progress(double elapsed);  // ease-out over the duration, 1 from then on
  static double opacity(double progress) { return 1 - progress; }
  static double scale(double progress, bool reduceMotion) { return reduceMotion ? 1 : 1 + 0.5 * progress; }
};

// The long-press rule of the hold-to-seek button, on times and points the caller gives.
class HoldPress {
 public:
  static constexpr double minimum = 0.35;
  static constexpr double travel = 40;
  enum class Outcome { none, tap, holdBegin, holdEnd };
  void press(double at, double x, double y);
  Outcome move(double x, double y);  // travelling too far before the hold ends the press: a tap
  Outcome tick(double at);           // the hold begins once the press lasted the minimum
  Outcome release();
  bool ramping() const { return ramping_; }

 private:
  bool pressed_ = false;
  bool ramping_ = false;
  double at_ = 0, x_ = 0, y_ = 0;
};

// The large play or pause symbol in white with its two ink shadows, in a square of twice its size.
class CenterPlayGlyph : public QWidget {
 public:
  CenterPlayGlyph(bool playing, double size, QWidget* parent = nullptr);
  void setPlaying(bool playing);
  bool playing() const { return playing_; }
  static void draw(class QPainter& painter, const QRectF& frame, bool playing, double size, double opacity = 1);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool playing_;
  double size_;
};

// The flash over the picture after each play/pause toggle; takes no clicks; shows nothing until the
// first toggle.
class ToggleFeedback : public QWidget {
 public:
  ToggleFeedback(platform::Clock& clock, bool reduceMotion, QWidget* parent = nullptr);
  // A toggle (the model's count rose): restart the flash naming it.
  void toggled(bool toPlaying);
  double progress() const;
  bool showsPlay() const { return toPlaying_; }  // a toggle into playback flashes play

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void frame();
  platform::ui::ClockWakes wakes_;
  bool reduceMotion_;
  bool toPlaying_ = false;
  std::optional<double> started_;
};

class HoldSeekButton : public QWidget {
 public:
  HoldSeekButton(platform::Clock& clock, std::string symbol, double size, std::function<void()> tap,
                 std::function<void()> holdBegin, std::function<void()> holdEnd, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool ramping() const { return rule_.ramping(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void run(HoldPress::Outcome outcome);
  platform::ui::ClockWakes wakes_;
  std::string symbol_;
  double size_;
  std::function<void()> tap_, holdBegin_, holdEnd_;
  HoldPress rule_;
  int pressToken_ = 0;
};

}  // namespace tamsel::player::screen
