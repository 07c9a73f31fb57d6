#include "player/cast/cast_captions_composition.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <map>
#include <string>

namespace tamsel::player {
namespace {

constexpr std::size_t mostComposedCues = 10000;
constexpr std::size_t mostBytes = 1048576;
constexpr std::size_t mostTimes = 20000;

struct Event {
  std::size_t id;
  const std::string* text;
  bool starts;
  bool secondary;
};

// Nothing but Unicode white space and line breaks.
bool blankText(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Canonically equivalent texts are the same text.
bool sameText(const std::string& a, const std::string& b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  const auto left = nfc->normalize(icu::UnicodeString::fromUTF8(a), status);
  const auto right = nfc->normalize(icu::UnicodeString::fromUTF8(b), status);
  return U_SUCCESS(status) && left == right;
}

}  // namespace

std::expected<std::vector<AirPlaySubtitleCue>, CastCompositionError> composeAirPlayCaptions(
    std::span<const AirPlaySubtitleCue> primary, std::span<const AirPlaySubtitleCue> secondary,
    AirPlaySubtitleSegmentPlan::Interval interval) {
  const auto limit = std::unexpected(AirPlayGeneratedCaptionsFailure::resourceLimit);
  const auto [lower, upper] = interval;
  if (!std::isfinite(lower) || !std::isfinite(upper) || lower < 0 || lower >= upper || primary.size() > mostComposedCues ||
      secondary.size() > mostComposedCues) {
    return limit;
  }
  std::map<double, std::vector<Event>> events;
  std::size_t inputBytes = 0;
  for (const bool isSecondary : {false, true}) {
    const auto lane = isSecondary ? secondary : primary;
    for (std::size_t id = 0; id < lane.size(); ++id) {
      const AirPlaySubtitleCue& cue = lane[id];
      if ((inputBytes += cue.text().size()) > mostBytes) return limit;
      if (!(cue.start() < upper && lower < cue.end())) continue;
      events[cue.start()].push_back({id, &cue.text(), true, isSecondary});
      events[cue.end()].push_back({id, &cue.text(), false, isSecondary});
    }
  }
  if (events.size() > mostTimes) return limit;

  std::map<std::size_t, const std::string*> activePrimary;
  std::map<std::size_t, const std::string*> activeSecondary;
  std::vector<AirPlaySubtitleCue> result;
  std::size_t outputBytes = 0;
  for (auto at = events.begin(); at != events.end() && std::next(at) != events.end(); ++at) {
    const double u = at->first;
    const double t = std::next(at)->first;
    for (const Event& event : at->second) {
      auto& active = event.secondary ? activeSecondary : activePrimary;
      if (event.starts) {
        active[event.id] = event.text;
      } else {
        active.erase(event.id);
      }
    }
    if (!(u < upper && lower < t)) continue;
    std::string text;
    bool first = true;
    for (const auto* active : {&activeSecondary, &activePrimary}) {
      for (const auto& [id, line] : *active) {
        if (!first) text += '\n';
        text += *line;
        first = false;
      }
    }
    if (blankText(text)) continue;
    if (!result.empty() && result.back().end() == u && sameText(result.back().text(), text)) {
      auto merged = AirPlaySubtitleCue::make(result.back().start(), t, result.back().text());
      if (!merged) return std::unexpected(merged.error());
      result.back() = std::move(*merged);
      continue;
    }
    if ((outputBytes += text.size()) > mostBytes || result.size() >= mostComposedCues) return limit;
    auto cue = AirPlaySubtitleCue::make(u, t, std::move(text));
    if (!cue) return std::unexpected(cue.error());
    result.push_back(std::move(*cue));
  }
  return result;
}

}  // namespace tamsel::player
