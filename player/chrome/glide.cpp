#include "player/chrome/glide.h"

#include <algorithm>

namespace tamsel::player::chrome {

Glide::Glide(QObject& owner, platform::Clock& clock, double seconds, double value, std::function<void()> frame)
    : wakes_(owner, clock), seconds_(seconds), frame_(std::move(frame)), from_(value), target_(value) {}

double Glide::value() const {
  if (!running_) return target_;
  const double t = std::clamp((wakes_.now() - startedAt_) / seconds_, 0.0, 1.0);
  return from_ + (target_ - from_) * (1 - (1 - t) * (1 - t));
}

void Glide::jump(double value) {
  running_ = false;
  ++chain_;
  from_ = target_ = value;
}

void Glide::setTarget(double target) {
  if (target == target_) return;
  from_ = value();
  target_ = target;
  startedAt_ = wakes_.now();
  if (!running_) {
    running_ = true;
    step(++chain_);
  }
}

void Glide::step(std::uint64_t chain) {
  if (chain != chain_) return;
  if (wakes_.now() - startedAt_ >= seconds_) {
    running_ = false;
    frame_();  // the last: it may let this glide go
    return;
  }
  frame_();
  wakes_.after(1.0 / 60, [this, chain] { step(chain); });
}

}  // namespace tamsel::player::chrome
