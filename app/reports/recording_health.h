#pragma once
// RecordingHealth: whether dictation recording works, and if not why, for the main window's
// problems. `stopped` and `recorded` may be called from any thread: they update the reason at
// once (state(), under its own lock) and the main thread's copy (problem()) later, through `main`,
// telling the observer there.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {
class MainQueue;
}

namespace tamsel::app::reports {

class RecordingHealth {
 public:
  // `log` writes one text-log line; `main` is the program's main queue.
  RecordingHealth(std::function<void(std::string_view)> log, platform::MainQueue& main);

  // Recording stopped for `reason` ("DICTREC: recording stopped: …").
  void stopped(const std::string& reason);
  // A recording was opened again: clears a reason on record ("DICTREC: recording again").
  void recorded();

  // The reason on record now, on any thread.
  std::optional<std::string> state() const;
  // The main thread's reason, and who is told there when it changes.
  const std::optional<std::string>& problem() const { return problem_; }
  void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void publish(std::optional<std::string> problem);

  std::function<void(std::string_view)> log_;
  platform::MainQueue& main_;
  mutable std::mutex mutex_;
  std::optional<std::string> state_;  // guarded by mutex_
  std::optional<std::string> problem_;  // main thread
  std::function<void()> observer_;      // main thread
};

}  // namespace tamsel::app::reports
