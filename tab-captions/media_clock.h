#pragma once
// The media samples a tab's extension sent, ordered by their wall time, mapping a wall-clock time
// (ms) to a position (s) on the video's own timeline. At most 2000 are kept: the oldest 1000 go at
// once. Every operation runs under the one lock: add() comes from the host's queue, media(at:) from
// its segments task.
#include <mutex>
#include <optional>
#include <vector>

#include "tab-captions/tab_messages.h"

namespace tamsel::tab_captions {

class MediaClock {
 public:
  static constexpr std::size_t maximumSamples = 2000;
  static constexpr std::size_t trimmedAtOnce = 1000;

  // After every sample whose wall is at or before its own (samples normally come in order: the
  // scan starts at the newest end).
  void add(const MediaSample& sample);
  // The sample with the latest wall.
  std::optional<MediaSample> latest() const;

  struct Position {
    double time;
    MediaSample sample;  // the sample it was derived from
  };
  // From the newest sample at or before `wall` (the oldest when all are later): its media time, plus
  // rate × the milliseconds since it (never negative) ÷ 1000 while it was playing.
  std::optional<Position> media(double wall) const;

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<MediaSample> samples_;
};

}  // namespace tamsel::tab_captions
