#include "engine/vad/voice_activity_tracker.h"

#include <algorithm>
#include <cmath>

#include "platform/base/check.h"

namespace tamsel::engine {

std::optional<VoiceActivityTracker> VoiceActivityTracker::make() {
  std::unique_ptr<FrameScorer> scorer = FrameScorer::makeDefault();
  if (!scorer) return std::nullopt;
  return VoiceActivityTracker(std::move(scorer));
}

VoiceActivityTracker::VoiceActivityTracker(std::unique_ptr<FrameScorer> scorer, float threshold)
    : scorer_(std::move(scorer)), threshold_(threshold) {
  TAMSEL_CHECK(scorer_ != nullptr, "VoiceActivityTracker: a frame scorer is required");
  partial.reserve(frameSamples);
}

void VoiceActivityTracker::feed(std::span<const float> samples) {
  totalSamples_ += static_cast<std::int64_t>(samples.size());
  if (!partial.empty()) {
    const std::size_t take = std::min(samples.size(), frameSamples - partial.size());
    partial.insert(partial.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (partial.size() < frameSamples) return;
    score(partial);
    partial.clear();
  }
  // Whole frames straight from the caller's buffer; only a tail is copied.
  for (; samples.size() >= frameSamples; samples = samples.subspan(frameSamples)) score(samples.first(frameSamples));
  partial.assign(samples.begin(), samples.end());
}

void VoiceActivityTracker::score(std::span<const float> frame) {
  const float s = scorer_->predict(frame);
  double sum = 0;
  for (float x : frame) sum += static_cast<double>(x) * x;
  const double rms = std::sqrt(sum / frameSamples);
  levels_.push_back(rms > 1e-10 ? static_cast<float>(std::log10(rms)) : -10.0f);

  const std::int64_t index = static_cast<std::int64_t>(scores_.size());
  scores_.push_back(s);
  highestScore_ = std::max(highestScore_, s);
  const bool voiced = s >= threshold_;
  if (voiced) lastVoicedSampleEnd_ = (index + 1) * frameSamples;
  recentVoicing.push_back(voiced);
  if (recentVoicing.size() > confirmationWindowFrames) recentVoicing.pop_front();
  if (!speechConfirmed_ && std::count(recentVoicing.begin(), recentVoicing.end(), true) >= confirmationVoicedFrames) {
    speechConfirmed_ = true;
    const auto earliest = std::find(recentVoicing.begin(), recentVoicing.end(), true) - recentVoicing.begin();
    const std::int64_t windowStart = index + 1 - static_cast<std::int64_t>(recentVoicing.size());
    firstVoicedSample_ = (windowStart + earliest) * frameSamples;
  }
}

void VoiceActivityTracker::reset() {
  scorer_->reset();
  partial.clear();
  recentVoicing.clear();
  scores_.clear();
  levels_.clear();
  totalSamples_ = 0;
  speechConfirmed_ = false;
  firstVoicedSample_.reset();
  lastVoicedSampleEnd_.reset();
  highestScore_ = 0.0f;
}

std::int64_t VoiceActivityTracker::voicedFrameCount(std::int64_t since, std::int64_t withinLast) const {
  const std::int64_t frames = static_cast<std::int64_t>(scores_.size());
  const std::int64_t from = std::clamp(std::max(since, frames - withinLast), std::int64_t{0}, frames);
  return std::count_if(scores_.begin() + from, scores_.end(), [&](float s) { return s >= threshold_; });
}

bool VoiceActivityTracker::voicing() const { return !scores_.empty() && scores_.back() >= threshold_; }

std::int64_t VoiceActivityTracker::trailingSilenceSamples() const {
  if (!lastVoicedSampleEnd_) return totalSamples_;
  return std::max<std::int64_t>(0, totalSamples_ - *lastVoicedSampleEnd_);
}

}  // namespace tamsel::engine
