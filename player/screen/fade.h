#pragma once
// Fade: a widget's opacity transition (ease-out) on the injected clock, so tests drive it. Showing
// shows the widget at once and fades it in; hiding stops its clicks at once and hides it once it has
// faded out. The opacity effect is on only while fading, so a settled widget paints directly.
#include <QWidget>

#include "player/screen/clock_wakes.h"

class QGraphicsOpacityEffect;

namespace tamsel::player::screen {

class Fade {
 public:
  Fade(QWidget& target, platform::Clock& clock, double seconds, bool shown);
  Fade(const Fade&) = delete;
  Fade& operator=(const Fade&) = delete;
  void setShown(bool shown);
  bool shown() const { return shown_; }  // where the fade is going
  double opacity() const;

 private:
  void frame();
  QWidget& target_;
  ClockWakes wakes_;
  QGraphicsOpacityEffect* effect_;
  double seconds_;
  bool shown_;
  bool clickable_;  // the target's own choice, restored when it shows again
  double from_ = 1, startedAt_ = 0;
  bool running_ = false;
};

}  // namespace tamsel::player::screen
