#include "player/chrome/fade.h"

#include <QGraphicsOpacityEffect>

namespace tamsel::player::chrome {

Fade::Fade(QWidget& target, platform::Clock& clock, double seconds, bool shown)
    : target_(target),
      effect_(new QGraphicsOpacityEffect(&target)),
      glide_(target, clock, seconds, shown ? 1 : 0, [this] { frame(); }),
      shown_(shown),
      clickable_(!target.testAttribute(Qt::WA_TransparentForMouseEvents)) {
  effect_->setEnabled(false);
  target_.setGraphicsEffect(effect_);
  target_.setVisible(shown);
}

void Fade::setShown(bool shown) {
  if (shown == shown_) return;
  if (target_.isHidden()) glide_.jump(0);
  shown_ = shown;
  target_.setAttribute(Qt::WA_TransparentForMouseEvents, !(shown && clickable_));
  if (shown) target_.show();
  effect_->setOpacity(glide_.value());
  effect_->setEnabled(true);
  glide_.setTarget(shown ? 1 : 0);
  if (!glide_.running()) frame();  // already there (a hidden target told to hide)
}

void Fade::frame() {
  if (glide_.running()) {
    effect_->setOpacity(glide_.value());
    return;
  }
  effect_->setEnabled(false);
  // Turning the effect off schedules no paint of the target or of its children (which painted
  // through the effect): without this the display kept the fade's last frame, a panel left at part
  // of its opacity, or its scrolled list showing the picture beneath.
  target_.update();
  for (QWidget* child : target_.findChildren<QWidget*>()) child->update();
  target_.setVisible(shown_);
  if (!shown_ && hidden_) hidden_();
}

}  // namespace tamsel::player::chrome
