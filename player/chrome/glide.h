#pragma once
// Glide: a number eased out towards its target on the injected clock, so tests drive it. Each step
// (about 60 a second while it moves, and the last one once it has arrived) calls `frame`; a new
// target mid-way starts from where the number stands.
#include <cstdint>
#include <functional>

#include <QObject>

#include "platform/ui/clock_wakes.h"

namespace tamsel::player::chrome {

class Glide {
 public:
  Glide(QObject& owner, platform::Clock& clock, double seconds, double value, std::function<void()> frame);
  Glide(const Glide&) = delete;
  Glide& operator=(const Glide&) = delete;
  void setTarget(double target);
  // Stands at `value` at once, without a step.
  void jump(double value);
  double target() const { return target_; }
  double value() const;
  bool running() const { return running_; }
  platform::Clock& clock() const { return wakes_.clock(); }

 private:
  void step(std::uint64_t chain);
  platform::ui::ClockWakes wakes_;
  double seconds_;
  std::function<void()> frame_;
  double from_, target_, startedAt_ = 0;
  bool running_ = false;
  std::uint64_t chain_ = 0;  // a jump or a new run leaves the old run's steps behind
};

}  // namespace tamsel::player::chrome
