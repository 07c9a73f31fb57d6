// Generated captions of the model: the primary session (which choice starts it, on which track,
// with which engine kind and target), the second line from another audio track, swapping the two
// lines, the engine-kind setting, offers and the probe. A start is a main-actor task that asks the
// provider for an engine and opens the session's audio on the shared pool; it installs what it
// made only while it was not cancelled and the model still plays the engine it started on.

#include "player/captions/caption_events.h"
#include "player/captions/caption_probe.h"
#include "player/captions/local_caption_provider.h"
#include "platform/base/printf_text.h"
#include "player/model/player_model.h"
#include "player/session/audio_policy.h"

namespace tamsel::player {

using platform::async::Async;
using engine::CaptionLanguage;

namespace {

constexpr double sessionWindow = 60;

std::string_view rawValue(engine::CaptionEngineKind kind) {
  return kind == engine::CaptionEngineKind::segments ? "segments" : "streaming";
}

void captionEvent(const std::string& message) {
  if (CaptionEvents::hasSink()) CaptionEvents::send("CAPTIONS " + message);
}

// The translation target of a choice: a translation's language, or a layered choice's translated
// second line.
std::optional<CaptionLanguage> targetOf(const CaptionChoice& choice) {
  if (const auto* translation = std::get_if<CaptionChoice::Translation>(&choice.value)) return translation->language;
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value)) {
    if (const auto* second = std::get_if<CaptionSecondary::Translation>(&layered->secondary.value)) {
      return second->language;
    }
  }
  return std::nullopt;
}

using OpenedSession = std::expected<std::shared_ptr<CaptionSession>, MediaFailure>;

// Opening the audio demuxes the title a second time: on the shared pool, never the main actor.
Async<OpenedSession> openSession(std::shared_ptr<ByteSource> source, std::optional<int> stream,
                                 std::shared_ptr<engine::CaptionEngine> captioner,
                                 std::weak_ptr<PlayerEngine> playing, CaptionSession::OnFailure onFailure,
                                 CaptionSession::Environment environment) {
  auto opening = platform::async::detached(
      [=]() -> Async<std::shared_ptr<OpenedSession>> {
        const double lookAhead = CaptionSession::defaultLookAhead(environment.defaults.get());
        auto playhead = [playing] {
          const auto engine = playing.lock();
          return engine ? engine->currentTime() : 0.0;
        };
        co_return std::make_shared<OpenedSession>(CaptionSession::open(
            source, stream, captioner, lookAhead, sessionWindow, playhead, onFailure, environment));
      });
  co_return *co_await opening.value();
}

double secondsSince(platform::Clock& clock, platform::Clock::Instant start) {
  return std::chrono::duration<double>(clock.now() - start).count();
}

}  // namespace

engine::CaptionEngineKind PlayerModel::engineKindSetting() const {
  return captionEngineKindSetting(*environment_.defaults, *environment_.overrides, environment_.flavour);
}

// ---- tracks

std::optional<int> PlayerModel::resolve(const CaptionTrackRef& ref, const PlayerEngine& engine) const {
  std::vector<const StreamInfo*> audio;
  for (const StreamInfo& stream : engine.streams()) {
    if (stream.kind == StreamInfo::Kind::audio) audio.push_back(&stream);
  }
  if (audio.empty()) return std::nullopt;
  const std::optional<std::string> wanted = ref.language ? AudioPolicy::normalize(*ref.language) : std::nullopt;
  const auto speaks = [&wanted](const StreamInfo* stream) {
    return wanted && stream->language && AudioPolicy::normalize(*stream->language) == wanted;
  };
  for (const StreamInfo* stream : audio) {
    if (stream->index == ref.track && (!ref.language || speaks(stream))) return stream->index;
  }
  if (!ref.language) return std::nullopt;
  // The same language on a track other than the one heard first; the heard one as a last resort.
  const std::optional<int> heard = engine.audioStream();
  for (const StreamInfo* stream : audio) {
    if (speaks(stream) && (!heard || stream->index != *heard)) return stream->index;
  }
  for (const StreamInfo* stream : audio) {
    if (speaks(stream)) return stream->index;
  }
  return std::nullopt;
}

std::optional<int> PlayerModel::captionTrack(const PlayerEngine& engine) const {
  if (captionInput_) return captionInput_->stream;
  std::optional<CaptionTrackRef> named;
  if (captions_) {
    if (const auto* dub = std::get_if<CaptionChoice::Dub>(&captions_->value)) {
      named = CaptionTrackRef{dub->track, dub->language.empty() ? std::nullopt : std::optional(dub->language)};
    } else if (const auto* layered = std::get_if<CaptionChoice::Layered>(&captions_->value)) {
      named = layered->primary;
    }
  }
  if (named) {
    if (const auto found = resolve(*named, engine)) return found;
  }
  return engine.audioStream();
}

