// The meter ballistics on given dates.
#include "app/capture/meter_ballistics.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tamsel::app::capture {
namespace {

using Date = MeterBallistics::Date;
using namespace std::chrono_literals;

const Date t0 = Date{} + std::chrono::hours(24 * 365 * 50);
Date at(double seconds) { return t0 + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)); }

struct Event {
  double time;
  float loudness;
  float peak;
};

// The held loudness after each event.
std::vector<double> holds(std::initializer_list<Event> events) {
  MeterBallistics ballistics;
  std::vector<double> out;
  for (const auto& e : events) out.push_back(ballistics.advance(at(e.time), e.loudness, e.peak).holdLoudness);
  return out;
}

TEST(MeterBallistics, HeldLoudness) {
  struct Case {
    const char* what;
    std::initializer_list<Event> events;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"the first advance releases nothing, however late", {{100, -40, 0}}, {-40}},
      {"attack is instant", {{0, -40, 0}, {0.05, -20, 0}}, {-40, -20}},
      {"held for 1.5 s", {{0, -20, 0}, {0.5, -40, 0}, {1.0, -40, 0}, {1.5, -40, 0}}, {-20, -20, -20, -20}},
      {"a gap of 2 s after the hold falls 2.5 dB, not 20", {{0, -20, 0}, {2, -40, 0}}, {-20, -22.5}},
      {"0.1 s apart after the hold: 1 dB per event down to the current loudness",
       {{0, -20, 0}, {1.45, -23, 0}, {1.55, -23, 0}, {1.65, -23, 0}, {1.75, -23, 0}, {1.85, -23, 0}},
       {-20, -20, -21, -22, -23, -23}},
      {"a date before the previous one releases nothing", {{0, -20, 0}, {3, -40, 0}, {2.9, -40, 0}}, {-20, -22.5, -22.5}},
      {"an equal loudness restarts the hold", {{0, -20, 0}, {1.4, -20, 0}, {2.8, -40, 0}, {3.0, -40, 0}},
       {-20, -20, -20, -22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = holds(c.events);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << "event " << i;
  }
}

TEST(MeterBallistics, HeldPeakAndClip) {
  MeterBallistics ballistics;
  auto r = ballistics.advance(at(0), -30, 0);
  EXPECT_EQ(r.peakDb, -INFINITY);
  EXPECT_FALSE(r.clipping);
  r = ballistics.advance(at(0.1), -30, 0.5f);
  EXPECT_NEAR(r.peakDb, 20 * std::log10(0.5), 1e-6);
  r = ballistics.advance(at(1.5), -30, 0.1f);  // still held
  EXPECT_NEAR(r.peakDb, 20 * std::log10(0.5), 1e-6);
  r = ballistics.advance(at(1.7), -30, 0.1f);  // the hold ended: the current peak, at once
  EXPECT_NEAR(r.peakDb, 20 * std::log10(0.1), 1e-5);

  r = ballistics.advance(at(2), -30, 0.8909f);
  EXPECT_FALSE(r.clipping);
  r = ballistics.advance(at(3), -30, 0.891f);
  EXPECT_TRUE(r.clipping);
  EXPECT_TRUE(ballistics.advance(at(4.99), -30, 0).clipping);
  EXPECT_FALSE(ballistics.advance(at(5), -30, 0).clipping);
  EXPECT_EQ(ballistics.advance(at(9), -30, 0).peakDb, -INFINITY);
  EXPECT_EQ(MeterBallistics::silent, (MeterBallistics::Reading{-70, -70, -INFINITY, false}));
}

}  // namespace
}  // namespace tamsel::app::capture
