#pragma once
// Picture in picture: the system's floating-window controller driven from the player model. The
// controller asks its delegate (PlaybackShim) for the playable range and the paused state from any
// thread, and forwards the window's play, pause and skip buttons; the shim answers from the model on
// the main actor and from a lock-guarded cache elsewhere, and hops to the main actor for the rest.
//
// Linux has no system picture-in-picture controller: the program's system answers "not supported",
// so `possible` stays false and the screens show no control. Tests give a twin controller that calls
// the shim as a system would.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/async/main_actor.h"
#include "platform/os/logger.h"

namespace tamsel::player {

class PlayerModel;
class PlayerEngine;
class PictureInPicture;

// A range of the title, as the controller takes it.
struct PictureInPictureRange {
  double start = 0;
  double duration = 0;  // seconds
  int timescale = 600;
  bool operator==(const PictureInPictureRange&) const = default;
};

// The controller's delegate. Every call returns at once and may come from any thread.
class PlaybackShim : public std::enable_shared_from_this<PlaybackShim> {
 public:
  explicit PlaybackShim(platform::async::MainActor& mainActor) : mainActor_(mainActor) {}

  void setPlaying(bool playing);
  PictureInPictureRange timeRangeForPlayback();
  bool isPlaybackPaused();
  void didTransitionToRenderSize(int, int) {}
  // `completion` is called once the skip reached the model (or was dropped).
  void skipByInterval(double seconds, std::function<void()> completion);
  void didStart();
  void didStop();
  void failedToStart(const std::string& description);

 private:
  friend class PictureInPicture;
  void setActive(bool active);

  platform::async::MainActor& mainActor_;
  platform::Logger log_{"org.tamsel.player", "pip"};
  std::weak_ptr<PictureInPicture> owner_;  // set once on the main actor, read only there
  std::mutex lock_;                        // guards the two cached answers
  double cachedDuration_ = 0;
  bool cachedPaused_ = true;
};

// The system's controller over the engine's rendered video.
class PictureInPictureController {
 public:
  virtual ~PictureInPictureController() = default;
  virtual bool isPossible() const = 0;
  virtual bool isActive() const = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Makes the controller for an engine's video with `shim` as its delegate; none when the system does
// not support picture in picture.
using PictureInPictureSystem = std::function<std::unique_ptr<PictureInPictureController>(
    const std::shared_ptr<PlayerEngine>& engine, std::shared_ptr<PlaybackShim> shim)>;
// This system's: never supported.
PictureInPictureSystem unsupportedPictureInPicture();

class PictureInPicture : public std::enable_shared_from_this<PictureInPicture> {
 public:
  static std::shared_ptr<PictureInPicture> make(const std::shared_ptr<PlayerEngine>& engine,
                                                std::weak_ptr<PlayerModel> model, platform::async::MainActor& mainActor,
                                                const PictureInPictureSystem& system);

  bool possible() const { return controller_ && controller_->isPossible(); }
  void toggle();
  // The engine's duration; 0 when the model, its engine or the duration is missing.
  double durationSeconds() const;
  // Seeks the model by `seconds` from its time; its seek clamps.
  void skip(double seconds);
  bool active() const { return active_; }
  const std::weak_ptr<PlayerModel>& model() const { return model_; }

 private:
  friend class PlaybackShim;
  explicit PictureInPicture(std::weak_ptr<PlayerModel> model) : model_(std::move(model)) {}
  void setActive(bool active);

  std::weak_ptr<PlayerModel> model_;
  std::shared_ptr<PlaybackShim> shim_;
  std::unique_ptr<PictureInPictureController> controller_;
  bool active_ = false;
};

}  // namespace tamsel::player
