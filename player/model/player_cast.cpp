// The video AirPlay hand-off: the title goes to the system player (a server HLS road or the local
// file repackaged), prepared at the engine's position and play state while the engine is suspended;
// once ready the model follows the system player every 0.1 s, and the engine takes over again at
// the position reached. Every step after an await checks that its hand-off is still current (the
// generation and the engine), else it only releases what it made.
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/base/check.h"
#include "player/model/cast_elapsed.h"
#include "player/model/player_model.h"
#include "player/model/video_cast_failure.h"
#include "player/model/wait_for.h"

namespace tamsel::player {

using platform::async::Async;
using platform::async::CancellationError;
using platform::cast::CastTimeControl;
using Kind = PlaybackEngineState::Kind;
using namespace std::chrono_literals;

namespace {

constexpr const char* closePipText = "Close Picture in Picture before casting video.";
constexpr auto preparationTimeout = 20s;

double finiteTime(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

// The hand-off's release: the generated captions first, then the road's own stream. It runs on the
// pool and is counted in the model's pending work until it ended.
Async<void> releaseHandOff(std::shared_ptr<AirPlayCaptionOwnership> ownership, VideoAirPlayInput::Cleanup road,
                           std::function<void()> released) {
  co_await ownership->stop();
  if (road) co_await road();
  released();
}

bool isCancellation(const VideoCastFailure& failure) {
  return std::holds_alternative<CancellationError>(failure);
}

VideoCastFailure sessionFailure(const VideoAirPlaySession::PrepareError& error) {
  if (const auto* failure = std::get_if<VideoAirPlaySession::Failure>(&error)) return *failure;
  return CancellationError{};
}

VideoCastFailure localFailure(const LocalVideoAirPlay::Error& error) {
  return std::visit([](const auto& each) -> VideoCastFailure { return each; }, error);
}

}  // namespace

void PlayerModel::releaseAirPlay(VideoAirPlayCleanup& cleanup) {
  if (cleanup.run()) ++pendingWork_;  // its end tells the main actor
}

bool PlayerModel::airPlayCurrent(int generation, const std::shared_ptr<PlayerEngine>& engine) const {
  return airPlayGeneration_ == generation && engine_ == engine;
}

void PlayerModel::configureJellyfinVideoAirPlay(std::optional<int> originalAudioStream, bool originalQuality,
                                                JellyfinVideoCastSource prepare) {
  const auto road = [originalAudioStream, originalQuality, prepare](JellyfinVideoAirPlayMode mode) -> VideoCastSource {
    return [originalAudioStream, originalQuality, prepare, mode](std::optional<int> audioStream) {
      return prepare(originalQuality ? audioStream : originalAudioStream, mode);
    };
  };
  prepareVideoAirPlaySource_ = road(JellyfinVideoAirPlayMode::native);
  prepareCompatibilityVideoAirPlaySource_ = road(JellyfinVideoAirPlayMode::compatibility);
}

// ---- begin

void PlayerModel::startVideoAirPlay(bool useCompatibility, std::function<bool()> stillWanted) {
  (void)spawnWork([weak = weak_from_this(), useCompatibility, stillWanted = std::move(stillWanted)]() -> Async<void> {
    const auto self = weak.lock();
    if (!self || (stillWanted && !stillWanted())) co_return;
    co_await self->beginVideoAirPlay(useCompatibility);
  });
}

Async<void> PlayerModel::beginVideoAirPlay(bool useCompatibility) {
  const auto self = shared_from_this();
  if (!engine_ || videoAirPlayPreparing_ || videoAirPlaySession_ || !environment_.castPlayer) co_return;
  if (pip_ && pip_->active()) {
    store(videoAirPlayError_, std::optional<std::string>(closePipText), Field::videoAirPlayError);
    co_return;
  }
  platform::Clock& clock = *environment_.clock;
  const platform::Clock::Instant began = clock.now();
  PlaybackEvents::send(std::string("ENGINE AIRPLAY handoff begin compatibility=") +
                       (useCompatibility ? "true" : "false") + " captions=" + (captions_ ? "true" : "false"));
  store(videoAirPlayError_, std::optional<std::string>{}, Field::videoAirPlayError);
  TAMSEL_CHECK(airPlayGeneration_ < std::numeric_limits<int>::max(), "the AirPlay generation overflowed");
  const int generation = ++airPlayGeneration_;
  const auto session = VideoAirPlaySession::make(*environment_.castPlayer, mainActor_, clock, preparationTimeout);
  const auto ownership = std::make_shared<AirPlayCaptionOwnership>();
  airPlayCaptionOwnership_ = ownership;
  airPlayCandidate_ = session;
  const std::shared_ptr<PlayerEngine> engine = engine_;
  store(airPlayResume_, engine->isPlaying(), Field::airPlayResume);
  const double at = engine->currentTime();
  const VideoCastSource hook = useCompatibility ? prepareCompatibilityVideoAirPlaySource_ : prepareVideoAirPlaySource_;
  store(videoAirPlayPreparing_, true, Field::videoAirPlayPreparing);
  engine->suspendForExternalPlayback();
  store(time_, at, Field::time);
  store(state_, PlaybackEngineState{Kind::paused}, Field::state);
  store(lastTick_, std::optional<double>{}, Field::lastTick);
  stopSession();
  stopSecondary();

  ++pendingWork_;
  const Task task = platform::async::spawn(
      mainActor_.executor(), [self, hook, engine, useCompatibility, ownership, generation, at, session]() -> Async<void> {
        co_await runAirPlayPreparation(self, hook, engine, useCompatibility, ownership, generation, at, session);
        --self->pendingWork_;
      });
  airPlayPreparation_ = task;
  std::function<void()> onCancel = [task] { task.cancel(); };
  co_await platform::async::withCancellationHandler(waitFor(task), std::move(onCancel));
  if (airPlayGeneration_ == generation) airPlayPreparation_.reset();
  PlaybackEvents::send("ENGINE AIRPLAY handoff end elapsed=" + airPlayElapsed(clock, began));
}

// ---- the preparation

Async<void> PlayerModel::runAirPlayPreparation(std::shared_ptr<PlayerModel> self, VideoCastSource hook,
                                               std::shared_ptr<PlayerEngine> engine, bool compatibility,
                                               std::shared_ptr<AirPlayCaptionOwnership> ownership, int generation,
                                               double at, std::shared_ptr<VideoAirPlaySession> session) {
  std::shared_ptr<VideoAirPlayCleanup> cleanup;
  const auto fail = [&](const VideoCastFailure& failure) {
    session->stop();
    if (cleanup) self->releaseAirPlay(*cleanup);
    self->airPlayPreparationFailed(failure, generation, engine);
  };
  const auto cancelled = [] { return platform::async::isCancelled(); };
  if (cancelled()) co_return fail(CancellationError{});

  platform::Clock& clock = *self->environment_.clock;
  const platform::Clock::Instant asked = clock.now();
  PlaybackEvents::send("ENGINE AIRPLAY provider begin");
  std::expected<VideoAirPlayInput, VideoCastFailure> input =
      std::unexpected(VideoCastFailure(VideoAirPlaySession::Failure::unsupportedSource));
  if (hook) {
    input = co_await hook(engine->audioStream());
  } else if (!compatibility) {
    // Named first: g++ 12 destroys an aggregate made inside a co_await expression twice (its
    // shared_ptr released twice).
    LocalVideoAirPlay::Services services{clock, self->environment_.airPlayIdleInhibitor};
    auto local = co_await LocalVideoAirPlay::prepare(engine->source(), engine->audioStream(),
                                                     self->environment_.airPlayLoopback, std::move(services));
    if (local) {
      input = std::move(*local);
    } else {
      input = std::unexpected(localFailure(local.error()));
    }
  }
  if (!input) co_return fail(input.error());
  PlaybackEvents::send("ENGINE AIRPLAY provider ready elapsed=" + airPlayElapsed(clock, asked));

  const auto released = [weak = std::weak_ptr(self), main = self->mainActor_.executor()] {
    main.post([weak] {
      if (const auto model = weak.lock()) --model->pendingWork_;
    });
  };
  cleanup = std::make_shared<VideoAirPlayCleanup>(
      [ownership, road = input->cleanup, released] { return releaseHandOff(ownership, road, released); });
  if (!self->airPlayCurrent(generation, engine)) {
    // The hand-off was superseded: its session belongs to whoever took over.
    self->releaseAirPlay(*cleanup);
    co_return;
  }
  self->airPlayCleanup_ = cleanup;
  if (cancelled()) co_return fail(CancellationError{});
  self->airPlayInput_ = *input;

  for (;;) {
    const std::uint64_t revision = self->airPlayCaptionRevision_;
    auto url = co_await self->prepareAirPlayCaptions(*input, engine, at, ownership);
    if (!url) {
      if (!cancelled() && self->airPlayCurrent(generation, engine) && self->airPlayCaptionRevision_ != revision) {
        continue;  // the caption presentation changed: prepare for the new one
      }
      co_return fail(CancellationError{});
    }
    if (cancelled() || !self->airPlayCurrent(generation, engine)) co_return fail(CancellationError{});
    if (self->airPlayCaptionRevision_ != revision) continue;

    const bool generated = *url != input->url;
    VideoAirPlaySession::PrepareRequest request{*url, at, self->airPlayResume_, self->speed_, self->volume_,
                                                self->isMuted_, generated};
    auto prepared = co_await session->prepare(request);
    if (!prepared) {
      const VideoCastFailure failure = sessionFailure(prepared.error());
      if (isCancellation(failure) || !generated) co_return fail(failure);
      // The native player refused the caption rendition: AirPlay goes on without it.
      PlaybackEvents::send("ENGINE AIRPLAY fallback reason=native_caption_preparation");
      (void)co_await ownership->replace(nullptr);
      if (!self->airPlayCurrent(generation, engine)) co_return fail(CancellationError{});
      self->store(self->captionNote_, std::optional<std::string>(videoAirPlayCaptionsNotLoadedText), Field::captionNote);
      request.url = input->url;
      request.generatedCaptions = false;
      auto again = co_await session->prepare(request);
      if (!again) co_return fail(sessionFailure(again.error()));
    }
    if (self->airPlayCaptionRevision_ != revision) continue;
    break;
  }
  if (cancelled()) co_return fail(CancellationError{});
  if (!self->airPlayCurrent(generation, engine)) {
    session->stop();
    self->releaseAirPlay(*cleanup);
    co_return;
  }
  self->commitVideoAirPlay(session, *input);
}

void PlayerModel::airPlayPreparationFailed(const VideoCastFailure& failure, int generation,
                                           const std::shared_ptr<PlayerEngine>& engine) {
  if (!airPlayCurrent(generation, engine)) return;
  if (!isCancellation(failure) && !platform::async::isCancelled()) {
    if (const auto text = videoAirPlayFailureText(failure)) {
      log_.error("video AirPlay: " + *text);
      store(videoAirPlayError_, text, Field::videoAirPlayError);
    }
  }
  finishVideoAirPlay(true, std::nullopt);
}

void PlayerModel::commitVideoAirPlay(const std::shared_ptr<VideoAirPlaySession>& session,
                                     const VideoAirPlayInput& input) {
  store(videoAirPlayDelivery_, std::optional(input.delivery), Field::videoAirPlayDelivery);
  airPlayCandidate_.reset();
  store(videoAirPlaySession_, session, Field::videoAirPlaySession);
  store(videoAirPlayPreparing_, false, Field::videoAirPlayPreparing);
  store(lastTick_, std::optional<double>{}, Field::lastTick);
  session->player().setVolume(volume_);
  session->player().setMuted(isMuted_);
  session->activate(speed_);
  observeAirPlayEnd(session);
  airPlayClock_ = spawnWork([weak = weak_from_this(), followed = std::weak_ptr(session)] {
    return runAirPlayClock(weak, followed);
  });
}

// ---- following the system player

Async<void> PlayerModel::runAirPlayClock(std::weak_ptr<PlayerModel> weak, std::weak_ptr<VideoAirPlaySession> followed) {
  for (;;) {
    if (platform::async::isCancelled()) co_return;
    auto self = weak.lock();
    auto session = followed.lock();
    if (!self || !session || self->videoAirPlaySession_ != session) co_return;
    platform::cast::CastPlayer& player = session->player();
    if (player.hasItem() && player.itemStatus() == platform::cast::CastItemStatus::failed) {
      self->store(self->videoAirPlayError_, std::optional<std::string>(videoAirPlayNativeFailedText), Field::videoAirPlayError);
      self->finishVideoAirPlay(true, std::nullopt);
      co_return;
    }
    Kind kind = Kind::paused;
    switch (player.timeControlStatus()) {
      case CastTimeControl::paused: kind = self->state_.kind == Kind::ended ? Kind::ended : Kind::paused; break;
      case CastTimeControl::waitingToPlay: kind = Kind::buffering; break;
      case CastTimeControl::playing: kind = Kind::playing; break;
    }
    self->store(self->state_, PlaybackEngineState{kind}, Field::state);
    self->tick(finiteTime(player.currentTime()));
    platform::Clock& clock = *self->environment_.clock;
    self.reset();
    session.reset();
    if (!co_await platform::async::sleep(100ms, clock)) co_return;
  }
}

void PlayerModel::observeAirPlayEnd(const std::shared_ptr<VideoAirPlaySession>& session) {
  airPlayEndToken_.reset();
  airPlayEndToken_ = session->player().observeItemEnd(
      [weak = weak_from_this(), followed = std::weak_ptr(session), main = mainActor_.executor()] {
        // The player may see the end on its own thread: the model is touched on the main actor only.
        main.post([weak, followed] {
          const auto self = weak.lock();
          const auto session = followed.lock();
          if (!self || !session || self->videoAirPlaySession_ != session) return;
          self->store(self->reachedEnd_, true, Field::reachedEnd);
          self->store(self->state_, PlaybackEngineState{Kind::ended}, Field::state);
        });
      });
}

// ---- finish

void PlayerModel::finishVideoAirPlay(bool resumeLocal, std::optional<bool> playingOverride) {
  endVideoAirPlay(resumeLocal, playingOverride, std::nullopt);
}

void PlayerModel::playAgainHere() { endVideoAirPlay(true, true, 0.0); }

void PlayerModel::endVideoAirPlay(bool resumeLocal, std::optional<bool> playingOverride, std::optional<double> from) {
  if (!videoAirPlayPreparing_ && !videoAirPlaySession_ && !airPlayCandidate_) return;
  TAMSEL_CHECK(airPlayGeneration_ < std::numeric_limits<int>::max(), "the AirPlay generation overflowed");
  ++airPlayGeneration_;
  store(airPlayCaptionRevision_, airPlayCaptionRevision_ + 1, Field::airPlayCaptionRevision);
  if (airPlayCaptionPreparation_) {
    (void)airPlayCaptionPreparation_->finish(std::unexpected(AirPlayCaptionPreparation::Error(CancellationError{})));
    airPlayCaptionPreparation_.reset();
  }
  if (airPlayCaptionTask_) airPlayCaptionTask_->cancel();
  airPlayCaptionTask_.reset();
  airPlayInput_.reset();
  if (auto ownership = std::exchange(airPlayCaptionOwnership_, nullptr)) {
    (void)spawnWork([ownership = std::move(ownership)] { return ownership->stop(); });
  }
  if (airPlayPreparation_) airPlayPreparation_->cancel();
  airPlayPreparation_.reset();

  const std::shared_ptr<VideoAirPlaySession> session = videoAirPlaySession_;
  double at = time_;
  bool playing = airPlayResume_;
  if (airPlayCaptionRestore_) {
    at = airPlayCaptionRestore_->at;
  } else if (session && state_.kind == Kind::ended && engine_ && engine_->duration()) {
    // Played to its end on the receiver, which may report its position reset by then: the picture
    // here is the title's last.
    at = *engine_->duration();
  } else if (session) {
    at = finiteTime(session->player().currentTime());
  }
  if (from) at = *from;
  if (playingOverride) {
    playing = *playingOverride;
  } else if (airPlayCaptionRestore_) {
    playing = airPlayCaptionRestore_->playing;
  } else if (session) {
    playing = session->playingIntent();
  }
  store(airPlayCaptionRestore_, std::optional<CastRestore>{}, Field::airPlayCaptionRestore);
  if (session) {
    store(volume_, session->player().volume(), Field::volume);
    store(isMuted_, session->player().isMuted(), Field::isMuted);
  }
  if (airPlayClock_) airPlayClock_->cancel();
  airPlayClock_.reset();
  airPlayEndToken_.reset();
  if (session) session->stop();
  if (const auto candidate = std::exchange(airPlayCandidate_, nullptr)) candidate->stop();
  store(videoAirPlaySession_, std::shared_ptr<VideoAirPlaySession>{}, Field::videoAirPlaySession);
  store(videoAirPlayDelivery_, std::optional<VideoAirPlayInput::Delivery>{}, Field::videoAirPlayDelivery);
  store(videoAirPlayPreparing_, false, Field::videoAirPlayPreparing);
  if (const auto cleanup = std::exchange(airPlayCleanup_, nullptr)) releaseAirPlay(*cleanup);
  store(lastTick_, std::optional<double>{}, Field::lastTick);
  if (!engine_) return;
  engine_->endExternalPlaybackSuspension();
  if (!resumeLocal) return;
  engine_->setVolume(volume_);
  engine_->setMuted(isMuted_);
  engine_->seek(at, playing);
  store(time_, at, Field::time);
  store(state_, PlaybackEngineState{Kind::buffering}, Field::state);
  if (captions_) setCaptions(captions_);
}

// ---- the transport's AirPlay branch: the system player while a session is active

void PlayerModel::airPlaySeek(double to, std::optional<bool> playing) {
  const std::shared_ptr<VideoAirPlaySession> session = videoAirPlaySession_;
  platform::cast::CastPlayer& player = session->player();
  // The system player's seek is exact at a time scale of 600.
  const double target = std::round(std::max(0.0, to) * 600) / 600;
  (void)spawnWork([session, target]() -> Async<void> { (void)co_await session->player().seek(target); });
  if (playing) {
    if (*playing) {
      player.playImmediately(speed_);
    } else {
      player.pause();
    }
  }
  store(lastTick_, std::optional<double>{}, Field::lastTick);
}

}  // namespace tamsel::player
