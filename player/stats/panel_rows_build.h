#pragma once
// What the two halves of the panel's row builders share: short makers of each kind of row and the
// scale tops the graphed rows take from their series. Internal to player/stats.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "player/stats/stats_rows.h"
#include "player/stats/stats_sample.h"

namespace tamsel::player::panel_rows {

template <class Shape>
StatsRow metric(std::string label, std::optional<std::string> value, std::string unit, Shape shape, std::string source,
                bool sub = false) {
  return {StatsRow::Metric{std::move(label), std::move(value), std::move(unit), Gutter{std::move(shape)}, std::move(source),
                           false, sub}};
}
inline StatsRow text(std::string label, std::string value, std::string source, bool gap = false, bool live = false) {
  return {StatsRow::Text{std::move(label), std::move(value), std::move(source), gap, live}};
}
inline StatsRow fact(std::string label, std::string value, std::string source, bool live = false) {
  return {StatsRow::Fact{std::move(label), std::move(value), std::move(source), live}};
}

// The largest present value of a series times `headroom`, or `headroom` when it has none.
inline double scaledTop(const std::vector<std::optional<double>>& series, double headroom) {
  std::optional<double> top;
  for (const auto& value : series)
    if (value && (!top || *value > *top)) top = *value;
  return top ? *top * headroom : headroom;
}

// "Read ahead", the same in the compact and the path lists but for its source.
StatsRow readAheadRow(const StatsSample& sample, const StatsHistory& history, std::string source);
// "Player CPU", the same in the compact and the memory lists but for its source.
StatsRow cpuRow(const StatsSample& sample, const StatsHistory& history, std::string source);
// "Captions ahead" of the compact list and "Ready ahead" of the captions section.
StatsRow captionsAheadRow(std::string label, const StatsSample& sample, const StatsHistory& history);

}  // namespace tamsel::player::panel_rows
