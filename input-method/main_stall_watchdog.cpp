#include "input-method/main_stall_watchdog.h"

#include <future>
#include <pthread.h>

namespace tamsel::input_method {

namespace {
std::int64_t nanoseconds(const platform::Clock& clock) { return clock.now().time_since_epoch().count(); }
}  // namespace

MainStallWatchdog::MainStallWatchdog(std::function<void(std::function<void()>)> main, platform::Clock& clock,
                                     std::function<void(const std::string&)> log)
    : main_(std::move(main)), clock_(clock), log_(std::move(log)) {}

MainStallWatchdog::~MainStallWatchdog() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void MainStallWatchdog::start() {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tamsel-ime-stall-watchdog"); // 15 characters are kept
    for (;;) {
      std::promise<void> due;
      auto wake = due.get_future();
      clock_.wakeAt(clock_.now() + tickPeriod, [&due] { due.set_value(); });
      wake.wait();
      {
        std::lock_guard guard(lock_);
        if (stopping_) return;
      }
      tick();
    }
  });
}

std::string MainStallWatchdog::exchangeLabel(std::string label) {
  std::lock_guard guard(lock_);
  std::swap(current_, label);
  return label;
}

void MainStallWatchdog::tick() {
  auto now = nanoseconds(clock_);
  std::lock_guard guard(lock_);
  if (!pingSentAt_) {
    pingSentAt_ = now;
    main_([this] { pong(); });
    return;
  }
  auto elapsed = now - *pingSentAt_;
  if (elapsed >= stallThresholdNs && !stallLogged_) {
    stallLogged_ = true;
    log_("⛔️ MAIN STALL " + std::to_string(elapsed / 1'000'000) + " ms so far during " + current_);
  }
}

void MainStallWatchdog::pong() {
  auto now = nanoseconds(clock_);
  std::string label;
  std::optional<std::int64_t> sentAt;
  bool logged = false;
  {
    std::lock_guard guard(lock_);
    label = current_;
    sentAt = pingSentAt_;
    logged = stallLogged_;
    pingSentAt_.reset();
    stallLogged_ = false;
  }
  if (logged && sentAt) {
    log_("✅ MAIN STALL ended after " + std::to_string((now - *sentAt) / 1'000'000) + " ms (main now: " + label + ")");
  }
}

}  // namespace tamsel::input_method
