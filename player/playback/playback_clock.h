#pragma once
// The engine's clock over the render synchroniser: the current seek's target and generation, the
// rate the user wants, what each stream delivered since the seek, the preroll (running once video
// has a displayable frame and audio holds 0.3 s past the target), and the engine's state, whose
// every change goes to the observer on the main queue.
//
// Threads: any; every field is under the clock's lock, the synchroniser's seek in `begin` is made
// outside it, and the observer runs on the main queue, never under the lock. The clock never takes
// the engine's gate.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/async/main_queue.h"
#include "platform/media_render/render_synchronizer.h"
#include "platform/os/logger.h"
#include "player/playback/engine_records.h"
#include "player/playback/media_time.h"

namespace tamsel::player {

class PlaybackClock {
 public:
  using StateObserver = std::function<void(const PlaybackEngineState&)>;
  static constexpr MediaTime prerollAudio{3, 10};

  PlaybackClock(platform::RenderSynchronizer& synchronizer, bool hasVideo, bool hasAudio,
                platform::MainQueue& mainQueue = platform::MainQueue::shared());

  // Every performed seek. `playing` none keeps playing when the wanted rate was above 0.
  void begin(int generation, MediaTime target, std::optional<bool> playing);
  // Play, pause and speed changes of the engine: 0 pauses.
  void setRate(float rate);
  void videoEnqueued(bool displayable, int generation);
  void audioEnqueued(std::optional<MediaTime> until, int generation);
  void streamEnded(bool video, int generation);
  // Stops this generation (none: whatever is current) with a failure, until the next begin.
  void failed(const std::string& what, std::optional<int> generation);
  void markEnded();
  // The demuxer seek of `generation` is done: the synchroniser runs at the wanted rate from the
  // target once the renderers hold enough media (unless the generation is old or failed).
  void positioned(int generation);
  // The end test's condition: no failure, no preroll, and every present stream has ended.
  bool streamsEnded() const;
  // The wanted rate while prerolling, else the synchroniser's rate.
  float effectiveRate() const;

  void setOnStateChange(StateObserver observer);
  // Where the first seek will start, before it is performed.
  void setTarget(MediaTime target);
  // The wanted rate only: the speed when `playing`, else 0; the synchroniser is left as it is.
  void want(bool playing);
  // The speed playing uses; the wanted rate when it was above 0 follows it.
  float speed() const;
  void setSpeed(float speed);
  float resumeRate() const;
  int generation() const;
  bool prerolling() const;
  bool terminalFailure() const;
  MediaTime target() const;
  PlaybackEngineState state() const;
  // The target while prerolling, else the synchroniser's time; seconds.
  double currentTime() const;
  EngineSnapshot::Clock snapshot() const;

 private:
  void setLocked(PlaybackEngineState state, std::optional<int> generation);
  void checkReadyLocked();

  platform::RenderSynchronizer& synchronizer_;
  const bool hasVideo_;
  const bool hasAudio_;
  platform::MainQueue& mainQueue_;
  mutable std::mutex lock_;
  int generation_ = 0;
  bool prerolling_ = true;
  bool terminalFailure_ = false;
  MediaTime target_{0, 1};
  float resumeRate_ = 1.0f;
  bool videoReady_ = false;
  std::optional<MediaTime> audioUntil_;
  bool videoEnded_ = false;
  bool audioEnded_ = false;
  PlaybackEngineState state_{};
  StateObserver onStateChange_;
  platform::Logger log_{"org.tamsel.player", "clock"};
  float speed_ = 1.0f;
};

}  // namespace tamsel::player
