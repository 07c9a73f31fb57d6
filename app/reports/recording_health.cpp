#include "app/reports/recording_health.h"

#include <utility>

#include "platform/async/main_queue.h"

namespace tamsel::app::reports {

RecordingHealth::RecordingHealth(std::function<void(std::string_view)> log, platform::MainQueue& main)
    : log_(std::move(log)), main_(main) {}

void RecordingHealth::stopped(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    state_ = reason;
  }
  if (log_) log_("DICTREC: recording stopped: " + reason);
  publish(reason);
}

void RecordingHealth::recorded() {
  std::optional<std::string> was;
  {
    std::lock_guard lock(mutex_);
    was = std::exchange(state_, std::nullopt);
  }
  if (!was) return;
  if (log_) log_("DICTREC: recording again");
  publish(std::nullopt);
}

std::optional<std::string> RecordingHealth::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void RecordingHealth::publish(std::optional<std::string> problem) {
  main_.async([this, problem = std::move(problem)]() mutable {
    if (problem_ == problem) return;
    problem_ = std::move(problem);
    if (observer_) observer_();
  });
}

}  // namespace tamsel::app::reports
