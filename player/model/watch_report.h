#pragma once
// The watched-time rule the player model's clock applies on every tick and the media library's
// reports rely on: a small forward step made while playing counts, in media time; a jump of
// continuousGap or more, a backward step, or a tick with no previous one counts nothing.
#include <optional>

namespace tamsel::player {

struct WatchReport {
  // Two clock samples this far apart (or more) are not continuous playback.
  static constexpr double continuousGap = 2.0;

  struct Counters {
    double watchedSeconds = 0;
    double maxWatched = 0;
    double lastTick = 0;  // always the new tick
    bool operator==(const Counters&) const = default;
  };
  static Counters advance(double watchedSeconds, double maxWatched, std::optional<double> lastTick, double newTick,
                          bool playing);
};

}  // namespace tamsel::player
