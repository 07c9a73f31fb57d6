#include "app/indicator/views/panel_follower.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tamsel::app::indicator {
namespace {

double length(Point v) { return std::hypot(v.x, v.y); }
double halfPoint(double v) { return std::round(2 * v) / 2; }

}  // namespace

PanelFollower::PanelFollower(platform::Clock& clock, platform::MainQueue& queue, platform::Clock::Duration frameInterval)
    : clock_(clock), ticker_(clock, queue, frameInterval) {}

double PanelFollower::now() const { return std::chrono::duration<double>(clock_.now().time_since_epoch()).count(); }

void PanelFollower::move(CaretPanel& panel, Point point) {
  if (hopping_) {
    target_ = point;  // the hop lands on the latest target
    return;
  }
  if (panel_ != &panel || !linkRunning_) {
    // Every new run starts where the panel really is, also after the user dragged it.
    panel_ = &panel;
    position_ = panel.origin();
    velocity_ = {};
    written_.reset();
  }
  if (std::abs(point.y - position_.y) > 6) {
    hop(panel, point);
    return;
  }
  if (length({point.x - target_.x, point.y - target_.y}) <= 0.25 && linkRunning_) return;
  target_ = point;
  const double distance = length({point.x - position_.x, point.y - position_.y});
  if (distance <= 0.25) return;
  if (distance > 80) omega_ = 34;
  else if (!linkRunning_) omega_ = 18;
  if (linkRunning_) return;
  startLink();
}

void PanelFollower::stop() {
  if (hopping_ && panel_) panel_->setWindowOpacity(1);
  hopping_ = false;
  stopLink();
}

void PanelFollower::startLink() {
  linkRunning_ = true;
  lastTimestamp_.reset();
  ticker_.start([this] {
    if (hopping_) hopFrame(now());
    else step(now());
  });
}

void PanelFollower::stopLink() {
  ticker_.stop();
  linkRunning_ = false;
  lastTimestamp_.reset();
  velocity_ = {};
}

void PanelFollower::hop(CaretPanel& panel, Point point) {
  stopLink();
  hopping_ = true;
  target_ = point;
  panel_ = &panel;
  hopStage_ = HopStage::fadingOut;
  hopStageStart_ = now();
  // The fades share the display link's ticker; they are not a spring run.
  ticker_.start([this] { hopFrame(now()); });
}

void PanelFollower::hopFrame(double timestamp) {
  if (!panel_) {
    stop();
    return;
  }
  const double elapsed = timestamp - hopStageStart_;
  if (hopStage_ == HopStage::fadingOut) {
    if (elapsed < hopOutSeconds) {
      panel_->setWindowOpacity(1 - elapsed / hopOutSeconds);
      return;
    }
    panel_->setWindowOpacity(0);
    panel_->setOrigin(target_);  // the target may have changed during the fade
    position_ = target_;
    velocity_ = {};
    hopStage_ = HopStage::fadingIn;
    hopStageStart_ = timestamp;
    return;
  }
  if (elapsed < hopInSeconds) {
    panel_->setWindowOpacity(elapsed / hopInSeconds);
    return;
  }
  panel_->setWindowOpacity(1);
  hopping_ = false;
  ticker_.stop();
}

bool PanelFollower::settled(Point offset, Point velocity) { return length(offset) < 0.3 && length(velocity) < 2; }

void PanelFollower::step(double timestamp) {
  if (!panel_) {
    stop();
    return;
  }
  double dt = lastTimestamp_ ? timestamp - *lastTimestamp_ : 1.0 / 60;
  dt = std::clamp(dt, 1.0 / 240, 0.05);
  lastTimestamp_ = timestamp;
  // The critically damped spring in closed form, each axis alone.
  const double e = std::exp(-omega_ * dt);
  auto axis = [&](double position, double target, double velocity, double& newDelta, double& newVelocity) {
    const double delta = position - target;
    const double h = velocity + omega_ * delta;
    newDelta = (delta + h * dt) * e;
    newVelocity = (velocity - h * omega_ * dt) * e;
  };
  Point delta{}, speed{};
  axis(position_.x, target_.x, velocity_.x, delta.x, speed.x);
  axis(position_.y, target_.y, velocity_.y, delta.y, speed.y);
  position_ = {target_.x + delta.x, target_.y + delta.y};
  velocity_ = speed;
  if (settled(delta, speed)) {
    position_ = target_;
    panel_->setOrigin(target_);
    omega_ = 18;
    stop();
    return;
  }
  const Point rounded{halfPoint(position_.x), halfPoint(position_.y)};
  if (written_ != rounded) {
    written_ = rounded;
    panel_->setOrigin(rounded);
  }
}

}  // namespace tamsel::app::indicator
