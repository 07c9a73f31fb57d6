#include "player/stats/stats_sample.h"

#include <cmath>

namespace tamsel::player {

StatsSample::StatsSample()
    : StatsSample(Clock::now(), SystemProbe::thermal(SystemProbe::thermalState()), SystemProbe::lowPowerMode(),
                  SystemProbe::identity()) {}

StatsSample::StatsSample(Clock::time_point at, std::string thermal, std::optional<bool> lowPowerMode,
                         SystemProbe::Identity identity)
    : at(at), thermal(std::move(thermal)), lowPowerMode(lowPowerMode), identity(std::move(identity)) {}

std::optional<double> StatsSample::readAhead() const {
  if (!engine || !engine->demux.readThrough) return std::nullopt;
  const double ahead = *engine->demux.readThrough - engine->playhead;
  return ahead >= 0 ? ahead : 0.0;  // NaN compares false: 0
}

std::optional<double> StatsSample::captionsAhead() const {
  if (!readyThrough) return std::nullopt;
  return *readyThrough - playhead;
}

namespace {

void append(StatsHistory::Series& series, std::optional<double> value) {
  series.push_back(value);
  if (series.size() > StatsHistory::length)
    series.erase(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(series.size() - StatsHistory::length));
}

}  // namespace

void StatsHistory::push(const StatsSample& sample) {
  append(readAhead, sample.readAhead());
  append(captionsAhead, sample.captionsAhead());
  append(footprint, sample.footprint ? std::optional(static_cast<double>(*sample.footprint)) : std::nullopt);
  append(cpu, sample.cpuPercent);
  const auto& tamsel = sample.tamsel;
  append(tamselModel, tamsel ? std::optional(static_cast<double>(tamsel->memory.mlxActiveBytes + tamsel->memory.mlxCacheBytes))
                             : std::nullopt);
  append(tamselFootprint, tamsel ? std::optional(static_cast<double>(tamsel->memory.footprintBytes)) : std::nullopt);
}

}  // namespace tamsel::player
