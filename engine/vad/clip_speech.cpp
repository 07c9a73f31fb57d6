#include "engine/vad/clip_speech.h"

#include <algorithm>

#include "engine/vad/voice_activity_tracker.h"

namespace tamsel::engine {

std::optional<ClipSpeech> ClipSpeech::analyze(std::span<const float> samples) {
  std::optional<VoiceActivityTracker> tracker = VoiceActivityTracker::make();
  if (!tracker) return std::nullopt;
  const std::vector<float> padding(paddingSamples, 0.0f);
  tracker->feed(padding);
  tracker->feed(samples);
  tracker->feed(padding);
  const std::int64_t count = static_cast<std::int64_t>(samples.size());
  const std::int64_t first = paddingSamples / frameSamples;
  const std::int64_t frames = (count + frameSamples - 1) / frameSamples;
  const std::vector<float>& all = tracker->scores();
  return ClipSpeech{std::vector<float>(all.begin() + first, all.begin() + first + frames), count};
}

std::optional<SampleRange> ClipSpeech::speechSpan() const {
  const std::int64_t frames = static_cast<std::int64_t>(scores.size());
  std::int64_t strong = 0, first = -1, last = -1;
  for (std::int64_t f = 0; f < frames; ++f) {
    if (scores[f] < strongScore) continue;
    ++strong;
    if (first < 0) first = f;
    last = f;
  }
  if (strong < minStrongFrames) return std::nullopt;
  for (int widened = 0; widened < maxWidenFrames && first > 0 && scores[first - 1] >= voicedScore; ++widened) --first;
  for (int widened = 0; widened < maxWidenFrames && last + 1 < frames && scores[last + 1] >= voicedScore; ++widened) {
    ++last;
  }
  return SampleRange{first * frameSamples, std::min((last + 1) * frameSamples, sampleCount)};
}

std::optional<SampleRange> ClipSpeech::suggestedSelection() const {
  const std::optional<SampleRange> span = speechSpan();
  if (!span) return std::nullopt;
  return SampleRange{std::max<std::int64_t>(0, span->lower - preRollSamples),
                     std::min(sampleCount, span->upper + postRollSamples)};
}

std::vector<ClipIssue> ClipSpeech::issues(SampleRange selection) const {
  std::vector<ClipIssue> found;
  // A frame is inside the selection when all of its samples (up to the clip's end) are.
  std::int64_t strongInside = 0;
  for (std::size_t f = 0; f < scores.size(); ++f) {
    const std::int64_t start = static_cast<std::int64_t>(f) * frameSamples;
    const std::int64_t end = std::min(start + frameSamples, sampleCount);
    if (start >= selection.lower && end <= selection.upper && scores[f] >= strongScore) ++strongInside;
  }
  const std::optional<SampleRange> span = speechSpan();
  if (strongInside < minStrongFrames || !span) {
    found.push_back(ClipIssue::noSpeech);
  } else {
    if (span->lower < selection.lower - edgeSamples) found.push_back(ClipIssue::cutsSpeechAtStart);
    if (span->upper > selection.upper + edgeSamples) found.push_back(ClipIssue::cutsSpeechAtEnd);
    if (span->lower == 0) found.push_back(ClipIssue::takeStartsInSpeech);
    if (span->upper >= sampleCount - edgeSamples) found.push_back(ClipIssue::takeEndsInSpeech);
  }
  if (selection.count() < minSelectionSamples) found.push_back(ClipIssue::tooShort);
  return found;
}

}  // namespace tamsel::engine
