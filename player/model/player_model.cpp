// The model's state, open, install, close and teardown, and the clock's tick with its watch
// accounting and checkpoints.
#include "platform/base/printf_text.h"
#include "player/model/player_model.h"


#include "platform/base/check.h"
#include "player/model/watch_report.h"
#include "player/playback/demuxer.h"

namespace tamsel::player {

using platform::async::Async;
using Kind = PlaybackEngineState::Kind;

std::shared_ptr<PlayerModel> PlayerModel::make(std::shared_ptr<CaptionProvider> captions, Environment environment) {
  TAMSEL_CHECK(captions && environment.mainActor && environment.clock && environment.engines && environment.overrides,
               "a player model needs a caption provider, a main actor, a clock, an engine factory and overrides");
  return std::shared_ptr<PlayerModel>(new PlayerModel(std::move(captions), std::move(environment)));
}

PlayerModel::PlayerModel(std::shared_ptr<CaptionProvider> captions, Environment environment)
    : environment_(std::move(environment)), mainActor_(*environment_.mainActor), provider_(std::move(captions)) {
  if (environment_.defaults) {
    environment_.defaults->readInPlace("player.volume", [this](const platform::DefaultsValue* value) {
      if (!value) return;
      if (const double* stored = std::get_if<double>(&value->storage)) volume_ = static_cast<float>(*stored);
      if (const std::int64_t* stored = std::get_if<std::int64_t>(&value->storage)) volume_ = static_cast<float>(*stored);
    });
  }
  captionEngine_ = engineKindSetting();
}

PlayerModel::~PlayerModel() {
  // A local source's worker keeps itself alive until it is stopped.
  if (thumbnails_) thumbnails_->stop();
  // The caption loops read the sessions' surroundings until they end.
  if (session_) retire(session_);
  if (secondarySession_) retire(secondarySession_);
  for (const auto& weak : retiredSessions_) {
    if (const auto session = weak.lock()) session->waitUntilStopped();
  }
}

// ---- open

Async<void> PlayerModel::open(std::shared_ptr<ByteSource> source, std::string title, std::optional<int> audioStream,
                              double at, bool playing) {
  const auto self = shared_from_this();
  finishVideoAirPlay(false, std::nullopt);
  cancelRetry();
  store(retryPoint_, std::optional<RetryPoint>{}, Field::retryPoint);
  if (retrySource_ != source) {
    // Another source: the library sets the hooks again after the open returns.
    reopenSource_ = nullptr;
    onSourceReopened_ = nullptr;
    store(playbackInterruption_, PlaybackInterruptionPolicy{}, Field::playbackInterruption);
  }
  assign(retrySource_, source, Field::retrySource);
  if (!engine_ || engine_->source() != source) clearEmbeddedSubtitles();
  const int generation = ++openGeneration_;
  changes_.tell(Field::openGeneration);
  store(openError_, std::optional<std::string>{}, Field::openError);
  store(title_, title, Field::title);
  store(retryPoint_,
        std::optional<RetryPoint>(RetryPoint{at, playing, audioStream, choices(), choiceRevision_, at, at, 0, false}),
        Field::retryPoint);

  auto prepared = co_await environment_.engines->prepare(source, audioStream);
  if (openGeneration_ != generation) co_return;  // a later open, close or retry took over
  if (platform::async::isCancelled()) co_return openFailed(platform::async::CancellationError{}.description());
  if (!prepared) co_return openFailed(prepared.error());
  auto made = (*prepared)->make();
  if (!made) co_return openFailed(made.error());
  install(std::move(*made), at, playing);
  store(retryPoint_, std::optional<RetryPoint>{}, Field::retryPoint);
}

void PlayerModel::openFailed(const std::string& description) {
  log_.error("open " + title_ + ": " + description);
  store(openError_, std::optional<std::string>(description), Field::openError);
}

// ---- install and teardown

void PlayerModel::install(std::shared_ptr<PlayerEngine> engine, double at, bool playing) {
  if (!engine_ || engine_->source() != engine->source()) clearEmbeddedSubtitles();
  const std::optional<CaptionChoice> kept = captions_;
  teardown();
  store(engine_, engine, Field::engine);

  const std::shared_ptr<ByteSource>& source = engine->source();
  if (extrasSource_ != source) {
    clearExtras();
    store(extrasSource_, source, Field::extrasSource);
    store(chapters_, engine->chapters(), Field::chapters);
    std::shared_ptr<ThumbnailSource> local;
    if (!dynamic_cast<const PlaylistOpener*>(source.get()) && engine->videoStream() && environment_.thumbnails) {
      local = environment_.thumbnails(source, *engine->videoStream());
    }
    assign(thumbnails_, std::move(local), Field::thumbnails);
    if (engine->duration() && thumbnails_) {
      thumbnails_->prefetch(*engine->duration(), [weak = std::weak_ptr<PlayerEngine>(engine)] {
        const auto alive = weak.lock();
        return alive ? alive->currentTime() : 0.0;
      });
    }
  }
  detectTrackLanguages(*engine);
  assign(pip_, PictureInPicture::make(engine, weak_from_this(), mainActor_, environment_.pictureInPicture), Field::pip);

  engine->setMuted(isMuted_);
  engine->setVolume(volume_);
  if (speed_ != 1.0F) engine->setSpeed(speed_);

  const std::weak_ptr<PlayerModel> weakModel = weak_from_this();
  const std::weak_ptr<PlayerEngine> weakEngine = engine;
  // Both callbacks act only while the model still has this very engine and no hand-off drives it.
  const auto current = [weakModel, weakEngine]() -> std::shared_ptr<PlayerModel> {
    const auto model = weakModel.lock();
    const auto engine = weakEngine.lock();
    if (!model || !engine || model->engine_ != engine) return nullptr;
    TAMSEL_CHECK(model->mainActor_.isCurrent(), "engine callbacks arrive on the main actor");
    if (model->videoAirPlaySession_ || model->videoAirPlayPreparing_) return nullptr;
    return model;
  };
  engine->observeState([current](const PlaybackEngineState& state) {
    if (const auto model = current()) model->engineState(state);
  });
  assign(timeToken_, engine->observeTime(0.1, [current](double seconds) {
    if (const auto model = current()) model->tick(seconds);
  }), Field::timeToken);

  log_.info(platform::printfText("open %s: %f s, video %s, audio %s", source->name().c_str(), engine->duration().value_or(-1),
                                 engine->videoPath().value_or("none").c_str(),
                                 engine->audioStream() ? std::to_string(*engine->audioStream()).c_str() : "none"));
  engine->applyFill(filled_);
  engine->start(at, playing && !playbackInterruption_.interrupted && !playbackInterruption_.routeLost);

  store(time_, at, Field::time);
  store(openPosition_, at, Field::openPosition);
  store(maxWatched_, at, Field::maxWatched);
  store(watchedSeconds_, 0.0, Field::watchedSeconds);
  store(reachedEnd_, false, Field::reachedEnd);
  store(lastTick_, std::optional<double>{}, Field::lastTick);
  if (kept) setCaptions(kept);
}

void PlayerModel::engineState(const PlaybackEngineState& state) {
  store(state_, state, Field::state);
  if (state.kind == Kind::ended) store(reachedEnd_, true, Field::reachedEnd);
}

void PlayerModel::teardown() {
  finishVideoAirPlay(false, std::nullopt);
  ++openGeneration_;
  changes_.tell(Field::openGeneration);
  stopSession();
  stopSecondary();
  if (engine_) {
    if (timeToken_) engine_->removeTimeObserver(timeToken_);
    engine_->observeState(nullptr);
    engine_->stop();
  }
  store(timeToken_, PlayerEngine::TimeToken{}, Field::timeToken);
  store(engine_, std::shared_ptr<PlayerEngine>{}, Field::engine);
  store(state_, PlaybackEngineState{}, Field::state);
  store(time_, 0.0, Field::time);
}

void PlayerModel::close() {
  cancelRetry();
  if (onPlaybackCheckpoint_) {
    const Checkpoint hook = onPlaybackCheckpoint_;
    hook(time_, duration(), reachedEnd_, watchedSeconds_, true);
    onPlaybackCheckpoint_ = nullptr;
  }
  store(retryPoint_, std::optional<RetryPoint>{}, Field::retryPoint);
  store(retrySource_, std::shared_ptr<ByteSource>{}, Field::retrySource);
  reopenSource_ = nullptr;
  onSourceReopened_ = nullptr;
  store(openError_, std::optional<std::string>{}, Field::openError);
  store(playbackInterruption_, PlaybackInterruptionPolicy{}, Field::playbackInterruption);
  clearServerSubtitles();
  clearEmbeddedSubtitles();
  teardown();
  clearExtras();
}

// Generated captions and subtitles are never shown together; the subtitle tracks themselves are
// loaded by the subtitle selection.
void PlayerModel::clearEmbeddedSubtitles() {
  store(embeddedSubtitleGeneration_, embeddedSubtitleGeneration_ + 1, Field::embeddedSubtitleGeneration);
  if (embeddedSubtitleTask_) embeddedSubtitleTask_->cancel();
  if (embeddedSubtitleTask_) assign(embeddedSubtitleTask_, std::optional<Task>{}, Field::embeddedSubtitleTask);
  store(embeddedSubtitleStream_, std::optional<int>{}, Field::embeddedSubtitleStream);
  store(embeddedSubtitleTimeline_, std::optional<EmbeddedSubtitleTimeline>{}, Field::embeddedSubtitleTimeline);
  store(embeddedSubtitleNote_, std::optional<std::string>{}, Field::embeddedSubtitleNote);
}

// ---- clock

void PlayerModel::tick(double seconds) {
  store(time_, seconds, Field::time);
  const auto counted = WatchReport::advance(watchedSeconds_, maxWatched_, lastTick_, seconds, isPlaying());
  store(watchedSeconds_, counted.watchedSeconds, Field::watchedSeconds);
  store(maxWatched_, counted.maxWatched, Field::maxWatched);
  store(lastTick_, std::optional<double>(counted.lastTick), Field::lastTick);
  if (onPlaybackCheckpoint_) {
    const Checkpoint hook = onPlaybackCheckpoint_;
    hook(time_, duration(), reachedEnd_, watchedSeconds_, false);
  }
}

void PlayerModel::flushPlaybackCheckpoint() {
  if (!onPlaybackCheckpoint_) return;
  const Checkpoint hook = onPlaybackCheckpoint_;
  hook(time_, duration(), reachedEnd_, watchedSeconds_, true);
}

// ---- choices

TitleChoices PlayerModel::choices() const {
  TitleChoices choices;
  if (const auto playing = audioTrack()) {
    for (const StreamInfo& stream : audioTracks()) {
      if (stream.index != *playing) continue;
      choices.audioLanguage = stream.language;
      choices.audio = RememberedTrack::make(stream);
      break;
    }
  }
  if (embeddedSubtitleStream_) {
    const int stream = *embeddedSubtitleStream_;
    if (hasServerSubtitles()) {
      for (const JellyfinSubtitleTrack& track : serverSubtitleCatalog_) {
        if (track.index != stream) continue;
        choices.serverSubtitle = RememberedServerSubtitle(track);
        break;
      }
    } else {
      for (const StreamInfo& track : embeddedSubtitleTracks()) {
        if (track.index != stream) continue;
        choices.embeddedSubtitle = RememberedTrack::make(track);
        break;
      }
    }
  }
  choices.captions = captions_;
  if (captionsSwapped_) choices.swapped = true;
  return choices;
}

void PlayerModel::tellChoice() {
  if (!onChoice_) return;
  const ChoiceHook hook = onChoice_;
  hook(choices());
}

}  // namespace tamsel::player
