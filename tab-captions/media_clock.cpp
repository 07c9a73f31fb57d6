#include "tab-captions/media_clock.h"

#include <algorithm>

namespace tamsel::tab_captions {

void MediaClock::add(const MediaSample& sample) {
  std::lock_guard lock(mutex_);
  auto at = samples_.end();
  while (at != samples_.begin() && std::prev(at)->wall > sample.wall) --at;
  samples_.insert(at, sample);
  if (samples_.size() > maximumSamples) {
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(trimmedAtOnce));
  }
}

std::optional<MediaSample> MediaClock::latest() const {
  std::lock_guard lock(mutex_);
  if (samples_.empty()) return std::nullopt;
  return samples_.back();
}

std::optional<MediaClock::Position> MediaClock::media(double wall) const {
  std::lock_guard lock(mutex_);
  if (samples_.empty()) return std::nullopt;
  auto after = std::upper_bound(samples_.begin(), samples_.end(), wall,
                                [](double w, const MediaSample& s) { return w < s.wall; });
  const MediaSample& sample = after == samples_.begin() ? samples_.front() : *std::prev(after);
  const double advance = sample.playing ? sample.rate * (std::max(0.0, wall - sample.wall) / 1000.0) : 0.0;
  return Position{sample.mediaTime + advance, sample};
}

std::size_t MediaClock::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

}  // namespace tamsel::tab_captions