std::optional<int> PlayerModel::secondaryTrack(const std::optional<CaptionChoice>& choice,
                                               const PlayerEngine& engine) const {
  if (captionInput_ || !choice) return std::nullopt;
  const auto* layered = std::get_if<CaptionChoice::Layered>(&choice->value);
  if (!layered) return std::nullopt;
  const auto* second = std::get_if<CaptionSecondary::Track>(&layered->secondary.value);
  return second ? resolve(second->ref, engine) : std::nullopt;
}

// ---- the primary session

void PlayerModel::startSession(const std::shared_ptr<PlayerEngine>& engine, std::optional<CaptionLanguage> target) {
  stopSession();
  store(sessionTarget_, target, Field::sessionTarget);
  const std::optional<int> stream = captionTrack(*engine);
  store(sessionStream_, stream, Field::sessionStream);
  const std::optional<CaptionLanguage> sourceLanguage = language(stream, *engine);
  store(sessionDetects_, !sourceLanguage, Field::sessionDetects);
  store(captionEngine_, engineKindSetting(), Field::captionEngine);
  store(captionNote_, std::optional<std::string>(provider_->preparing()), Field::captionNote);
  std::shared_ptr<ByteSource> source = captionInput_ ? captionInput_->source : engine->source();
  const int generation = sessionGeneration_ + 1;
  store(sessionGeneration_, generation, Field::sessionGeneration);
  const auto started = environment_.clock->now();
  captionEvent("start: " + std::string(rawValue(captionEngine_)) + " captions on track " +
               (stream ? std::to_string(*stream) : std::string("-")) + " requested");
  std::vector<CaptionLanguage> targets;
  if (target) targets.push_back(*target);
  assign(sessionTask_,
         std::optional<Task>(spawnWork([weak = weak_from_this(), playing = std::weak_ptr<PlayerEngine>(engine),
                                        source = std::move(source), stream, sourceLanguage, targets, generation,
                                        started]() -> Async<void> {
           co_await runSessionStart(weak, playing, source, stream, sourceLanguage, targets, generation, started);
         })),
         Field::sessionTask);
}

Async<void> PlayerModel::runSessionStart(std::weak_ptr<PlayerModel> weak, std::weak_ptr<PlayerEngine> playing,
                                         std::shared_ptr<ByteSource> source, std::optional<int> stream,
                                         std::optional<CaptionLanguage> sourceLanguage,
                                         std::vector<CaptionLanguage> targets, int generation,
                                         platform::Clock::Instant started) {
  std::shared_ptr<PlayerModel> self = weak.lock();
  if (!self) co_return;
  const std::shared_ptr<CaptionProvider> provider = self->provider_;
  const engine::CaptionEngineKind kind = self->captionEngine_;
  platform::Clock& clock = *self->environment_.clock;
  const CaptionSession::Environment environment = self->environment_.captionSessions;
  platform::MainQueue& mainQueue = self->mainActor_.queue();
  self.reset();

  const auto failed = [&weak](const std::string& description, const CaptionUnavailable* unavailable) {
    const auto model = weak.lock();
    if (!model || platform::async::isCancelled()) return;
    model->log_.error("captions: " + description);
    model->assign(model->sessionTask_, std::optional<Task>{}, Field::sessionTask);
    if (unavailable) {
      model->show(*unavailable);
    } else {
      model->showFailure(description);
    }
  };

  auto made = co_await provider->engine(sourceLanguage, targets, kind);
  if (!made) co_return failed(made.error().description(), &made.error());
  captionEvent(platform::printfText("start: engine ready after %.2f s", secondsSince(clock, started)));
  // A start that was stopped meanwhile leaves the model alone (its source line included).
  if (self = weak.lock(); self && !platform::async::isCancelled()) {
    self->store(self->captionSource_, provider->source(), Field::captionSource);
  }
  self.reset();

  // From the session's loop: only schedules main-actor work.
  auto onFailure = [weak, &mainQueue, generation](const std::optional<engine::CaptionError>& error) {
    mainQueue.async([weak, error, generation] {
      if (const auto model = weak.lock()) model->sessionFailed(error, generation);
    });
  };
  auto opened = co_await openSession(source, stream, *made, playing, onFailure, environment);
  if (!opened) co_return failed(description(opened.error()), nullptr);
  captionEvent(platform::printfText("start: track opened after %.2f s, captioning", secondsSince(clock, started)));
  self = weak.lock();
  if (!self || platform::async::isCancelled() || self->engine_ != playing.lock()) {
    (*opened)->stop();
    co_return;
  }
  self->store(self->session_, *opened, Field::session);
  self->assign(self->sessionTask_, std::optional<Task>{}, Field::sessionTask);
  self->store(self->captionNote_, std::optional<std::string>{}, Field::captionNote);
  self->session_->start();
}

