#pragma once
// The statistics panel's row lists: one sample (and, for the graphed rows, the sampler's one-minute
// history) turned into the StatsRow lists the panel's sections draw, with the sections' asides.
// Pure functions, called at every redraw of the panel; numbers in the "C" locale. Linux sources name
// where each value is read here.
#include <optional>
#include <string>
#include <vector>

#include "player/stats/stats_rows.h"
#include "player/stats/stats_sample.h"

namespace tamsel::player {

struct StatsPanelRows {
  using Rows = std::vector<StatsRow>;

  // Megabits per second of a byte rate: no decimals from 10 up, else one.
  static std::string mbps(double bytesPerSecond);
  // The server's pings, each covering two one-second slots, as exactly 60 slots, newest last.
  static std::vector<std::optional<double>> pingSeries(const ServerWatch::State& server);

  // Under the header at both levels: network, read ahead, captions ahead, ping, speech engine, CPU.
  static Rows compactRows(const StatsSample& sample, const StatsHistory& history);
  // Section 1, "Media".
  static Rows mediaRows(const StatsSample& sample);
  static std::optional<std::string> chapterAside(const StatsSample& sample);
  // Section 2, "Playback path".
  static Rows pathRows(const StatsSample& sample, const StatsHistory& history);
  // Section 3, "Network".
  static Rows networkRows(const StatsSample& sample);
  static std::optional<std::string> networkAside(const StatsSample& sample);
  // Section 4, "Captions": the rows above and below the caption windows.
  static Rows captionTopRows(const StatsSample& sample, const StatsHistory& history);
  static Rows captionBottomRows(const StatsSample& sample);
  static std::optional<std::string> captionsAside(const StatsSample& sample);
  // "en 60% · de 20% · none 20%": every segment's language over all windows ("none" where none was
  // detected), most frequent first, equal counts in order of first appearance; none without segments.
  static std::optional<std::string> languageShares(const std::vector<CaptionWindowRecord>& windows);
  // Section 5, "Memory · CPU".
  static Rows memoryRows(const StatsSample& sample, const StatsHistory& history);
  // Section 6, "Model": the speech engine that makes the captions.
  static Rows modelRows(const StatsSample& sample);
  // Section 7, "Versions · identity".
  static Rows versionRows(const StatsSample& sample);
};

}  // namespace tamsel::player
