#include "player/screen/fade.h"

#include <algorithm>

#include <QGraphicsOpacityEffect>

namespace tamsel::player::screen {

Fade::Fade(QWidget& target, platform::Clock& clock, double seconds, bool shown)
    : target_(target),
      wakes_(target, clock),
      effect_(new QGraphicsOpacityEffect(&target)),
      seconds_(seconds),
      shown_(shown),
      clickable_(!target.testAttribute(Qt::WA_TransparentForMouseEvents)),
      from_(shown ? 1 : 0) {
  effect_->setEnabled(false);
  target_.setGraphicsEffect(effect_);
  target_.setVisible(shown);
}

double Fade::opacity() const {
  const double target = shown_ ? 1 : 0;
  if (!running_) return target;
  const double t = std::clamp((wakes_.now() - startedAt_) / seconds_, 0.0, 1.0);
  const double eased = 1 - (1 - t) * (1 - t);
  return from_ + (target - from_) * eased;
}

void Fade::setShown(bool shown) {
  if (shown == shown_) return;
  from_ = target_.isHidden() ? 0 : opacity();
  shown_ = shown;
  startedAt_ = wakes_.now();
  target_.setAttribute(Qt::WA_TransparentForMouseEvents, !(shown && clickable_));
  if (shown) target_.show();
  effect_->setOpacity(from_);
  effect_->setEnabled(true);
  if (!running_) {
    running_ = true;
    frame();
  }
}

void Fade::frame() {
  if (wakes_.now() - startedAt_ >= seconds_) {
    running_ = false;
    effect_->setEnabled(false);
    target_.setVisible(shown_);
    return;
  }
  effect_->setOpacity(opacity());
  // About 60 frames a second on the injected clock until the fade is over.
  wakes_.after(1.0 / 60, [this] { frame(); });
}

}  // namespace tamsel::player::screen
