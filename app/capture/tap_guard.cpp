#include "app/capture/tap_guard.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/os/clock_wait.h"

namespace tamsel::app::capture {

std::optional<ExecutableSignature> executableSignature(const std::filesystem::path& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return ExecutableSignature{static_cast<std::int64_t>(status.st_dev), static_cast<std::int64_t>(status.st_ino),
                             static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                             static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

std::filesystem::path currentExecutablePath() {
  std::error_code failed;
  auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::filesystem::path() : path;
}

// The watchdog thread and how to stop it; shared with the thread, so that it outlives the guard.
struct TapGuard::Watchdog {
  std::mutex lock;
  std::condition_variable_any wake;
  bool cancelled = false;
  std::thread thread;

  void cancel() {
    std::lock_guard guard(lock);
    cancelled = true;
    wake.notify_all();
  }
};

std::string_view TapGuard::rawValue(Reason reason) {
  switch (reason) {
    case Reason::terminating: return "terminating";
    case Reason::binaryReplaced: return "binaryReplaced";
    case Reason::trustLost: return "trustLost";
    case Reason::mainStalled: return "mainStalled";
  }
  return "";
}

std::shared_ptr<TapGuard> TapGuard::make(Setup setup, std::function<void()> onPortDropped) {
  return std::shared_ptr<TapGuard>(new TapGuard(std::move(setup), std::move(onPortDropped)));
}

TapGuard::TapGuard(Setup setup, std::function<void()> onPortDropped)
    : setup_(std::move(setup)),
      onPortDropped_(std::move(onPortDropped)),
      executableSignature_(executableSignature(setup_.executable)) {
  if (setup_.executable.empty()) return;
  executableWatch_ = std::make_unique<platform::FolderWatcher>(
      setup_.executable.parent_path(),
      [name = setup_.executable.filename().string()](std::string_view arrived) { return arrived == name; },
      [this] { executableArrived_ = true; }, platform::FolderWatcher::Events::completedFiles);
  if (!executableWatch_->error().empty()) executableWatch_.reset();
}

bool TapGuard::executableReplaced() {
  if (executableWatch_ && !executableArrived_) return false;
  const auto now = executableSignature(setup_.executable);
  if (!now || now == executableSignature_) {
    executableArrived_ = false;  // nothing new arrived
    return false;
  }
  // A new file that is no program yet (a linker sets the execute bits after closing it) stays
  // pending until it is one.
  struct stat status{};
  return ::stat(setup_.executable.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(setup_.executable.c_str(), X_OK) == 0;
}

TapGuard::~TapGuard() {
  if (!watchdog_) return;
  watchdog_->cancel();
  // The last reference may go on the watchdog itself, in the middle of a tick.
  if (watchdog_->thread.get_id() == std::this_thread::get_id()) {
    watchdog_->thread.detach();
  } else if (watchdog_->thread.joinable()) {
    watchdog_->thread.join();
  }
}

double TapGuard::uptime() const {
  return std::chrono::duration<double>(setup_.clock.now().time_since_epoch()).count();
}

void TapGuard::text(std::string_view message) const {
  if (setup_.log.text) setup_.log.text(message);
}

void TapGuard::unified(HotkeyLogLevel level, std::string_view message) const {
  if (setup_.log.unified) setup_.log.unified(level, message);
}

void TapGuard::arm(std::shared_ptr<platform::event_tap::EventTapPort> tap) {
  {
    std::lock_guard guard(lock_);
    tap_ = std::move(tap);
    if (tripped_ && !isFinal(*tripped_)) tripped_.reset();
    pingSentAt_.reset();
  }
  if (watchdog_) return;
  watchdog_ = std::make_shared<Watchdog>();
  watchdog_->thread = std::thread(&TapGuard::watch, weak_from_this(), watchdog_, std::ref(setup_.clock));
}

void TapGuard::disarm() {
  {
    std::lock_guard guard(lock_);
    tap_.reset();
  }
  if (!watchdog_) return;
  watchdog_->cancel();
  // A sleeping watchdog ends at once, one in a tick at its end (a trust query at most); joined, it
  // never touches the clock or the desktop after this returns.
  if (watchdog_->thread.joinable()) watchdog_->thread.join();
  watchdog_.reset();
}

void TapGuard::trip(Reason reason) {
  std::shared_ptr<platform::event_tap::EventTapPort> tap;
  bool hadReason = false;
  {
    std::lock_guard guard(lock_);
    hadReason = tripped_.has_value();
    if (!tripped_ || (!isFinal(*tripped_) && isFinal(reason))) tripped_ = reason;
    tap = tap_;
    if (reason != Reason::mainStalled) tap_.reset();
  }
  if (tap) {
    tap->setEnabled(false);
    if (reason != Reason::mainStalled) {
      tap->invalidate();
      setup_.main.post(onPortDropped_);
    }
  }
  if (reason == Reason::mainStalled && hadReason) return;
  unified(HotkeyLogLevel::fault, "Keyboard tap taken out of the event path: " + std::string(rawValue(reason)));
  switch (reason) {
    case Reason::mainStalled:
      text("KEY WATCH GUARD tripped: mainStalled (main thread unanswered for " +
           std::to_string(static_cast<int>(stallThresholdSeconds * 1000)) + " ms)");
      break;
    case Reason::trustLost:
    case Reason::binaryReplaced:
      text("KEY WATCH GUARD tripped: " + std::string(rawValue(reason)));
      if (reason == Reason::binaryReplaced) {
        setup_.main.post([&notifications = setup_.notifications] { notifications.post(relaunchRequiredNotification); });
      }
      break;
    case Reason::terminating:
      text("KEY WATCH GUARD disarmed: app quitting");
      break;
  }
}

void TapGuard::answerPing() {
  std::lock_guard guard(lock_);
  if (pingSentAt_) lastPingAnswered_ = uptime();
  pingSentAt_.reset();
}

std::optional<TapGuard::Reason> TapGuard::tripped() const {
  std::lock_guard guard(lock_);
  return tripped_;
}

void TapGuard::watch(std::weak_ptr<TapGuard> weak, std::shared_ptr<Watchdog> watchdog, platform::Clock& clock) {
  ::pthread_setname_np(::pthread_self(), "tamsel.tapguard");  // "org.tamsel.tap-guard" in 15 characters
  TickState state;
  {
    // The clock is touched only while the watchdog is not cancelled (under its lock) or inside a
    // tick (the guard held): once disarm() or the guard's end has cancelled it, never again.
    std::lock_guard lock(watchdog->lock);
    if (watchdog->cancelled) return;
    state.previousTick = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
  }
  for (;;) {
    {
      std::unique_lock lock(watchdog->lock);
      if (watchdog->cancelled) return;
      platform::waitFor(watchdog->wake, lock, clock, platform::Clock::durationOf(tickSeconds),
                        [&] { return watchdog->cancelled; });
      if (watchdog->cancelled) return;
    }
    auto guard = weak.lock();
    if (!guard || !guard->tick(state)) return;
  }
}

bool TapGuard::tick(TickState& state) {
  std::optional<Reason> reasonAtStart;
  std::shared_ptr<platform::event_tap::EventTapPort> tap;
  double now = 0;
  double elapsed = 0;
  bool ping = false;
  {
    std::lock_guard guard(lock_);
    reasonAtStart = tripped_;
    tap = tap_;
    now = uptime();
    if (pingSentAt_ && !tripped_ && now - state.previousTick > stallThresholdSeconds) {
      // The watchdog itself was held up (the machine slept): the lateness is not the main thread's.
      pingSentAt_ = now;
    } else {
      elapsed = pingSentAt_ ? now - *pingSentAt_ : 0;
      if (tap && !pingSentAt_ && now - lastPingAnswered_ >= pingSpacingSeconds) {
        pingSentAt_ = now;
        ping = true;
      }
    }
  }
  if (ping) {
    setup_.main.post([weak = weak_from_this()] {
      if (auto guard = weak.lock()) guard->answerPing();
    });
  }
  state.previousTick = now;
  if (!tap) return true;

  if (executableReplaced()) {
    trip(Reason::binaryReplaced);
    return false;
  }
  if (uptime() - state.lastTrustCheck >= trustCheckSeconds) {
    state.lastTrustCheck = uptime();
    if (!setup_.accessibility.isProcessTrusted()) {
      trip(Reason::trustLost);
      return true;
    }
  }

  if (elapsed > stallThresholdSeconds && !reasonAtStart) {
    {
      std::lock_guard guard(lock_);
      stallTrippedAt_ = now - elapsed;
    }
    trip(Reason::mainStalled);
  } else if (elapsed <= stallThresholdSeconds && reasonAtStart == Reason::mainStalled) {
    bool recovered = false;
    std::optional<double> stalledAt;
    double answered = 0;
    {
      std::lock_guard guard(lock_);
      if (tripped_ == Reason::mainStalled && tap_ == tap) {
        tripped_.reset();
        recovered = true;
      }
      stalledAt = stallTrippedAt_;
      answered = lastPingAnswered_;
      stallTrippedAt_.reset();
    }
    if (recovered) {
      tap->setEnabled(true);
      unified(HotkeyLogLevel::info, "Keyboard tap back in the event path: main thread responsive again");
      std::string line = "KEY WATCH GUARD recovered from mainStalled";
      if (stalledAt) {
        line += " after a " + std::to_string(static_cast<std::int64_t>((answered - *stalledAt) * 1000)) +
                " ms main-thread stall";
      }
      text(line);
    }
  }
  return true;
}

}  // namespace tamsel::app::capture