void PlayerModel::stopSession() {
  recordTrackLanguage();  // reads the session, so first
  if (sessionTask_) {
    sessionTask_->cancel();
    assign(sessionTask_, std::optional<Task>{}, Field::sessionTask);
  }
  if (session_) {
    session_->stop();
    retire(session_);
    store(session_, std::shared_ptr<CaptionSession>{}, Field::session);
  }
  store(sessionTarget_, std::optional<CaptionLanguage>{}, Field::sessionTarget);
  store(sessionStream_, std::optional<int>{}, Field::sessionStream);
  store(captionNote_, std::optional<std::string>{}, Field::captionNote);
  assign(captionOffer_, std::optional<CaptionOffer>{}, Field::captionOffer);
  store(captionSource_, std::optional<std::string>{}, Field::captionSource);
}

void PlayerModel::retire(const std::shared_ptr<CaptionSession>& session) {
  std::erase_if(retiredSessions_, [](const std::weak_ptr<CaptionSession>& weak) { return weak.expired(); });
  retiredSessions_.push_back(session);
}

void PlayerModel::sessionFailed(const std::optional<engine::CaptionError>& error, int generation) {
  if (!session_ || generation != sessionGeneration_) return;  // a replaced or stopped session's report
  if (error) return showFailure(error->description());
  store(captionNote_, std::optional<std::string>{}, Field::captionNote);
  assign(captionOffer_, std::optional<CaptionOffer>{}, Field::captionOffer);
}

void PlayerModel::show(const CaptionUnavailable& unavailable) {
  store(captionNote_, std::optional<std::string>(unavailable.message), Field::captionNote);
  assign(captionOffer_, unavailable.offer, Field::captionOffer);
}

void PlayerModel::showFailure(const std::string& description) {
  store(captionNote_, std::optional<std::string>("captions unavailable: " + description), Field::captionNote);
  assign(captionOffer_, std::optional<CaptionOffer>{}, Field::captionOffer);
}

// ---- choices

bool PlayerModel::onAirPlay() const { return videoAirPlaySession_ || videoAirPlayPreparing_; }

void PlayerModel::setCaptions(std::optional<CaptionChoice> choice) {
  clearEmbeddedSubtitles();
  store(captions_, choice, Field::captions);
  if (onAirPlay()) return captionPresentationDidChange();  // the local sessions stay stopped
  if (!choice) {
    stopSession();
    stopSecondary();
    return;
  }
  if (!engine_) return;  // kept for the next install
  const std::shared_ptr<PlayerEngine> engine = engine_;
  const std::optional<CaptionLanguage> target = targetOf(*choice);
  const bool idle = !session_ && !sessionTask_;
  const bool newTarget = target && (!sessionTarget_ || sessionTarget_->name != target->name);
  if (idle || captionTrack(*engine) != sessionStream_ || newTarget) startSession(engine, target);
  syncSecondary(choice, engine);
}

void PlayerModel::chooseCaptions(std::optional<CaptionChoice> choice) {
  store(choiceRevision_, choiceRevision_ + 1, Field::choiceRevision);
  setCaptions(std::move(choice));
  tellChoice();
}

void PlayerModel::restartCaptions() {
  if (onAirPlay()) return captionPresentationDidChange();
  if (!captions_ || !engine_) return;
  const std::shared_ptr<PlayerEngine> engine = engine_;
  startSession(engine, targetOf(*captions_));
  stopSecondary();
  syncSecondary(captions_, engine);
}

void PlayerModel::setCaptionEngine(engine::CaptionEngineKind kind) {
  if (kind == captionEngine_) return;
  setCaptionEngineKindSetting(*environment_.defaults, kind);
  store(captionEngine_, kind, Field::captionEngine);
  log_.info("captions engine: " + std::string(rawValue(kind)));
  restartCaptions();
}

void PlayerModel::acceptCaptionOffer() {
  if (!captionOffer_) return;
  const CaptionOffer offer = *captionOffer_;
  assign(captionOffer_, std::optional<CaptionOffer>{}, Field::captionOffer);
  if (offer.perform) offer.perform();
  restartCaptions();
}

