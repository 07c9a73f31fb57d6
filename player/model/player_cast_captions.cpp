// Generated captions for a video AirPlay hand-off: which URL the system player opens. Without a
// caption choice it is the road's own; a server HLS stream gets a generated rendition (lanes over
// the title's audio, built within 120 s); any other road, or a build that fails, plays without one
// and says so. A caption change while a session is active builds a new rendition and reloads the
// system player on it where it stood. Every step after an await checks the caption revision, the
// hand-off's generation and the engine: a stale request releases what it made and says nothing.
#include <chrono>
#include <cmath>

#include "platform/async/cancellation.h"
#include "player/model/cast_elapsed.h"
#include "player/model/player_model.h"
#include "player/model/video_cast_failure.h"

namespace tamsel::player {

using platform::async::Async;
using platform::async::CancellationError;
using Rendition = std::shared_ptr<AirPlayGeneratedCaptions>;
using Built = std::expected<Rendition, AirPlayGeneratedCaptions::Error>;
using namespace std::chrono_literals;

namespace {

constexpr const char* captionsCatchingUpText =
    "Cast captions are catching up or could not be generated. Video will continue.";
constexpr auto renditionBudget = 120s;

double playerTime(platform::cast::CastPlayer& player) {
  const double seconds = player.currentTime();
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

}  // namespace

void PlayerModel::captionPresentationDidChange() {
  if (!onAirPlay()) return;
  // A hand-off still preparing sees the revision move and prepares its captions again.
  store(airPlayCaptionRevision_, airPlayCaptionRevision_ + 1, Field::airPlayCaptionRevision);
  if (airPlayCaptionPreparation_) {
    (void)airPlayCaptionPreparation_->finish(std::unexpected(AirPlayCaptionPreparation::Error(CancellationError{})));
  }
  if (videoAirPlaySession_) refreshAirPlayCaptions();
}

Async<Built> PlayerModel::buildAirPlayCaptions(std::shared_ptr<PlayerModel> self, std::shared_ptr<PlayerEngine> engine,
                                               CaptionChoice choice, VideoAirPlayInput input, double at, int generation,
                                               std::uint64_t revision) {
  ++self->pendingWork_;
  platform::Clock& clock = *self->environment_.clock;
  const auto began = clock.now();
  PlaybackEvents::send("ENGINE AIRPLAY caption_lanes begin");
  auto lanes = co_await self->makeAirPlayCaptionLanes(engine, std::move(choice));
  Built built = std::unexpected(AirPlayGeneratedCaptions::Error(CancellationError{}));
  if (!lanes) {
    built = std::unexpected(lanes.error());
  } else {
    PlaybackEvents::send("ENGINE AIRPLAY caption_lanes ready count=" + std::to_string(lanes->size()) +
                         " elapsed=" + airPlayElapsed(clock, began));
    if (const CastCaptionBuilder builder = self->prepareAirPlayGeneratedCaptionsForTesting_) {
      built = co_await builder(input, std::move(*lanes), at);
    } else {
      // A segment whose cues fail while AirPlay plays: a note, unless the request went stale.
      std::function<void()> onFailure = [weak = std::weak_ptr(self), main = self->mainActor_.executor(), generation,
                                         revision] {
        main.post([weak, generation, revision] {
          const auto model = weak.lock();
          if (!model || model->airPlayGeneration_ != generation || model->airPlayCaptionRevision_ != revision) return;
          model->store(model->captionNote_, std::optional<std::string>(captionsCatchingUpText), Field::captionNote);
        });
      };
      built = co_await AirPlayGeneratedCaptions::prepare(input, std::move(*lanes), at, std::move(onFailure), clock,
                                                         self->environment_.airPlayLoopback);
    }
  }
  --self->pendingWork_;
  co_return built;
}

Async<std::expected<std::string, CancellationError>> PlayerModel::prepareAirPlayCaptions(
    const VideoAirPlayInput& input, std::shared_ptr<PlayerEngine> engine, double at,
    std::shared_ptr<AirPlayCaptionOwnership> ownership) {
  const auto self = shared_from_this();
  const std::uint64_t revision = airPlayCaptionRevision_;
  const int generation = airPlayGeneration_;
  platform::Clock& clock = *environment_.clock;
  const platform::Clock::Instant began = clock.now();
  struct End {
    platform::Clock& clock;
    platform::Clock::Instant began;
    ~End() { PlaybackEvents::send("ENGINE AIRPLAY caption_preparation end elapsed=" + airPlayElapsed(clock, began)); }
  };
  PlaybackEvents::send("ENGINE AIRPLAY caption_preparation begin");
  const End end{clock, began};
  const auto cancelled = [] { return std::expected<std::string, CancellationError>(std::unexpected(CancellationError{})); };
  if (!captions_) {
    PlaybackEvents::send("ENGINE AIRPLAY caption_preparation disabled");
    (void)co_await ownership->replace(nullptr);
    if (airPlayGeneration_ == generation && airPlayCaptionRevision_ == revision) {
      store(captionNote_, std::optional<std::string>{}, Field::captionNote);
    }
    co_return input.url;
  }
  // Only a server HLS stream delivered as such can carry a generated rendition.
  if (input.delivery == VideoAirPlayInput::Delivery::serverStreaming) {
    if (airPlayCaptionPreparation_) {
      (void)airPlayCaptionPreparation_->finish(std::unexpected(AirPlayCaptionPreparation::Error(CancellationError{})));
    }
    const auto preparation = AirPlayCaptionPreparation::make(mainActor_, clock);
    airPlayCaptionPreparation_ = preparation;
    AirPlayCaptionPreparation::Operation operation = [self, engine, choice = *captions_, input, at, generation,
                                                      revision] {
      return buildAirPlayCaptions(self, engine, choice, input, at, generation, revision);
    };
    auto prepared = co_await preparation->run(renditionBudget, std::move(operation));
    if (airPlayCaptionPreparation_ == preparation) airPlayCaptionPreparation_.reset();
    if (prepared) {
      const Rendition rendition = *prepared;
      if (platform::async::isCancelled() || airPlayGeneration_ != generation || engine_ != engine) {
        co_await rendition->stop();
        co_return cancelled();
      }
      if (airPlayCaptionRevision_ != revision) {
        co_await rendition->stop();  // the newer request reports for itself
        co_return input.url;
      }
      if (!co_await ownership->replace(rendition)) co_return cancelled();  // the hand-off ended meanwhile
      if (platform::async::isCancelled()) co_return cancelled();  // the ownership releases it later
      if (airPlayCaptionRevision_ == revision) store(captionNote_, std::optional<std::string>{}, Field::captionNote);
      PlaybackEvents::send("ENGINE AIRPLAY caption_preparation ready");
      co_return rendition->url();
    }
    if (std::holds_alternative<CancellationError>(prepared.error())) co_return cancelled();
  }
  // AirPlay goes on without generated captions.
  if (platform::async::isCancelled() || airPlayGeneration_ != generation || !engine_ || engine_ != engine) {
    co_return cancelled();
  }
  if (airPlayCaptionRevision_ != revision) co_return input.url;  // the newer request reports for itself
  PlaybackEvents::send("ENGINE AIRPLAY fallback reason=caption_preparation");
  (void)co_await ownership->replace(nullptr);
  store(captionNote_, std::optional<std::string>(videoAirPlayCaptionsUnavailableText), Field::captionNote);
  co_return input.url;
}

// ---- the refresh while a session is active

void PlayerModel::refreshAirPlayCaptions() {
  if (airPlayCaptionTask_) airPlayCaptionTask_->cancel();
  airPlayCaptionTask_.reset();
  if (!videoAirPlaySession_ || !airPlayInput_ || !airPlayCaptionOwnership_ || !engine_) return;
  airPlayCaptionTask_ = spawnWork([weak = weak_from_this(), followed = std::weak_ptr(videoAirPlaySession_),
                                   playing = std::weak_ptr(engine_), input = *airPlayInput_,
                                   ownership = airPlayCaptionOwnership_, generation = airPlayGeneration_,
                                   revision = airPlayCaptionRevision_] {
    return runAirPlayCaptionRefresh(weak, followed, playing, input, ownership, generation, revision);
  });
}

Async<void> PlayerModel::runAirPlayCaptionRefresh(std::weak_ptr<PlayerModel> weak,
                                                  std::weak_ptr<VideoAirPlaySession> followed,
                                                  std::weak_ptr<PlayerEngine> playing, VideoAirPlayInput input,
                                                  std::shared_ptr<AirPlayCaptionOwnership> ownership, int generation,
                                                  std::uint64_t revision) {
  std::shared_ptr<PlayerModel> self = weak.lock();
  std::shared_ptr<VideoAirPlaySession> session = followed.lock();
  std::shared_ptr<PlayerEngine> engine = playing.lock();
  if (!self || !session || !engine) co_return;
  const double from =
      self->airPlayCaptionRestore_ ? self->airPlayCaptionRestore_->at : playerTime(session->player());
  auto url = co_await self->prepareAirPlayCaptions(input, engine, from, ownership);
  const auto current = [&] {
    return self->airPlayGeneration_ == generation && self->airPlayCaptionRevision_ == revision &&
           self->videoAirPlaySession_ == session;
  };
  if (!url || platform::async::isCancelled() || !current() || self->engine_ != engine) co_return;

  // Where and how the system player is reloaded; a second refresh in this window reuses it.
  CastRestore restore;
  if (self->airPlayCaptionRestore_) {
    restore = *self->airPlayCaptionRestore_;
  } else {
    restore.at = playerTime(session->player());
    restore.playing = session->activated()
                          ? session->player().timeControlStatus() != platform::cast::CastTimeControl::paused
                          : session->requestedPlaying();
  }
  self->store(self->airPlayCaptionRestore_, std::optional(restore), Field::airPlayCaptionRestore);
  self->store(self->videoAirPlayPreparing_, true, Field::videoAirPlayPreparing);

  const bool generated = *url != input.url;
  VideoAirPlaySession::PrepareRequest request{*url,          restore.at,      restore.playing, self->speed_,
                                              self->volume_, self->isMuted_, generated};
  auto loaded = co_await session->prepare(request);
  if (!loaded && generated && std::holds_alternative<VideoAirPlaySession::Failure>(loaded.error()) &&
      !platform::async::isCancelled()) {
    // The system player refused the rendition: the plain stream at the same place.
    (void)co_await ownership->replace(nullptr);
    self->store(self->captionNote_, std::optional<std::string>(videoAirPlayCaptionsNotLoadedText), Field::captionNote);
    request = {input.url, restore.at, restore.playing, self->speed_, self->volume_, self->isMuted_, false};
    loaded = co_await session->prepare(request);
  }
  if (platform::async::isCancelled()) co_return;
  if (!loaded) {
    if (std::holds_alternative<CancellationError>(loaded.error())) co_return;
    if (self->airPlayGeneration_ != generation || self->airPlayCaptionRevision_ != revision) co_return;
    self->store(self->videoAirPlayError_, std::optional<std::string>(videoAirPlayNativeFailedText), Field::videoAirPlayError);
    self->finishVideoAirPlay(true, std::nullopt);
    co_return;
  }
  if (!current()) co_return;
  self->store(self->videoAirPlayPreparing_, false, Field::videoAirPlayPreparing);
  self->store(self->airPlayCaptionRestore_, std::optional<CastRestore>{}, Field::airPlayCaptionRestore);
  session->player().setVolume(self->volume_);
  session->player().setMuted(self->isMuted_);
  self->observeAirPlayEnd(session);  // the player has a new item
  session->activate(self->speed_);
}

}  // namespace tamsel::player
