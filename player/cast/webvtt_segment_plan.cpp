#include "player/cast/webvtt_segment_plan.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/base/xml_text.h"
#include "player/cast/cast_http_request.h"

namespace tamsel::player {

namespace {

constexpr std::int64_t mostPlannedSegments = 100000;
constexpr std::size_t mostPlannedCues = 10000;
constexpr std::size_t mostCueText = 1048576;
constexpr std::size_t mostDocument = 8388608;
constexpr std::string_view endList = "#EXT-X-ENDLIST\n";
constexpr std::string_view header = "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:0\n\n";

std::string padded(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

bool blankLine(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

std::string webVTTTimestamp(std::int64_t m) {
  const std::int64_t hours = m / 3600000;
  const std::int64_t minutes = m / 60000 - hours * 60;
  const std::int64_t seconds = m / 1000 - (m / 60000) * 60;
  return padded(hours, 2) + ":" + padded(minutes, 2) + ":" + padded(seconds, 2) + "." + padded(m % 1000, 3);
}

std::string webVTTPayload(std::string_view text) {
  std::string unified;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified.push_back(text[i]);
    }
  }
  // Controls and the Unicode line breaks become spaces; the line feeds stay the cue's lines.
  std::string spaced;
  for (std::size_t i = 0; i < unified.size(); ++i) {
    const auto byte = static_cast<unsigned char>(unified[i]);
    if (byte == '\n') {
      spaced.push_back('\n');
    } else if (byte < 0x20 || byte == 0x7f) {
      spaced.push_back(' ');
    } else if (byte == 0xc2 && i + 1 < unified.size() && static_cast<unsigned char>(unified[i + 1]) <= 0x9f &&
               static_cast<unsigned char>(unified[i + 1]) >= 0x80) {
      spaced.push_back(' ');  // U+0080 … U+009F
      ++i;
    } else if (byte == 0xe2 && i + 2 < unified.size() && static_cast<unsigned char>(unified[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(unified[i + 2]) == 0xa8 || static_cast<unsigned char>(unified[i + 2]) == 0xa9)) {
      spaced.push_back(' ');  // U+2028, U+2029
      i += 2;
    } else {
      spaced.push_back(unified[i]);
    }
  }
  const std::string escaped = platform::xmlEscaped(spaced);
  std::string payload;
  std::size_t from = 0;
  for (;;) {
    const auto at = escaped.find('\n', from);
    const std::string_view line = std::string_view(escaped).substr(from, at == std::string::npos ? std::string::npos : at - from);
    payload += line;
    if (blankLine(line)) payload += "\u200b";
    if (at == std::string::npos) return payload;
    payload.push_back('\n');
    from = at + 1;
  }
}

std::expected<AirPlaySubtitleSegmentPlan, AirPlaySubtitleSegmentPlan::Failure> AirPlaySubtitleSegmentPlan::make(
    double duration, double segmentDuration) {
  if (!(duration > 0 && std::isfinite(duration) && duration <= AirPlaySubtitleCue::longestTime)) {
    return std::unexpected(Failure::invalidDuration);
  }
  if (!(std::isfinite(segmentDuration) && segmentDuration >= 0.001 && segmentDuration <= 3600)) {
    return std::unexpected(Failure::invalidSegmentDuration);
  }
  const auto durationMilliseconds = static_cast<std::int64_t>(std::ceil(duration * 1000));
  const auto segmentMilliseconds = static_cast<std::int64_t>(std::ceil(segmentDuration * 1000));
  const std::int64_t count = (durationMilliseconds + segmentMilliseconds - 1) / segmentMilliseconds;
  if (count > mostPlannedSegments) return std::unexpected(Failure::resourceLimit);
  return AirPlaySubtitleSegmentPlan(durationMilliseconds, segmentMilliseconds, count);
}

std::expected<AirPlaySubtitleSegmentPlan::Interval, AirPlaySubtitleSegmentPlan::Failure>
AirPlaySubtitleSegmentPlan::interval(std::int64_t index) const {
  if (index < 0 || index >= segmentCount_) return std::unexpected(Failure::invalidIndex);
  const std::int64_t start = index * segmentMilliseconds_;
  const std::int64_t end = std::min(durationMilliseconds_, start + segmentMilliseconds_);
  return Interval{static_cast<double>(start) / 1000, static_cast<double>(end) / 1000};
}

std::expected<std::string, AirPlaySubtitleSegmentPlan::Failure> AirPlaySubtitleSegmentPlan::playlist() const {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string((segmentMilliseconds_ + 999) / 1000) +
                     "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (std::int64_t i = 0; i < segmentCount_; ++i) {
    const std::int64_t start = i * segmentMilliseconds_;
    const std::int64_t length = std::min(durationMilliseconds_, start + segmentMilliseconds_) - start;
    const std::string entry = "#EXTINF:" + std::to_string(length / 1000) + "." + padded(length % 1000, 3) + ",\nsubtitle-" +
                              std::to_string(i) + ".vtt\n";
    if (text.size() + entry.size() > mostDocument - endList.size()) return std::unexpected(Failure::resourceLimit);
    text += entry;
  }
  text += endList;
  return text;
}

std::optional<std::int64_t> AirPlaySubtitleSegmentPlan::segmentIndex(std::string_view name) const {
  const auto value = subtitleIndex(name);
  if (!value || *value >= segmentCount_) return std::nullopt;
  return value;
}

std::expected<std::string, AirPlaySubtitleSegmentPlan::Failure> AirPlaySubtitleSegmentPlan::webVTT(
    std::int64_t index, std::span<const AirPlaySubtitleCue> cues) const {
  if (index < 0 || index >= segmentCount_) return std::unexpected(Failure::invalidIndex);
  const std::int64_t segmentStart = index * segmentMilliseconds_;
  const std::int64_t segmentEnd = std::min(durationMilliseconds_, segmentStart + segmentMilliseconds_);
  if (cues.size() > mostPlannedCues) return std::unexpected(Failure::resourceLimit);
  std::size_t textBytes = 0;
  for (const auto& cue : cues) {
    textBytes += cue.text().size();
    if (textBytes > mostCueText) return std::unexpected(Failure::resourceLimit);
  }
  std::vector<const AirPlaySubtitleCue*> sorted;
  sorted.reserve(cues.size());
  for (const auto& cue : cues) sorted.push_back(&cue);
  std::ranges::stable_sort(sorted, [](const AirPlaySubtitleCue* a, const AirPlaySubtitleCue* b) {
    if (a->start() != b->start()) return a->start() < b->start();
    if (a->end() != b->end()) return a->end() < b->end();
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
    return a->text() < b->text();
  });
  std::string document(header);
  for (const AirPlaySubtitleCue* cue : sorted) {
    const auto a = static_cast<std::int64_t>(std::llround(cue->start() * 1000));
    const auto b = std::min(durationMilliseconds_, static_cast<std::int64_t>(std::llround(cue->end() * 1000)));
    if (!(a < b && a < segmentEnd && b > segmentStart) || cue->text().empty()) continue;
    const std::string block = webVTTTimestamp(a) + " --> " + webVTTTimestamp(b) + "\n" + webVTTPayload(cue->text()) + "\n\n";
    if (document.size() + block.size() > mostDocument) return std::unexpected(Failure::resourceLimit);
    document += block;
  }
  return document;
}

}  // namespace tamsel::player
