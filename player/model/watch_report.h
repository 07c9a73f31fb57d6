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

  // Watched time before a title counts as started, and the rules of the media library's reports.
  static constexpr double startThreshold = 1.0;
  enum class StopOutcome { reportStopped, closedWithoutPlayback, nothing };
  static bool shouldStart(double watchedSeconds) { return watchedSeconds >= startThreshold; }
  // The furthest point watched, never less than where playback opened; the playhead at the end.
  static double stopPosition(bool reachedEnd, double time, double maxWatched, double openPosition) {
    if (reachedEnd) return time;
    return maxWatched > openPosition ? maxWatched : openPosition;
  }
  static StopOutcome stopOutcome(bool hasNowPlaying, bool engineLive, bool startedReported) {
    if (!hasNowPlaying) return StopOutcome::nothing;
    return engineLive && startedReported ? StopOutcome::reportStopped : StopOutcome::closedWithoutPlayback;
  }
};

}  // namespace tamsel::player
