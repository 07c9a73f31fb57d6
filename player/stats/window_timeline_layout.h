#pragma once
// The caption window timeline's geometry and texts, from one sample: the strip maps 30 s before the
// playhead to 420 s after it onto the width it is given; each window that overlaps that range gets a
// bar on the track (cut at the strip's edges, at least 2 points wide; a running window reaches its
// last segment, at least 0.5 s) and a label of the time its work took. WindowLineText is the
// three-line description of the hovered window, else the running one, else the latest.
// Both views (WindowTimeline, WindowLine) draw these as they stand; the hover rule is here too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/stats/stats_overlay_state.h"
#include "player/stats/stats_sample.h"

namespace tamsel::player {

struct WindowTimelineLayout {
  static constexpr double before = 30;   // seconds shown before the playhead
  static constexpr double after = 420;   // and after it
  static constexpr double trackTop = 8;  // the track spans y 8 to 22
  static constexpr double trackHeight = 14;

  enum class Tone { running, warn, plain };  // honey; the warning tint (over 10 s); tertiary
  struct Bar {
    std::int64_t id = 0;  // the window's fromSample
    double x = 0;         // left edge on the track
    double width = 0;
    bool running = false;
    bool hot = false;
    std::string time;                  // "12.0 s", or "3.4 s…" while running
    std::optional<std::string> first;  // "1st 0.8", only while sources show
    Tone tone = Tone::plain;
    double labelX = 0, labelY = 0;  // the label's centre
    bool operator==(const Bar&) const = default;
  };

  double height = 38;  // 44 while sources show (the label's second line)
  double playheadX = 0;
  std::optional<double> lookAheadX;
  std::optional<std::string> lookAheadLabel;  // "+59" of 59.9 s
  std::vector<Bar> bars;                      // the drawn windows, in the sample's order

  static WindowTimelineLayout of(const StatsSample& sample, bool sources, std::optional<std::int64_t> hot, double width,
                                 WallTime now);

  // The pointer entered or left window `id`'s bar: a leave clears the hot window only while it is
  // still this one (another bar's enter may have come first).
  static void enter(StatsOverlayState& state, std::int64_t id);
  static void leave(StatsOverlayState& state, std::int64_t id);
};

struct WindowLineText {
  std::int64_t id = 0;
  std::string range;                // "12.0–42.0 s "
  std::string outcome;              // "running" while it runs
  std::optional<std::string> hint;  // "  (current; hover another)" or "latest", while nothing is hot
  std::string timings;
  std::optional<std::string> report;  // the speech engine's timing line
  bool reportWarns = false;           // a gate wait over 1 s
  bool operator==(const WindowLineText&) const = default;

  // None without windows.
  static std::optional<WindowLineText> of(const StatsSample& sample, std::optional<std::int64_t> hot, WallTime now);
  // "ready … ms · first … ms · total … s · N seg (tally) · audio … s".
  static std::string timingLine(const CaptionWindowRecord& window, double elapsed);
};

}  // namespace tamsel::player
