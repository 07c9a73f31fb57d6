#include "player/stats/stats_sample.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tamsel::player {
namespace {

TEST(StatsSample, DefaultsComeFromTheMoment) {
  const auto before = std::chrono::system_clock::now();
  const StatsSample s;
  EXPECT_GE(s.at, before);
  EXPECT_LE(s.at, std::chrono::system_clock::now());
  EXPECT_TRUE(s.title.empty() && s.state.empty() && s.delivery.empty() && s.location.empty());
  EXPECT_EQ(s.playhead, 0);
  EXPECT_EQ(s.rate, 0);
  EXPECT_FALSE(s.captionsOn);
  EXPECT_TRUE(s.streams.empty() && s.chapters.empty() && s.throughput.empty() && s.windows.empty());
  EXPECT_FALSE(s.duration || s.engine || s.http || s.server || s.footprint || s.cpuPercent || s.tamsel || s.tamselError);
  EXPECT_EQ(s.identity, SystemProbe::identity());
  EXPECT_EQ(s.thermal, SystemProbe::thermal(SystemProbe::thermalState()));
}

TEST(StatsSample, ReadAheadAndCaptionsAhead) {
  StatsSample s(std::chrono::system_clock::time_point{}, "nominal", false, {});
  EXPECT_EQ(s.readAhead(), std::nullopt);
  s.engine = EngineSnapshot{};
  EXPECT_EQ(s.readAhead(), std::nullopt);
  s.engine->playhead = 10;
  const std::vector<std::pair<double, double>> cases{{12.5, 2.5}, {9, 0}, {NAN, 0}};
  for (const auto& [through, ahead] : cases) {
    s.engine->demux.readThrough = through;
    EXPECT_EQ(s.readAhead(), ahead) << through;
  }
  s.lookAhead = 60;
  EXPECT_EQ(s.captionsAhead(), std::nullopt);
  s.playhead = 100;
  s.readyThrough = 95;
  EXPECT_EQ(s.captionsAhead(), -5);
}

TEST(StatsHistory, KeepsTheLastSixtyAligned) {
  StatsHistory history;
  for (int i = 0; i < 61; ++i) {
    StatsSample s(std::chrono::system_clock::time_point{}, "nominal", false, {});
    s.cpuPercent = i;
    if (i % 2 == 0) s.footprint = 524'288'000;
    if (i == 60) {
      s.tamsel = engine::TamselStats{};
      s.tamsel->memory.mlxActiveBytes = 1000;
      s.tamsel->memory.mlxCacheBytes = 500;
      s.tamsel->memory.footprintBytes = 7;
    }
    history.push(s);
  }
  for (const auto* series : {&history.readAhead, &history.captionsAhead, &history.footprint, &history.cpu,
                             &history.tamselModel, &history.tamselFootprint})
    EXPECT_EQ(series->size(), StatsHistory::length);
  EXPECT_EQ(history.cpu.front(), 1);  // the first push is gone
  EXPECT_EQ(history.cpu.back(), 60);
  EXPECT_EQ(history.footprint.back(), 524'288'000.0);
  EXPECT_EQ(history.footprint[history.footprint.size() - 2], std::nullopt);  // absent entries stay in place
  EXPECT_EQ(history.tamselModel.back(), 1500.0);
  EXPECT_EQ(history.tamselFootprint.back(), 7.0);
  EXPECT_EQ(history.tamselModel.front(), std::nullopt);
  EXPECT_EQ(history.readAhead.back(), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player
