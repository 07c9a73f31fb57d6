#pragma once
// TapGuard: keeps the keyboard tap from holding up the user's keys. The tap sits at the head of the
// session's key path and its callback runs on the main thread, so while the main thread cannot run
// every key press waits. A watchdog thread of the guard pings the main thread, checks that
// accessibility trust still holds and that the executable file has not been replaced under the
// running process; when one fails, or the application quits, the guard takes the tap out of the
// path and records why (`Reason`).
//
// Watchdog (thread "org.tamsel.tap-guard", timed on the guard's clock): a tick every 0.25 s; a ping
// to the main queue when none is outstanding and 0.5 s have passed since the last answer; an
// outstanding ping older than 1.0 s trips mainStalled (the tap is disabled and comes back when the
// main thread answers); a tick more than 1.0 s after the previous one (the watchdog itself was held
// up) restarts the ping's clock instead; trust is asked at most once a second, at once on the first
// tick; while a tap is guarded, the executable counts as replaced once its lstat signature differs
// from the one at the start and the path names a complete executable again: a regular file with
// execute permission, which the folder's watch saw arrive under that very name (written and closed,
// or renamed over it, as a linker does). A linker's temporary file beside it, or the path missing
// halfway through a rebuild, trips nothing; without the watch (the folder unreadable) the signature
// and the permission decide alone.
//
// Threads: `lock_` guards tap_, tripped_, pingSentAt_, lastPingAnswered_ and stallTrippedAt_; the
// tap is disabled, enabled and invalidated, the log written and the file checked outside it.
// arm() and disarm() run on the main thread; trip() on either; the port-dropped action, the ping
// and the relaunch notice are always posted to the main executor, never run on the watchdog.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/capture/hotkey_log.h"
#include "platform/accessibility/accessibility.h"
#include "platform/async/executor.h"
#include "platform/event_tap/event_tap.h"
#include "platform/os/clock.h"
#include "platform/os/folder_watcher.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::capture {

// Five numbers of a file's lstat status; equal signatures mean the same file, unchanged.
struct ExecutableSignature {
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const ExecutableSignature&) const = default;
};

// None when the status cannot be read; a final symbolic link is not followed.
std::optional<ExecutableSignature> executableSignature(const std::filesystem::path& path);
// This program's executable (/proc/self/exe resolved); empty when it cannot be resolved.
std::filesystem::path currentExecutablePath();

inline constexpr std::string_view relaunchRequiredNotification = "org.tamsel.relaunchRequired";

class TapGuard : public std::enable_shared_from_this<TapGuard> {
 public:
  enum class Reason {
    terminating,     // final: a quit was requested
    binaryReplaced,  // final: the executable file changed
    trustLost,       // recoverable: accessibility trust was withdrawn
    mainStalled,     // recoverable: the tap is only disabled until the main thread answers
  };
  static std::string_view rawValue(Reason reason);
  static bool isFinal(Reason reason) { return reason == Reason::terminating || reason == Reason::binaryReplaced; }

  static constexpr double tickSeconds = 0.25;
  static constexpr double pingSpacingSeconds = 0.5;
  static constexpr double stallThresholdSeconds = 1.0;
  static constexpr double trustCheckSeconds = 1.0;

  struct Setup {
    platform::Clock& clock;  // system uptime
    platform::async::Executor main;
    const platform::accessibility::Accessibility& accessibility;
    platform::session::NotificationCenter& notifications;  // "org.tamsel.relaunchRequired"
    HotkeyLog log;
    std::filesystem::path executable;  // whose replacement trips binaryReplaced
  };

  // Records the executable's signature now. `onPortDropped` runs on the main executor after the
  // guard invalidated the tap's port.
  static std::shared_ptr<TapGuard> make(Setup setup, std::function<void()> onPortDropped);
  ~TapGuard();
  TapGuard(const TapGuard&) = delete;
  TapGuard& operator=(const TapGuard&) = delete;

  // Guards a newly installed tap: clears a recoverable reason (a final one stays) and starts the
  // watchdog unless it runs.
  void arm(std::shared_ptr<platform::event_tap::EventTapPort> tap);
  // Stops guarding and ends the watchdog (waiting for a tick under way); the recorded reason
  // stays. Owners call it before the clock, the desktop or the centre go.
  void disarm();
  // Takes the tap out of the key path: a final reason replaces a recoverable one, nothing else
  // replaces a recorded reason; all but mainStalled invalidate the port.
  void trip(Reason reason);
  // The main thread's answer to the outstanding ping (every delivered event is one).
  void answerPing();
  std::optional<Reason> tripped() const;

 private:
  struct Watchdog;
  struct TickState {
    double previousTick = 0;
    double lastTrustCheck = -std::numeric_limits<double>::infinity();
  };

  TapGuard(Setup setup, std::function<void()> onPortDropped);
  double uptime() const;
  static void watch(std::weak_ptr<TapGuard> guard, std::shared_ptr<Watchdog> watchdog, platform::Clock& clock);
  // One tick after its sleep; false ends the watchdog.
  bool tick(TickState& state);
  // The executable's path names a new, complete executable (see the header's note).
  bool executableReplaced();
  void text(std::string_view message) const;
  void unified(HotkeyLogLevel level, std::string_view message) const;

  Setup setup_;
  std::function<void()> onPortDropped_;
  std::optional<ExecutableSignature> executableSignature_;
  std::atomic<bool> executableArrived_{false};  // set by the folder's watch
  std::unique_ptr<platform::FolderWatcher> executableWatch_;

  mutable std::mutex lock_;
  std::shared_ptr<platform::event_tap::EventTapPort> tap_;
  std::optional<Reason> tripped_;
  std::optional<double> pingSentAt_;
  double lastPingAnswered_ = -std::numeric_limits<double>::infinity();
  std::optional<double> stallTrippedAt_;

  std::shared_ptr<Watchdog> watchdog_;  // main thread only
};

}  // namespace tamsel::app::capture
