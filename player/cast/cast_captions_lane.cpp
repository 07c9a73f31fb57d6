#include "player/cast/cast_captions_lane.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "player/captions/caption_timeline.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using EngineFailure = AirPlayCaptionEngine::Failure;
using EngineResult = AirPlayCaptionEngine::Result;

constexpr double longestInterval = 120;
constexpr double margin = 2;
constexpr std::int64_t mostEngineSegments = 1000;
constexpr std::int64_t mostEngineCues = 10000;
constexpr std::size_t mostCueBytes = 16384;
constexpr std::size_t mostTextBytes = 1048576;

std::optional<engine::CaptionLanguage> targetLanguage(const CaptionChoice& choice) {
  if (const auto* translation = std::get_if<CaptionChoice::Translation>(&choice.value)) return translation->language;
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value)) {
    if (const auto* secondary = std::get_if<CaptionSecondary::Translation>(&layered->secondary.value)) {
      return secondary->language;
    }
  }
  return std::nullopt;
}

bool spoken(const engine::Cue& cue) {
  const std::string text = cue.text();
  return text.find_first_not_of(" \t\n\r\v\f") != std::string::npos;
}

// Every spoken source cue overlaps a spoken cue of the first track in the target language.
bool translated(const engine::CaptionedSegment& segment, const engine::CaptionLanguage& target) {
  if (std::ranges::none_of(segment.sourceCues, spoken)) return true;
  const auto track = std::ranges::find_if(segment.translations, [&](const auto& t) { return t.language.name == target.name; });
  if (track == segment.translations.end()) return false;
  return std::ranges::all_of(segment.sourceCues, [&](const engine::Cue& source) {
    return !spoken(source) || std::ranges::any_of(track->cues, [&](const engine::Cue& cue) {
      return spoken(cue) && cue.start < source.end && source.start < cue.end;
    });
  });
}

// Counts the segment's cues and text into the call's totals; false past a limit.
bool withinLimits(const engine::CaptionedSegment& segment, std::int64_t& cues, std::size_t& bytes) {
  auto count = [&](const std::vector<engine::Cue>& list) {
    for (const auto& cue : list) {
      const std::size_t size = cue.text().size();
      if (++cues > mostEngineCues || size > mostCueBytes || (bytes += size) > mostTextBytes) return false;
    }
    return true;
  };
  if (!count(segment.sourceCues)) return false;
  return std::ranges::all_of(segment.translations, [&](const auto& track) { return count(track.cues); });
}

}  // namespace

std::shared_ptr<AirPlayCaptionEngine> AirPlayCaptionEngine::make(std::shared_ptr<const engine::PCMSource> audio,
                                                                 std::shared_ptr<engine::CaptionEngine> engine,
                                                                 CaptionChoice choice) {
  return std::shared_ptr<AirPlayCaptionEngine>(new AirPlayCaptionEngine(std::move(audio), std::move(engine), std::move(choice)));
}

async::Async<void> AirPlayCaptionEngine::stop() {
  const auto self = shared_from_this();
  auto hop = actor_.enter();
  co_await hop;
  stopped_ = true;
}

async::Async<EngineResult> AirPlayCaptionEngine::cues(AirPlaySubtitleSegmentPlan::Interval interval) {
  const auto self = shared_from_this();
  auto hop = actor_.enter();
  co_await hop;
  if (stopped_ || busy_) co_return std::unexpected(EngineFailure::busy);
  const auto [lower, upper] = interval;
  if (!std::isfinite(lower) || !std::isfinite(upper) || lower < 0 || lower >= upper || upper - lower > longestInterval ||
      lower >= duration()) {
    co_return std::unexpected(EngineFailure::unavailable);
  }
  busy_ = true;
  auto work = recognise(interval);
  EngineResult result = co_await std::move(work);
  busy_ = false;
  co_return result;
}

// On the actor, busy; any error but cancellation and the lane's own becomes `unavailable`.
async::Async<EngineResult> AirPlayCaptionEngine::recognise(AirPlaySubtitleSegmentPlan::Interval interval) {
  CaptionTimeline timeline;
  const auto target = targetLanguage(choice_);
  const auto from = static_cast<std::int64_t>(std::max(interval.lower - margin, 0.0) * sampleRate);
  const auto to = static_cast<std::int64_t>(std::min(interval.upper + margin, duration()) * sampleRate);
  auto stream = engine_->captions(audio_, from, to);
  std::int64_t segments = 0;
  std::int64_t cues = 0;
  std::size_t bytes = 0;
  for (;;) {
    std::optional<engine::CaptionedSegment> segment;
    try {
      auto next = stream.next();
      segment = co_await std::move(next);
    } catch (...) {
      co_return std::unexpected(EngineFailure::unavailable);
    }
    if (async::isCancelled() || stopped_) co_return std::unexpected(async::CancellationError{});
    if (!segment) break;
    if (++segments > mostEngineSegments || !withinLimits(*segment, cues, bytes)) co_return std::unexpected(EngineFailure::resourceLimit);
    if (target && !translated(*segment, *target)) co_return std::unexpected(EngineFailure::missingTranslation);
    timeline.add(*segment);
  }
  auto shown = timeline.airPlayCues(interval.lower, interval.upper, choice_);
  if (!shown) co_return std::unexpected(EngineFailure::unavailable);
  co_return std::move(*shown);
}

}  // namespace tamsel::player
