#pragma once
// CaptionSession: keeps generated captions of one playing title ahead of its playhead. It owns the
// title's caption audio, a timeline and one background loop that, relative to the playhead it reads
// through a closure, picks the next stretch to caption (a window), hands it to a caption engine,
// adds the engine's segments to the timeline as they come and otherwise sleeps. It keeps about
// `lookAhead` seconds ready (active below it, idle until fewer than half remain), starts a little
// ahead of the playhead after a jump into uncaptioned audio, halves look-ahead and window when the
// machine is hot, backs off 2, 4, 8, 16 then 30 s after engine failures, and reports every window
// to the window ledger. A jump back into covered audio continues after that coverage: nothing is
// captioned twice.
//
// A fresh start (into uncaptioned audio) always sets the loop filling, whatever the hysteresis:
// with a start-ahead of half the look-ahead or more the loop would otherwise stay idle for ever.
//
// Threads: the loop runs on the shared pool; start, stop, follow, status, caughtUp and progress may
// be called from any thread and take the session's lock briefly. The playhead and onFailure are
// called from the loop. Lock order: the session's lock, then the timeline's (only `status` nests
// them); the loop never holds the session's lock while it waits for the engine, calls the playhead,
// onFailure, the ledger or the timeline, or sleeps. A wake-up is taken under the lock and resumed
// outside it, so it is resumed exactly once.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/captions/caption_engine.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "player/captions/caption_timeline.h"
#include "player/captions/caption_window_ledger.h"
#include "player/media/byte_source.h"
#include "player/playback/ffmpeg_error.h"

namespace tamsel::player {

// The running estimate of how long a fresh start takes to its first segment (3 s at first); moves
// halfway towards each new measurement. One per process, shared by every session.
class FirstSegmentEstimate {
 public:
  static FirstSegmentEstimate& shared();
  double seconds() const;
  // Moves the estimate halfway towards `latency`; returns the new estimate.
  double update(double latency);

 private:
  mutable std::mutex lock_;
  double seconds_ = 3.0;
};

class CaptionSession : public std::enable_shared_from_this<CaptionSession> {
 public:
  using Playhead = std::function<double()>;
  // An error when a window failed; none when captioning works again after failures.
  using OnFailure = std::function<void(const std::optional<engine::CaptionError>&)>;

  // What the session reads of its surroundings; the system's are `standard()`.
  struct Environment {
    platform::Clock* clock;             // sleeps, busy time and latencies
    std::function<bool()> hot;          // the thermal state is serious or critical
    CaptionWindowLedger* ledger;
    FirstSegmentEstimate* firstSegment;
    std::shared_ptr<platform::UserDefaults> defaults;  // the standard suite; null: nothing stored
    static Environment standard(std::shared_ptr<platform::UserDefaults> defaults);
  };

  struct Progress {
    double from = 0;
    double reached = 0;
    bool operator==(const Progress&) const = default;
  };

  // Opens the title's caption audio (preroll 0.5 s) on `source`; its failure fails the session.
  static std::expected<std::shared_ptr<CaptionSession>, MediaFailure> open(
      std::shared_ptr<ByteSource> source, std::optional<int> audioStream, std::shared_ptr<engine::CaptionEngine> engine,
      double lookAhead, double window, Playhead playhead, OnFailure onFailure, Environment environment);
  // Over audio already open (any 16 kHz source; tests).
  static std::shared_ptr<CaptionSession> make(std::shared_ptr<const engine::PCMSource> audio,
                                              std::shared_ptr<engine::CaptionEngine> engine, double lookAhead,
                                              double window, Playhead playhead, OnFailure onFailure,
                                              Environment environment);
  ~CaptionSession();

  // Clears the ledger; starts the loop unless one runs.
  void start();
  // Ends the loop: a running window ends "interrupted", a sleep ends. Any thread, repeatedly.
  void stop();
  // Waits until the loop that stop() ended has finished (owners that free what the engine uses).
  void waitUntilStopped();
  // The playhead jumped to `time`: wakes a sleeping loop; a running window that `time` lies far
  // outside of ends after its next segment.
  void follow(double time);

  bool caughtUp() const;
  std::optional<Progress> progress() const;
  // "captioning from 12.0 s, reached 31.5 s, 9 segments, 6.2× real time when busy"
  std::string status() const;

  CaptionTimeline& timeline() { return timeline_; }
  const engine::PCMSource& audio() const { return *audio_; }
  double lookAhead() const { return lookAhead_; }
  double window() const { return window_; }

  // "player.captions.lookAhead" when above 0, else 60.
  static double defaultLookAhead(const platform::UserDefaults* defaults);
  // "player.captions.startAhead" (a number, or a text that reads as one; negative is 0), else
  // min(first-segment estimate + 1, 20).
  static double startAhead(const platform::UserDefaults* defaults, const FirstSegmentEstimate& estimate);

 private:
  CaptionSession(std::shared_ptr<const engine::PCMSource> audio, std::shared_ptr<engine::CaptionEngine> engine,
                 double lookAhead, double window, Playhead playhead, OnFailure onFailure, Environment environment);
  static platform::async::Async<void> run(std::weak_ptr<CaptionSession> weak);
  platform::async::Async<void> loop();
  // Captions [from, to); true when the window failed.
  platform::async::Async<bool> captionWindow(double from, double to, bool fresh);
  platform::async::Async<void> sleep(double seconds);
  // Stores the wake-up of a sleep and sets its timer (or wakes at once when stopping).
  void armWake(platform::async::CheckedContinuation<void> resume, double seconds);
  void wakeUp();
  void clearFailures();
  double secondsSince(platform::Clock::Instant start) const;

  CaptionTimeline timeline_;
  std::shared_ptr<const engine::PCMSource> audio_;
  std::shared_ptr<engine::CaptionEngine> engine_;
  double lookAhead_;
  double window_;
  Playhead playhead_;
  OnFailure onFailure_;
  Environment environment_;
  platform::Logger log_{"org.tamsel.player", "captions"};

  mutable std::mutex lock_;  // every field below
  std::optional<platform::async::Task<void>> loop_;
  std::optional<platform::async::Task<void>> stopped_;  // the loop stop() ended, for waitUntilStopped
  bool stopping_ = false;
  bool interrupt_ = false;
  std::optional<platform::async::CheckedContinuation<void>> wake_;
  std::optional<Progress> current_;
  double captionedSeconds_ = 0;
  double busySeconds_ = 0;
  std::int64_t failures_ = 0;
  bool filling_ = true;
};

}  // namespace tamsel::player
