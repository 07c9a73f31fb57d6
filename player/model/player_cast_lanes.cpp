// The caption lanes of a generated AirPlay rendition: the caption choice as one or two lanes, each a
// caption engine with its own reader of one audio track. Which track each lane hears, what it
// translates to, how its two lines are arranged under a swap, and the order of the lanes. Any
// failure stops the lanes made so far before it is reported.
#include "player/captions/caption_audio.h"
#include "player/model/cast_elapsed.h"
#include "player/model/player_model.h"

namespace tamsel::player {

using platform::async::Async;
using platform::async::CancellationError;
using engine::CaptionLanguage;
using Lanes = std::vector<std::shared_ptr<AirPlayCaptionEngine>>;
using LanesResult = std::expected<Lanes, AirPlayGeneratedCaptions::Error>;

namespace {

using OpenedAudio = std::expected<std::shared_ptr<CaptionAudio>, MediaFailure>;

// Opening the audio demuxes the title once more: on the shared pool, never on the main actor. The
// caller's cancellation does not reach it; the caller checks after it.
Async<OpenedAudio> openAudio(std::shared_ptr<ByteSource> source, std::optional<int> stream) {
  auto opening = platform::async::detached([=]() -> Async<std::shared_ptr<OpenedAudio>> {
    co_return std::make_shared<OpenedAudio>(CaptionAudio::open(source, stream, 0.5));
  });
  co_return *co_await opening.value();
}

// What the lanes display: under a swap a dual translation puts the spoken language on the primary
// line, and a layered choice with a translated second line puts the translation there.
CaptionChoice presentation(const CaptionChoice& choice, bool swapped) {
  if (!swapped) return choice;
  if (const auto* translation = std::get_if<CaptionChoice::Translation>(&choice.value); translation && translation->dual) {
    return CaptionChoice{CaptionChoice::Layered{std::nullopt, CaptionSecondary{CaptionSecondary::Translation{translation->language}}}};
  }
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value)) {
    if (const auto* second = std::get_if<CaptionSecondary::Translation>(&layered->secondary.value)) {
      return CaptionChoice{CaptionChoice::Translation{second->language, true}};
    }
  }
  return choice;
}

std::vector<CaptionLanguage> targets(const CaptionChoice& choice) {
  if (const auto* translation = std::get_if<CaptionChoice::Translation>(&choice.value)) return {translation->language};
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value)) {
    if (const auto* second = std::get_if<CaptionSecondary::Translation>(&layered->secondary.value)) {
      return {second->language};
    }
  }
  return {};
}

}  // namespace

Async<std::expected<std::shared_ptr<AirPlayCaptionEngine>, AirPlayGeneratedCaptions::Error>> PlayerModel::makeAirPlayCaptionLane(
    std::string name, std::shared_ptr<ByteSource> source, std::optional<int> stream,
    std::optional<CaptionLanguage> sourceLanguage, std::vector<CaptionLanguage> targets, engine::CaptionEngineKind kind,
    CaptionChoice shown) {
  const auto self = shared_from_this();
  platform::Clock& clock = *environment_.clock;
  using Made = std::expected<std::shared_ptr<AirPlayCaptionEngine>, AirPlayGeneratedCaptions::Error>;
  PlaybackEvents::send("ENGINE AIRPLAY caption_model begin lane=" + name);
  const auto modelAsked = clock.now();
  auto captioner = co_await provider_->engine(sourceLanguage, std::move(targets), kind);
  if (!captioner) {
    log_.error("AirPlay caption lane " + name + ": " + captioner.error().description());
    co_return Made(std::unexpected(AirPlayGeneratedCaptions::Failure::unavailable));
  }
  PlaybackEvents::send("ENGINE AIRPLAY caption_model ready lane=" + name + " elapsed=" + airPlayElapsed(clock, modelAsked));
  if (platform::async::isCancelled()) co_return Made(std::unexpected(CancellationError{}));
  PlaybackEvents::send("ENGINE AIRPLAY caption_audio begin lane=" + name);
  const auto audioAsked = clock.now();
  auto audio = co_await openAudio(std::move(source), stream);
  if (!audio) {
    log_.error("AirPlay caption lane " + name + ": " + description(audio.error()));
    co_return Made(std::unexpected(AirPlayGeneratedCaptions::Failure::unavailable));
  }
  PlaybackEvents::send("ENGINE AIRPLAY caption_audio ready lane=" + name + " elapsed=" + airPlayElapsed(clock, audioAsked));
  if (platform::async::isCancelled()) co_return Made(std::unexpected(CancellationError{}));
  co_return AirPlayCaptionEngine::make(std::move(*audio), std::move(*captioner), std::move(shown));
}

Async<LanesResult> PlayerModel::makeAirPlayCaptionLanes(std::shared_ptr<PlayerEngine> engine, CaptionChoice choice) {
  const auto self = shared_from_this();
  std::optional<int> primaryStream;
  std::shared_ptr<ByteSource> primarySource = engine->source();
  if (captionInput_) {
    primaryStream = captionInput_->stream;
    primarySource = captionInput_->source;
  } else {
    std::optional<CaptionTrackRef> named;
    if (const auto* dub = std::get_if<CaptionChoice::Dub>(&choice.value)) {
      named = CaptionTrackRef{dub->track, dub->language.empty() ? std::nullopt : std::optional(dub->language)};
    } else if (const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value)) {
      named = layered->primary;
    }
    if (named) primaryStream = resolve(*named, *engine);
    if (!primaryStream) primaryStream = engine->audioStream();
  }
  const engine::CaptionEngineKind kind = engineKindSetting();
  store(captionEngine_, kind, Field::captionEngine);

  Lanes lanes;
  const auto failed = [&lanes](AirPlayGeneratedCaptions::Error error) -> Async<LanesResult> {
    for (const auto& lane : lanes) co_await lane->stop();
    co_return std::unexpected(error);
  };
  auto primary = co_await makeAirPlayCaptionLane("primary", primarySource, primaryStream,
                                                 language(primaryStream, *engine), targets(choice), kind,
                                                 presentation(choice, captionsSwapped_));
  if (!primary) co_return co_await failed(primary.error());
  lanes.push_back(std::move(*primary));

  const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value);
  const auto* second = layered ? std::get_if<CaptionSecondary::Track>(&layered->secondary.value) : nullptr;
  if (second && !captionInput_) {
    const std::optional<int> stream = resolve(second->ref, *engine);
    if (!stream) co_return co_await failed(AirPlayGeneratedCaptions::Failure::unavailable);
    // Named first: g++ 12 destroys an aggregate made inside a co_await expression twice.
    CaptionChoice shownSource{CaptionChoice::Source{}};
    auto secondary = co_await makeAirPlayCaptionLane("secondary", engine->source(), stream, language(stream, *engine), {},
                                                     kind, std::move(shownSource));
    if (!secondary) co_return co_await failed(secondary.error());
    lanes.push_back(std::move(*secondary));
    if (captionsSwapped_) std::swap(lanes[0], lanes[1]);
  }
  co_return lanes;
}

}  // namespace tamsel::player
