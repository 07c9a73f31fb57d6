#include "engine/captions/speech_segmenter.h"

#include <algorithm>
#include <cmath>

#include "platform/base/check.h"

namespace tamsel::engine {

namespace {
constexpr int64_t kFrame = VoiceActivityTracker::frameSamples;
}

int64_t SpeechSegmenter::frames(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * kCaptionSampleRate / kFrame));
}

int64_t SpeechSegmenter::samples(double seconds) {
  return static_cast<int64_t>(std::trunc(seconds * kCaptionSampleRate));
}

std::optional<SpeechSegmenter> SpeechSegmenter::make(int64_t origin, const Config& config) {
  auto tracker = VoiceActivityTracker::make();
  if (!tracker) return std::nullopt;
  return SpeechSegmenter(origin, config, std::move(*tracker));
}

SpeechSegmenter::SpeechSegmenter(int64_t origin, const Config& config, VoiceActivityTracker tracker)
    : config_(config), origin_(origin), tracker_(std::move(tracker)), lastEnd_(origin) {
  // A cut must fall after the segment's first frame, or collecting would not move on.
  TAMSEL_CHECK(frames(config.maxSegment) >= 2, "maxSegment is under two frames");
}

std::vector<SpeechSegment> SpeechSegmenter::feed(std::span<const float> samples) {
  const size_t scored = tracker_.scores().size();
  tracker_.feed(samples);
  // Without a new frame the search would find what the last one found (a held-back segment or nothing).
  if (tracker_.scores().size() == scored) return {};
  return collect(false);
}

std::vector<SpeechSegmenter::Frames> SpeechSegmenter::speechRegions(std::span<const float> scores, int64_t from,
                                                                    int64_t to, bool final) const {
  std::vector<Frames> merged;
  if (from >= to) return merged;
  const int64_t closeGap = frames(config_.closeGap);
  const auto voiced = [&](int64_t f) { return scores[f] >= config_.threshold; };  // NaN never is
  for (int64_t f = from; f < to;) {
    if (!voiced(f)) {
      ++f;
      continue;
    }
    Frames raw{f, f};
    while (raw.end < to && voiced(raw.end)) ++raw.end;
    f = raw.end;
    if (!merged.empty() && raw.start - merged.back().end <= closeGap)
      merged.back().end = raw.end;
    else
      merged.push_back(raw);
  }
  const int64_t minSpeech = frames(config_.minSpeech);
  std::erase_if(merged, [&](const Frames& r) { return r.end - r.start < minSpeech && (final || r.end != to); });
  return merged;
}

std::optional<int64_t> SpeechSegmenter::openSpeechStart() const {
  const auto& s = tracker_.scores();
  auto regions = speechRegions(s, cursor_, static_cast<int64_t>(s.size()), false);
  if (regions.empty()) return std::nullopt;
  return origin_ + kFrame * regions.front().start;
}

std::vector<SpeechSegment> SpeechSegmenter::collect(bool final) {
  const auto& s = tracker_.scores();
  const int64_t n = static_cast<int64_t>(s.size());
  const int64_t joinGap = frames(config_.joinGap), maxSegment = frames(config_.maxSegment);
  const int64_t fed = origin_ + tracker_.totalSamples();
  std::vector<SpeechSegment> out;
  for (auto regions = speechRegions(s, cursor_, n, final); !regions.empty();
       regions = speechRegions(s, cursor_, n, final)) {
    const int64_t start = regions.front().start;
    int64_t end = regions.front().end;
    std::optional<int64_t> next;  // set when the segment is open on the right
    for (size_t i = 1; i < regions.size(); ++i) {
      const Frames& r = regions[i];
      if (r.start - end > joinGap || r.end - start > maxSegment) {
        next = r.start;
        break;
      }
      end = r.end;
    }
    if (end - start > maxSegment) {
      // Cut at the quietest frame of the segment's second half of the longest length.
      const int64_t lo = start + maxSegment / 2, hi = std::min(end, start + maxSegment);
      const int64_t cut = lo == hi ? lo : lo + (std::min_element(s.begin() + lo, s.begin() + hi) - (s.begin() + lo));
      end = cut;
      next = cut;
    } else if (!next && !final && n - end < joinGap) {
      cursor_ = start;  // more speech may still join it
      return out;
    }
    const int64_t segmentStart = std::max(origin_ + kFrame * start - samples(config_.padBefore), lastEnd_);
    int64_t segmentEnd = origin_ + kFrame * end + samples(config_.padAfter);
    if (next) segmentEnd = std::min(segmentEnd, origin_ + kFrame * *next);
    segmentEnd = std::min(segmentEnd, fed);
    if (segmentStart < segmentEnd) out.push_back({segmentStart, segmentEnd});
    lastEnd_ = std::max(lastEnd_, segmentEnd);
    cursor_ = next.value_or(end);
  }
  cursor_ = std::max(cursor_, n - frames(config_.closeGap) - 1);
  return out;
}

}  // namespace tamsel::engine
