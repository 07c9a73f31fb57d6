#include "player/stats/stats_rows.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace tamsel::player {
namespace {

constexpr double w = 84, h = 14;

TEST(Gutter, LineSlotsAndClamps) {
  Gutter::Line line{{1, std::nullopt, 5, 20, -3}, 10, 5};
  const auto points = Gutter::linePoints(line, w, h);
  ASSERT_EQ(points.size(), 4u);  // the empty slot is skipped
  EXPECT_DOUBLE_EQ(points[0].x, w * 55 / 59);  // five values: the five rightmost of 60 slots
  EXPECT_DOUBLE_EQ(points[0].y, (h - 1) - (h - 2) * 0.1);
  EXPECT_DOUBLE_EQ(points[1].y, (h - 1) - (h - 2) * 0.5);
  EXPECT_DOUBLE_EQ(points[2].y, 1);      // above max: the top
  EXPECT_DOUBLE_EQ(points[3].y, h - 1);  // negative: the bottom
  EXPECT_DOUBLE_EQ(points[3].x, w);
  EXPECT_EQ(Gutter::targetY(line, w, h), (h - 1) - (h - 2) * 0.5);

  Gutter::Line hundred{std::vector<std::optional<double>>(100, 1.0), 1, std::nullopt};
  hundred.values[40] = std::nullopt;  // the 41st of 100 is the first of the last 60
  EXPECT_EQ(Gutter::linePoints(hundred, w, h).size(), 59u);
  Gutter::Line empty{{std::nullopt, std::nullopt}, 1, 0.5};
  EXPECT_TRUE(Gutter::linePoints(empty, w, h).empty());
  EXPECT_EQ(Gutter::targetY(empty, w, h), std::nullopt);  // nothing drawn, not even the target
}

TEST(Gutter, BarsStackAndGauge) {
  const auto bars = Gutter::bars({{0, 1e-9, 0.5, -1}, 0, true}, w, h);
  ASSERT_EQ(bars.size(), 2u);  // zero and negative draw nothing
  EXPECT_DOUBLE_EQ(bars[0].height, h);  // max 0: every positive value is full height
  EXPECT_FALSE(bars[0].solid);          // dim
  const auto small = Gutter::bars({{0.01}, 100, false}, w, h);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_DOUBLE_EQ(small[0].height, 1);  // never under a point
  EXPECT_DOUBLE_EQ(small[0].x, w / 60 * 59);

  using Second = HTTPByteSource::Second;
  const auto onlyPlayback = Gutter::stack({{Second{1, {{ByteReader::playback, 100}}}, Second{2, {{ByteReader::playback, 50}}}}}, w, h);
  ASSERT_EQ(onlyPlayback.size(), 2u);
  for (const auto& bar : onlyPlayback) EXPECT_TRUE(bar.solid);
  EXPECT_DOUBLE_EQ(onlyPlayback[1].x, w / 60 * 59);  // the newest second in the rightmost slot
  const auto tiny = Gutter::stack({{Second{1, {{ByteReader::playback, 1}, {ByteReader::captions, 999'999}}}}}, w, h);
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_DOUBLE_EQ(tiny[1].height, 1.2);  // a tiny playback share keeps a solid base
  EXPECT_TRUE(Gutter::stack({}, w, h).empty());

  EXPECT_EQ(Gutter::gaugeFill({3, 2}), 1);
  EXPECT_EQ(Gutter::gaugeFill({0, 0}), 0);
  EXPECT_EQ(Gutter::gaugeFill({1, 4}), 0.25);
  EXPECT_EQ(Gutter::gaugeFill({-1, 4}), 0);
}

TEST(ServerCardText, NameLineFlagAndLink) {
  ServerWatch::State s;
  s.server = "http://media.local:8096";
  EXPECT_EQ(ServerCardText::name(s), "media.local");
  EXPECT_EQ(ServerCardText::where(s), "—");
  EXPECT_EQ(ServerCardText::flag(s), "◌");
  s.server = "not a url";
  EXPECT_EQ(ServerCardText::name(s), "server");
  s.info = JellyfinServerInfo{};
  s.info->serverName = "";
  EXPECT_EQ(ServerCardText::name(s), "");  // an empty name shows as such
  s.remoteAddress = "fe80::1";
  EXPECT_EQ(ServerCardText::where(s), "fe80::1");  // no port: no colon, and no brackets
  s.remotePort = 8096;
  s.networkProtocol = "h2";
  s.tls = "TLSv1.3";
  s.place = GeoDatabase::Place{std::nullopt, std::nullopt, true, std::nullopt};
  EXPECT_EQ(ServerCardText::where(s), "local network · fe80::1:8096 · h2 · TLSv1.3");
  EXPECT_FALSE(ServerCardText::showsAttribution(s));
  s.place = GeoDatabase::Place{"Germany", "DE", false, std::nullopt};
  EXPECT_EQ(ServerCardText::flag(s), "🇩🇪");
  EXPECT_TRUE(ServerCardText::where(s).starts_with("Germany · "));
  EXPECT_TRUE(ServerCardText::showsAttribution(s));
  s.place = GeoDatabase::Place{std::nullopt, std::nullopt, false, "no country database"};
  EXPECT_TRUE(ServerCardText::where(s).starts_with("no country database · "));
  EXPECT_EQ(ServerCardText::flag(s), "◌");
}

TEST(StrokesMark, RestAndWave) {
  EXPECT_EQ(StrokesMark::heights(false, 123.4), (std::vector<double>{7, 10, 7}));
  const auto busy = StrokesMark::heights(true, 0.9 * 7);  // T ÷ 0.9 whole
  EXPECT_NEAR(busy[0], 8, 1e-9);
  EXPECT_NEAR(busy[1], 5 + 6 * (0.5 + 0.5 * std::sin(-0.34 * std::numbers::pi)), 1e-9);
  for (double t = 0; t < 2; t += 0.01)
    for (double height : StrokesMark::heights(true, t)) EXPECT_TRUE(height >= 5 - 1e-12 && height <= 11 + 1e-12);
  EXPECT_DOUBLE_EQ(StrokesMark::width(), 22.8);
}

}  // namespace
}  // namespace tamsel::player
