#include "app/runtime_records/shutdown.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/tamsel_log.h"
#include "platform/async/continuation.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"

namespace tamsel::app {

using platform::async::Async;
using platform::async::CheckedContinuation;

ShutdownClock::LineWriter ShutdownClock::textLog() {
  return [](std::string_view line) { common::TamselLog::write("APP", line); };
}

ShutdownClock::ShutdownClock(std::string scope, platform::Clock& clock, LineWriter write)
    : scope_(std::move(scope)), clock_(clock), write_(std::move(write)), began_(clock.now()), last_(began_) {}

long long ShutdownClock::wholeMilliseconds(platform::Clock::Duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void ShutdownClock::step(std::string_view name, bool finished) {
  const platform::Clock::Instant now = clock_.now();
  std::string line = "SHUTDOWN: " + scope_ + " " + std::string(name) + " " +
                     std::to_string(wholeMilliseconds(now - last_)) + " ms";
  if (!finished) line += " (gave up at its limit)";
  write_(line);
  last_ = now;
}

void ShutdownClock::done() const {
  write_("SHUTDOWN: " + scope_ + " done in " + std::to_string(wholeMilliseconds(clock_.now() - began_)) + " ms");
}

namespace {

// The once-flag of one wait: whichever side finishes first under the lock answers.
struct Race {
  std::mutex lock;
  std::optional<CheckedContinuation<bool>> answer;
  // The limit's sleep: a step that ends first cancels it, so that it does not stay behind on the
  // clock (holding its task) until the limit.
  std::optional<platform::async::Task<void>> limit;
  void finish(bool value) {
    std::optional<CheckedContinuation<bool>> winner;
    {
      std::lock_guard hold(lock);
      if (!answer) return;
      winner = std::exchange(answer, std::nullopt);
    }
    winner->resume(value);
  }
};

}  // namespace

Async<bool> Shutdown::wait(platform::async::MainActor& main, platform::Clock& clock, platform::Clock::Duration limit,
                           std::function<Async<void>()> step) {
  // The limit counts from this call: a main thread too busy to start the limit's task must not
  // lengthen it.
  const platform::Clock::Instant deadline = clock.now() + limit;
  auto race = std::make_shared<Race>();
  auto racing = platform::async::withCheckedContinuation<bool>([&](CheckedContinuation<bool> answer) {
    {
      std::lock_guard hold(race->lock);
      race->answer.emplace(std::move(answer));
    }
    // Both tasks run on the main actor, so the limit's handle is in place before the step can end.
    platform::async::spawn(main.executor(), [race, step = std::move(step)]() -> Async<void> {
      auto stepping = step();
      co_await stepping;
      race->finish(true);
      race->limit->cancel();
    });
    race->limit = platform::async::spawn(main.executor(), [race, &clock, deadline]() -> Async<void> {
      auto sleeping = platform::async::sleepUntil(deadline, clock);
      (void)co_await sleeping;  // cancelled or elapsed: the limit has passed either way
      race->finish(false);
    });
  });
  co_return co_await racing;
}

}  // namespace tamsel::app
