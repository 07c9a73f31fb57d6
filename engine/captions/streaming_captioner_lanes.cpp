// The streaming captioner's lanes: the drafter's guidance of lane 0, the draft budgets, and the
// translation lane (opening, following the detected language, docking).
#include <algorithm>

#include "engine/captions/cue_builder.h"
#include "engine/captions/live_translator.h"
#include "engine/captions/streaming_captioner.h"
#include "engine/captions/streaming_steps.h"

namespace tamsel::engine {

std::optional<StreamingDrafter::Step> StreamingCaptioner::draft(StreamingLive& live, std::span<const float> samples) {
  if (!drafter_) return std::nullopt;
  const auto lane = service_.decoderLane(live.id, 0);
  if (!lane) return std::nullopt;
  const std::optional<std::string> language =
      config_.sourceLanguage ? std::optional(config_.sourceLanguage->name) : detectedName(live);
  if (language && !drafter_->code(*language)) {
    lane->pulseLoop.textDraft.clear();  // the draft model does not cover it
    return std::nullopt;
  }
  StreamingDrafter::Step step = drafter_->advance(samples, language);
  lane->pulseLoop.textDraft = step.tokens;
  lane->pulseLoop.lookahead = config_.draftLookahead;
  lane->pulseLoop.draftHead.reset();  // the drafter's text stands in for the lane's draft head
  return step;
}

void StreamingCaptioner::budgetGuesses(const StreamingLive& live, const std::vector<int64_t>& pulsing) {
  if (pulsing.empty()) return;
  const int64_t lookahead = StreamingSteps::draftLookahead(config_, std::ssize(pulsing));
  for (const int64_t lane : pulsing)
    if (auto decoder = service_.decoderLane(live.id, lane)) decoder->pulseLoop.lookahead = lookahead;
}

StreamingCaptioner::Failure StreamingCaptioner::openTranslation(StreamingLive& live, const CaptionLanguage& source) {
  if (!config_.target || source.name == config_.target->name) return std::nullopt;
  const auto target = ASRLanguage::fromName(config_.target->name);
  if (!target) return std::nullopt;
  if (live.translation) {
    service_.removeLane(live.id, live.translation->lane);
    live.translation.reset();
  }
  const auto routed = std::find_if(adapters_.begin(), adapters_.end(), [&](const RoutedAdapter& adapter) {
    return adapter.entry.source.name == source.name && adapter.entry.target.name == config_.target->name;
  });
  const bool hasAdapter = routed != adapters_.end();
  auto lane = service_.addLane(live.id, *target, std::nullopt, hasAdapter ? routed->adapter : nullptr, std::nullopt);
  if (!lane) return CaptionError{description(lane.error())};
  prepare(live.id, *lane);
  live.translation =
      StreamingLive::Translation{*lane, source, hasAdapter ? std::optional(routed->entry.id) : std::nullopt,
                                 static_cast<double>(live.fed) / 16000.0};
  if (config_.translationDockNats > 0)
    if (auto decoder = service_.decoderLane(live.id, *lane))
      decoder->pulseLoop.biasing.logitBiasTokens =
          std::ssize(service_.committedTokens(live.id, *lane)) + config_.translationDockTokens;
  live.emittedTranslation = 0;
  log(platform::printfText("translation lane %lld %s \u2192 %s adapter %s", static_cast<long long>(*lane),
                           source.name.c_str(), config_.target->name.c_str(),
                           hasAdapter ? routed->entry.id.c_str() : "none"));
  return std::nullopt;
}

StreamingCaptioner::Failure StreamingCaptioner::followLanguage(StreamingLive& live) {
  if (config_.sourceLanguage || !config_.target) return std::nullopt;
  auto snapshot = service_.snapshot(live.id, 0);
  if (!snapshot) return CaptionError{snapshot.error().description()};
  const auto source =
      StreamingSteps::reopenFor(config_, StreamingSteps::captionName(snapshot->detectedLanguage),
                                live.translation ? std::optional(live.translation->source) : std::nullopt);
  return source ? openTranslation(live, *source) : std::nullopt;
}

bool StreamingCaptioner::docking(const StreamingLive& live) const {
  if (config_.translationDockNats <= 0 || !live.translation) return false;
  const auto decoder = service_.decoderLane(live.id, live.translation->lane);
  if (!decoder || !decoder->pulseLoop.biasing.logitBiasTokens) return false;
  return std::ssize(service_.committedTokens(live.id, live.translation->lane)) <
         *decoder->pulseLoop.biasing.logitBiasTokens;
}

StreamingCaptioner::Failure StreamingCaptioner::dockTranslation(StreamingLive& live) {
  if (!docking(live)) return std::nullopt;
  const auto target = ASRLanguage::fromName(config_.target->name);
  if (!target) return std::nullopt;
  auto snapshot = service_.snapshot(live.id, 0);
  if (!snapshot) return CaptionError{snapshot.error().description()};
  std::string text;
  for (const LiveWord& word : snapshot->words) text += (text.empty() ? "" : " ") + word.word;
  // The last 300 characters; a window that starts inside the text cuts its first word.
  const auto characters = CueBuilder::characters(text);
  const size_t kept = std::min<size_t>(characters.size(), 300);
  const std::string window =
      kept == characters.size()
          ? text
          : std::string(text.substr(static_cast<size_t>(characters[characters.size() - kept].data() - text.data())));
  const bool cut = kept < characters.size();
  const int64_t lane = live.translation->lane;
  LogitBias bias = dock(service_, window, *target, config_.translationDockNats, cut, live.dockWords);
  const auto biased = static_cast<long long>(bias.size());
  service_.setLogitBias(live.id, lane, std::move(bias));
  if (workLog) {
    const auto decoder = service_.decoderLane(live.id, lane);
    const auto limit = decoder ? decoder->pulseLoop.biasing.logitBiasTokens.value_or(0) : 0;
    work(platform::printfText(
        "DOCK translation lane: %lld tokens from %lld characters of lane 0 (%lld of %lld "
        "tokens written)",
        biased, static_cast<long long>(kept), static_cast<long long>(service_.committedTokens(live.id, lane).size()),
        static_cast<long long>(limit)));
  }
  return std::nullopt;
}

}  // namespace tamsel::engine
