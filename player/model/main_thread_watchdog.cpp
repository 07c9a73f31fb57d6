#include "player/model/main_thread_watchdog.h"

#include <chrono>
#include <cstdio>

namespace tamsel::player {

namespace {

std::string line(const char* format, platform::Clock::Duration elapsed) {
  char text[96];
  std::snprintf(text, sizeof text, format, std::chrono::duration<double, std::milli>(elapsed).count());
  return text;
}

}  // namespace

std::shared_ptr<MainThreadWatchdog> MainThreadWatchdog::make(double interval, double threshold, Sink sink,
                                                             platform::Clock& clock, Post toMain) {
  return std::shared_ptr<MainThreadWatchdog>(
      new MainThreadWatchdog(interval, threshold, std::move(sink), clock, std::move(toMain)));
}

MainThreadWatchdog::MainThreadWatchdog(double interval, double threshold, Sink sink, platform::Clock& clock,
                                       Post toMain)
    : interval_(interval), threshold_(threshold), sink_(std::move(sink)), clock_(clock), toMain_(std::move(toMain)) {}

void MainThreadWatchdog::start() {
  std::uint64_t generation;
  {
    std::lock_guard hold(lock_);
    if (running_) return;
    running_ = true;
    generation = ++generation_;
  }
  arm(generation);
}

void MainThreadWatchdog::stop() {
  std::lock_guard hold(lock_);
  running_ = false;
  ++generation_;
}

void MainThreadWatchdog::arm(std::uint64_t generation) {
  clock_.wakeAt(clock_.now() + platform::Clock::durationOf(interval_),
                [weak = weak_from_this(), generation] {
                  if (auto self = weak.lock()) self->tick(generation);
                });
}

void MainThreadWatchdog::tick(std::uint64_t generation) {
  const auto now = clock_.now();
  std::optional<std::string> blocked;
  bool ping = false;
  {
    std::lock_guard hold(lock_);
    if (generation != generation_) return;
    if (!pingSentAt_) {
      pingSentAt_ = now;
      reported_ = false;
      ping = true;
    } else if (now - *pingSentAt_ >= platform::Clock::durationOf(threshold_) && !reported_) {
      reported_ = true;
      blocked = line("HANG main thread blocked \u2265 %.0f ms (ongoing)", now - *pingSentAt_);
    }
  }
  // Sink and post outside the lock.
  if (ping) toMain_([weak = weak_from_this(), now] {
      if (auto self = weak.lock()) self->answer(now);
    });
  if (blocked) sink_(*blocked);
  arm(generation);
}

void MainThreadWatchdog::answer(platform::Clock::Instant sentAt) {
  const auto elapsed = clock_.now() - sentAt;
  bool wasReported;
  {
    std::lock_guard hold(lock_);
    wasReported = reported_;
    pingSentAt_.reset();
    reported_ = false;
  }
  if (wasReported) sink_(line("HANG main thread cleared after %.0f ms", elapsed));
}

}  // namespace tamsel::player
