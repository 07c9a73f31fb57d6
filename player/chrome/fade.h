#pragma once
// Fade: a widget's opacity transition (ease-out) on the injected clock, so tests drive it. Showing
// shows the widget at once and fades it in; hiding stops its clicks at once and hides it once it has
// faded out. The opacity effect is on only while fading, so a settled widget paints directly.
#include <functional>

#include <QWidget>

#include "player/chrome/glide.h"

class QGraphicsOpacityEffect;

namespace tamsel::player::chrome {

class Fade {
 public:
  Fade(QWidget& target, platform::Clock& clock, double seconds, bool shown);
  Fade(const Fade&) = delete;
  Fade& operator=(const Fade&) = delete;
  void setShown(bool shown);
  bool shown() const { return shown_; }  // where the fade is going
  double opacity() const { return glide_.value(); }
  // Runs each time a fade out has ended with the target hidden; it may let the target and this go.
  void whenHidden(std::function<void()> hidden) { hidden_ = std::move(hidden); }

 private:
  void frame();
  QWidget& target_;
  QGraphicsOpacityEffect* effect_;
  Glide glide_;
  bool shown_;
  bool clickable_;  // the target's own choice, restored when it shows again
  std::function<void()> hidden_;
};

}  // namespace tamsel::player::chrome
