#include "player/model/watch_report.h"

#include <algorithm>

namespace tamsel::player {

WatchReport::Counters WatchReport::advance(double watchedSeconds, double maxWatched, std::optional<double> lastTick,
                                           double newTick, bool playing) {
  if (playing && lastTick && newTick > *lastTick && newTick - *lastTick < continuousGap) {
    watchedSeconds += newTick - *lastTick;
    maxWatched = std::max(maxWatched, newTick);
  }
  return {watchedSeconds, maxWatched, newTick};
}

}  // namespace tamsel::player
