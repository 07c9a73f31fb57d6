#pragma once
// On Linux: hands one HLS URL to the system's cast player, which plays it on the chosen UPnP renderer.
// VideoAirPlaySession: plays one video URL on the system player with external playback, so that
// the picture can go to a cast receiver. prepare() opens the URL without showing it, checks that
// it is playable video, waits for the item, selects (or clears) the caption rendition, seeks
// exactly and waits until the first frame can be displayed; only then is the session `ready`, and
// activate() starts playback. Every asynchronous step carries the generation it began in: stop()
// raises it, so a stopped or superseded preparation never changes the session again.
//
// Everything runs on the main actor given at creation. Owners create it with make() (the worker
// and the cancellation path hold it weakly) and call stop() before dropping it. On Linux nothing
// attaches a picture locally: the renderer hand-off is kept as the protocol owners follow.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/async/main_actor.h"
#include "platform/cast/cast_player.h"
#include "platform/os/clock.h"

namespace tamsel::player {

class VideoAirPlaySession : public std::enable_shared_from_this<VideoAirPlaySession> {
 public:
  enum class State { idle, preparing, ready, failed };

  enum class Failure {
    unsupportedSource,
    notPlayableVideo,
    preparationFailed,
    readinessTimedOut,
    seekFailed,
    captionsUnavailable,
  };
  static std::string_view caseName(Failure failure);
  static std::string_view description(Failure failure);

  struct RenderingHandoffToken {
    std::uint64_t generation = 0;
    bool operator==(const RenderingHandoffToken&) const = default;
  };

  // What prepare() ends with when it does not succeed: a reason (the session is `failed`), or a
  // cancellation (stopped, superseded or the calling task cancelled).
  using PrepareError = std::variant<Failure, platform::async::CancellationError>;

  struct PrepareRequest {
    std::string url;
    double at = 0;
    bool playing = true;
    float rate = 1;
    float volume = 1;
    bool muted = false;
    bool generatedCaptions = false;
  };

  // The player model uses a 20 s timeout.
  static std::shared_ptr<VideoAirPlaySession> make(platform::cast::CastPlayer& player, platform::async::MainActor& main,
                                                   platform::Clock& clock,
                                                   platform::Clock::Duration preparationTimeout);
  ~VideoAirPlaySession();

  platform::async::Async<std::expected<void, PrepareError>> prepare(PrepareRequest request);
  void activate(std::optional<float> rate = std::nullopt);
  void stop();
  void nativeRendererDidAttach(RenderingHandoffToken token);

  platform::cast::CastPlayer& player() const { return player_; }
  State state() const { return state_; }
  std::optional<double> duration() const { return duration_; }
  std::optional<Failure> failure() const { return failure_; }
  std::uint64_t generation() const { return generation_; }
  bool requestedPlaying() const { return requestedPlaying_; }
  float requestedRate() const { return requestedRate_; }
  bool activated() const { return activated_; }
  bool hasPreparationLayer() const { return hasLayer_; }
  bool isPreparing() const { return preparation_ != nullptr; }
  // The legible group in which the generated rendition was selected in this generation.
  const std::optional<std::vector<platform::cast::CastRendition>>& generatedCaptionGroup() const {
    return generatedCaptionGroup_;
  }
  RenderingHandoffToken handoffToken() const { return {generation_}; }
  // Whether playback is wanted: the player's own status once activated.
  bool playingIntent() const;

  // Called after each write that changed an observed field (state, duration, failure,
  // generation, requestedPlaying, requestedRate, activated, the pending preparation).
  void setObserver(std::function<void()> changed) { observer_ = std::move(changed); }

 private:
  struct Preparation;
  using LoadError = std::variant<Failure, platform::async::CancellationError, platform::cast::CastError>;
  using LoadResult = std::expected<void, LoadError>;

  VideoAirPlaySession(platform::cast::CastPlayer& player, platform::async::MainActor& main, platform::Clock& clock,
                      platform::Clock::Duration preparationTimeout);

  platform::async::Async<std::expected<void, PrepareError>> prepareSteps(PrepareRequest request);
  platform::async::Async<LoadResult> waitForPreparation(PrepareRequest request, std::uint64_t token);
  std::expected<void, PrepareError> failWith(LoadError error, std::uint64_t token);
  static platform::async::Async<void> work(std::weak_ptr<VideoAirPlaySession> session,
                                           std::shared_ptr<Preparation> pending, PrepareRequest request,
                                           std::uint64_t token);
  static platform::async::Async<void> enforceDeadline(std::shared_ptr<Preparation> pending,
                                                      platform::Clock& clock, platform::Clock::Duration timeout);
  platform::async::Async<LoadResult> load(PrepareRequest request, std::uint64_t token, Preparation& pending);
  bool isStale(std::uint64_t token) const;
  void dropLayer();
  void log(std::string_view message) const;
  std::string elapsedSince(platform::Clock::Instant start) const;
  template <class T>
  void write(T& field, T value);

  platform::cast::CastPlayer& player_;
  platform::async::MainActor& main_;
  platform::Clock& clock_;
  const platform::Clock::Duration preparationTimeout_;
  State state_ = State::idle;
  std::optional<double> duration_;
  std::optional<Failure> failure_;
  std::uint64_t generation_ = 0;
  bool requestedPlaying_ = false;
  float requestedRate_ = 1;
  bool activated_ = false;
  bool hasLayer_ = false;
  std::optional<std::vector<platform::cast::CastRendition>> generatedCaptionGroup_;
  std::shared_ptr<Preparation> preparation_;
  std::function<void()> observer_;
};

}  // namespace tamsel::player
