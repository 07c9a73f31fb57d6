#pragma once
// MainThreadWatchdog: a hang detector a host may run while the player is shown. Every `interval` a
// tick off the main thread posts a ping to the main thread (one in flight at most); when a ping has
// gone unanswered for `threshold` the sink gets one "blocked" line, and when the main thread answers
// a reported ping, one "cleared" line with the stall's full length. A free main thread gives no
// lines. Ticks run on the clock's wakes, each arming the next, so they never overlap; the ping runs
// through `toMain` (a Qt host posts to the application object). Ticks and pings hold the watchdog
// weakly: releasing it ends the reports. Nothing in the library creates one.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/clock.h"

namespace tamsel::player {

class MainThreadWatchdog : public std::enable_shared_from_this<MainThreadWatchdog> {
 public:
  using Sink = std::function<void(const std::string& line)>;
  using Post = std::function<void(std::function<void()>)>;
  static std::shared_ptr<MainThreadWatchdog> make(double interval, double threshold, Sink sink,
                                                  platform::Clock& clock, Post toMain);
  void start();
  // No more ticks; a ping already posted is still answered (and may still clear).
  void stop();

 private:
  MainThreadWatchdog(double interval, double threshold, Sink sink, platform::Clock& clock, Post toMain);
  void arm(std::uint64_t generation);
  void tick(std::uint64_t generation);
  void answer(platform::Clock::Instant sentAt);

  const double interval_, threshold_;
  const Sink sink_;
  platform::Clock& clock_;
  const Post toMain_;
  std::mutex lock_;
  std::optional<platform::Clock::Instant> pingSentAt_;
  bool reported_ = false;
  std::uint64_t generation_ = 0;  // raised by start and stop: older ticks end
  bool running_ = false;
};

}  // namespace tamsel::player
