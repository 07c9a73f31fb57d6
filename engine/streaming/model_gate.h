#pragma once
// ModelGate: the process-wide arbiter of the one speech model. At most one holder runs model work at
// a time; background work (captions, file transcription, primer warm-up) starts only while no
// dictation session is open and no interactive caller waits; interactive work waits only for the
// current holder; a long background holder lets dictation in at its safe points; shutdown closes the
// gate for good.
//
// A plain monitor: one mutex with one condition variable guards every field, every wait re-checks its
// condition in a loop and every release wakes all waiters (whoever finds its condition true first
// takes the model; there is no queue order). The synchronous forms block the calling thread;
// `backgroundAsync` blocks a worker thread of its own instead of the caller's executor. The gate is not
// re-entrant: a body must not enter the same gate again, and only the current background holder may
// call `yieldToInteractive`. No callback runs under the lock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/async/async.h"
#include "platform/async/continuation.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"

namespace tamsel::engine {

class ModelGate {
 public:
  // A snapshot taken under the lock.
  struct State {
    bool busy = false;
    std::int64_t interactiveSessions = 0;
    std::int64_t interactiveWaiting = 0;
    double backgroundWaitedSeconds = 0;
    bool operator==(const State&) const = default;
    // "busy=true interactiveSessions=1 interactiveWaiting=0 backgroundWaited=0.25s", for log lines.
    std::string text() const;
  };

  // An independent gate whose waits are measured on `clock` (the system uses `shared()`).
  explicit ModelGate(platform::Clock& clock);
  ModelGate(const ModelGate&) = delete;
  ModelGate& operator=(const ModelGate&) = delete;

  // The one gate of the process, on the monotonic clock; made on first use and never freed.
  static ModelGate& shared();

  // Counts an open dictation session (before any audio): new background work waits until it ends.
  void beginInteractive();
  // Ends one open session (never below 0) and wakes all waiters.
  void endInteractive();

  // Waits until nobody holds the model, holds it for `body`, and releases it however `body` ends
  // (a thrown error reaches the caller after the release).
  template <class F>
  std::invoke_result_t<F&> interactive(F&& body) {
    acquireInteractive();
    Release release{*this};
    return body();
  }

  // Waits until the model is free for background work, adds the wait (seconds) to `waited` and to the
  // gate's total, holds the model for `body` and releases it however `body` ends. A wait over 0.5 s
  // is logged.
  template <class F>
  std::invoke_result_t<F&> background(double& waited, F&& body) {
    waited += acquireBackground(true);
    Release release{*this};
    return body();
  }
  template <class F>
  std::invoke_result_t<F&> background(F&& body) {
    double waited = 0;
    return background(waited, std::forward<F>(body));
  }

  // As `background`, for asynchronous work: the wait blocks a worker thread, never the caller's
  // executor; the body and the release run on the caller's executor. Nothing is counted or logged.
  // `body` is a callable returning an Async<T>.
  template <class F>
  auto backgroundAsync(F body) -> std::invoke_result_t<F&> {
    co_await platform::async::withCheckedContinuation<void>([this](platform::async::CheckedContinuation<void> resume) {
      std::thread([this, resume]() mutable {
        acquireBackground(false);
        resume.resume();
      }).detach();
    });
    Release release{*this};
    co_return co_await body();
  }

  // True while a dictation session is open or an interactive caller (or an exit close) waits.
  bool interactivePending() const;

  // From inside a background body: when interactive work is pending, lets it run and takes the
  // model back once the model is free for background work again. Answers the seconds spent (0 when
  // nothing was pending, at once).
  double yieldToInteractive();

  // Takes the model for good, waiting at most `timeoutSeconds` (on the gate's clock) for the current
  // holder. True when it took the model; false leaves the holder and `busy` untouched.
  bool closeForExit(double timeoutSeconds);

  State state() const;
  double backgroundWaited() const;
  // Background callers blocked right now (in a `background` form or in `yieldToInteractive`); for
  // statistics and for tests that must know a caller is waiting.
  std::int64_t backgroundWaiting() const;

  // The debug line of a background wait: "background batch waited 0.73 s for dictation" for a wait
  // over 0.5 s, nothing otherwise.
  static std::optional<std::string> waitLogLine(double seconds);

 private:
  struct Release {
    ModelGate& gate;
    ~Release() { gate.release(); }
  };
  void acquireInteractive();
  // Answers the seconds waited; `counted` adds them to the total and logs a long wait.
  double acquireBackground(bool counted);
  void waitForBackground(std::unique_lock<std::mutex>& lock);
  void release();
  bool freeForBackground() const { return !busy_ && interactiveSessions_ == 0 && interactiveWaiting_ == 0; }
  double secondsSince(platform::Clock::Instant start) const;

  platform::Clock& clock_;
  platform::Logger log_{"org.tamsel.player", "gate"};
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool busy_ = false;
  std::int64_t interactiveSessions_ = 0;
  std::int64_t interactiveWaiting_ = 0;
  std::int64_t backgroundWaiting_ = 0;
  double backgroundWaitSeconds_ = 0;
};

}  // namespace tamsel::engine
