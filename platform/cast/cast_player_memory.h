#pragma once
// The scripted CastPlayer for unit tests: what the asset and item report comes from `script`, what
// the session did is recorded, and one asynchronous step can be held until the test releases it
// (or until the player's own cancellation, cancelLoading() or cancelPendingSeeks(), ends it).
// Single-threaded: used from the main actor only.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/continuation.h"
#include "platform/cast/cast_player.h"

namespace tamsel::platform::cast {

class MemoryCastPlayer final : public CastPlayer {
 public:
  struct Script {
    bool playable = true;
    double duration = 3600;
    std::size_t videoTracks = 1;
    std::optional<std::vector<CastRendition>> legible;
    std::optional<CastError> loadError;  // every load fails with it
    std::size_t statusReadsUntilReady = 0;  // the item reports unknown for this many reads first
    CastItemStatus settledStatus = CastItemStatus::readyToPlay;  // failed, or unknown for never
    CastSize presentationSize{1920, 1080};
    double itemDuration = std::numeric_limits<double>::quiet_NaN();
    bool seekFinishes = true;
    std::size_t displayReadsUntilReady = 0;  // the layer is not ready for this many reads first
    bool displays = true;
  };
  // The step that waits until release(): the playable load or the seek.
  enum class Hold { none, playable, seek };

  Script script;
  Hold hold = Hold::none;

  // Ends the held step with its scripted result; false when nothing is held.
  bool release();
  bool holding() const { return held_.has_value(); }

  // What the session did.
  bool externalPlaybackAllowed = false;
  bool externalPlaybackActive = false;  // what isExternalPlaybackActive() reports while allowed
  CastReceiverState receiver;            // what receiverState() reports
  std::vector<std::string> assets;
  std::size_t loadingCancels = 0;
  std::size_t seekCancels = 0;
  std::vector<double> seeks;
  std::vector<float> plays;
  std::size_t pauses = 0;
  std::optional<std::optional<std::size_t>> selection;  // the last selectLegible()
  bool layerAttached = false;

  // The media time and status the player reports; a finished seek moves the time to its target.
  double mediaTime = 0;
  bool waiting = false;  // while not paused: waiting to play rather than playing
  // The current item plays to its end: the player pauses and tells the end observers.
  void playToEnd();

  void setExternalPlaybackAllowed(bool allowed) override { externalPlaybackAllowed = allowed; }
  bool isExternalPlaybackActive() const override { return externalPlaybackAllowed && externalPlaybackActive; }
  void setVolume(float volume) override { volume_ = volume; }
  float volume() const override { return volume_; }
  void setMuted(bool muted) override { muted_ = muted; }
  bool isMuted() const override { return muted_; }
  void pause() override;
  void playImmediately(float rate) override;
  bool isPaused() const override { return paused_; }
  CastTimeControl timeControlStatus() const override;
  double currentTime() const override { return mediaTime; }
  CastReceiverState receiverState() const override { return receiver; }
  async::Async<bool> seek(double seconds) override;

  void createAsset(const std::string& url) override;
  async::Async<std::expected<bool, CastError>> loadPlayable() override;
  async::Async<std::expected<double, CastError>> loadDuration() override;
  async::Async<std::expected<std::size_t, CastError>> loadVideoTrackCount() override;
  async::Async<std::expected<std::optional<std::vector<CastRendition>>, CastError>> loadLegibleGroup() override;
  void cancelLoading() override;

  void attachItem() override;
  void clearItem() override;
  bool hasItem() const override { return hasItem_; }
  CastItemStatus itemStatus() const override;
  CastSize presentationSize() const override { return script.presentationSize; }
  double itemDuration() const override { return script.itemDuration; }
  void selectLegible(std::optional<std::size_t> option) override { selection = option; }
  void cancelPendingSeeks() override;

  void attachLayer(double width, double height) override;
  void detachLayer() override { layerAttached = false; }
  bool layerReadyForDisplay() const override;

 private:
  struct Held {
    Hold step;
    async::CheckedContinuation<bool> continuation;  // true: released, false: cancelled
  };
  async::Async<bool> waitIfHeld(Hold step);
  void endHeld(Hold step, bool released);

  float volume_ = 1;
  bool muted_ = false;
  bool paused_ = true;
  bool hasItem_ = false;
  mutable std::size_t statusReads_ = 0;
  mutable std::size_t displayReads_ = 0;
  std::optional<Held> held_;
};

}  // namespace tamsel::platform::cast