Async<std::vector<std::string>> PlayerModel::probeCaptions(double from, double seconds) {
  const auto self = shared_from_this();
  std::vector<std::string> lines;
  if (!engine_ || !engine_->audioStream()) co_return lines;
  const std::shared_ptr<PlayerEngine> engine = engine_;
  const int stream = *engine->audioStream();
  const std::optional<CaptionLanguage> sourceLanguage = language(stream, *engine);
  for (const engine::CaptionEngineKind kind : {engine::CaptionEngineKind::segments, engine::CaptionEngineKind::streaming}) {
    auto run = co_await CaptionProbe::run(engine->source(), stream, sourceLanguage, std::nullopt, from, seconds,
                                          *provider_, kind);
    if (run) {
      lines.insert(lines.end(), run->begin(), run->end());
    } else {
      lines.push_back("PROBE " + std::string(rawValue(kind)) + " failed: " + run.error().description());
    }
  }
  co_return lines;
}

// ---- the second line

void PlayerModel::syncSecondary(const std::optional<CaptionChoice>& choice, const std::shared_ptr<PlayerEngine>& engine) {
  const std::optional<int> stream = secondaryTrack(choice, *engine);
  if (!stream) {
    if (secondaryStream_) stopSecondary();
    return;
  }
  if (stream == secondaryStream_ && (secondarySession_ || secondaryTask_)) return;
  stopSecondary();
  store(secondaryStream_, stream, Field::secondaryStream);
  const std::optional<CaptionLanguage> sourceLanguage = language(stream, *engine);
  store(captionEngine_, engineKindSetting(), Field::captionEngine);
  assign(secondaryTask_,
         std::optional<Task>(spawnWork([weak = weak_from_this(), playing = std::weak_ptr<PlayerEngine>(engine),
                                        line = *stream, sourceLanguage]() -> Async<void> {
           co_await runSecondaryStart(weak, playing, line, sourceLanguage);
         })),
         Field::secondaryTask);
}

Async<void> PlayerModel::runSecondaryStart(std::weak_ptr<PlayerModel> weak, std::weak_ptr<PlayerEngine> playing,
                                           int stream, std::optional<CaptionLanguage> sourceLanguage) {
  std::shared_ptr<PlayerModel> self = weak.lock();
  const std::shared_ptr<PlayerEngine> engine = playing.lock();
  if (!self || !engine) co_return;
  const std::shared_ptr<CaptionProvider> provider = self->provider_;
  const engine::CaptionEngineKind kind = self->captionEngine_;
  const CaptionSession::Environment environment = self->environment_.captionSessions;
  const std::shared_ptr<ByteSource> source = engine->source();
  self.reset();

  // The second line only logs: the caption note always speaks of the primary session.
  const auto failed = [&weak](const std::string& description) {
    const auto model = weak.lock();
    if (!model || platform::async::isCancelled()) return;
    model->log_.error("second captions line: " + description);
    model->assign(model->secondaryTask_, std::optional<Task>{}, Field::secondaryTask);
  };
  auto made = co_await provider->engine(sourceLanguage, {}, kind);
  if (!made) co_return failed(made.error().description());
  auto opened = co_await openSession(source, stream, *made, playing, [](const std::optional<engine::CaptionError>&) {},
                                     environment);
  if (!opened) co_return failed(description(opened.error()));
  self = weak.lock();
  if (!self || platform::async::isCancelled() || self->engine_ != playing.lock() || self->secondaryStream_ != stream) {
    (*opened)->stop();
    co_return;
  }
  self->store(self->secondarySession_, *opened, Field::secondarySession);
  self->assign(self->secondaryTask_, std::optional<Task>{}, Field::secondaryTask);
  self->secondarySession_->start();
  self->log_.info("second captions line: track " + std::to_string(stream));
}

void PlayerModel::stopSecondary() {
  if (secondaryTask_) {
    secondaryTask_->cancel();
    assign(secondaryTask_, std::optional<Task>{}, Field::secondaryTask);
  }
  if (secondarySession_) {
    secondarySession_->stop();
    retire(secondarySession_);
    store(secondarySession_, std::shared_ptr<CaptionSession>{}, Field::secondarySession);
  }
  store(secondaryStream_, std::optional<int>{}, Field::secondaryStream);
}

bool PlayerModel::canSwapCaptions() const {
  if (!captions_) return false;
  if (const auto* translation = std::get_if<CaptionChoice::Translation>(&captions_->value)) return translation->dual;
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&captions_->value)) {
    return !std::holds_alternative<CaptionSecondary::None>(layered->secondary.value);
  }
  return false;
}

void PlayerModel::swapCaptions() {
  if (!canSwapCaptions()) return;
  store(choiceRevision_, choiceRevision_ + 1, Field::choiceRevision);
  store(captionsSwapped_, !captionsSwapped_, Field::captionsSwapped);
  captionPresentationDidChange();
  tellChoice();
}

void PlayerModel::setCaptionsSwapped(bool swapped) {
  if (swapped == captionsSwapped_) return;
  store(captionsSwapped_, swapped, Field::captionsSwapped);
  captionPresentationDidChange();
}

}  // namespace tamsel::player
