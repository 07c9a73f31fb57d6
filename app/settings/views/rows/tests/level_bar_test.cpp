#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include "app/settings/views/rows/level_bar.h"
#include "app/settings/views/rows/meter_readout.h"
#include "app/state/tests/state_test_support.h"
#include "app/views/kit/level_meter_view.h"
#include "app/views/kit/palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using Reading = LevelBar::Reading;
using Band = LevelBar::Band;
constexpr double inf = std::numeric_limits<double>::infinity();

int litCount(const Reading& reading) {
  int lit = 0;
  for (const auto& segment : LevelBar::segments(reading)) lit += segment.lit ? 1 : 0;
  return lit;
}

TEST(LevelBarDrawing, LitSegmentsFollowTheLoudnessAndTheHold) {
  struct Case {
    const char* name;
    Reading reading;
    int lit;
    std::optional<int> hold;
  } cases[] = {
      {"silent", capture::MeterBallistics::silent, 0, std::nullopt},
      {"-61", {-61, -70, -inf, false}, 0, std::nullopt},
      {"exactly -60 lights nothing", {-60, -70, -inf, false}, 0, std::nullopt},
      {"-59.9 lights the first", {-59.9, -70, -inf, false}, 1, std::nullopt},
      {"-18", {-18.0, -70, -inf, false}, 21, std::nullopt},
      {"-6", {-6.0, -70, -inf, false}, 27, std::nullopt},
      {"0 lights all", {0, -70, -3, false}, 30, std::nullopt},
      {"above 0 too", {3, -70, 0, true}, 30, std::nullopt},
      {"hold -7 marks 26", {-70, -7, -inf, false}, 1, 26},
      {"hold exactly -6 marks 26", {-70, -6, -inf, false}, 1, 26},
      {"hold 0 marks 29", {-70, 0, -inf, false}, 1, 29},
      {"hold just above -60 marks 0", {-70, -59.5, -inf, false}, 1, 0},
      {"hold -60 marks nothing", {-70, -60, -inf, false}, 0, std::nullopt},
      {"hold below -60 marks nothing", {-70, -65, -inf, false}, 0, std::nullopt},
      {"hold above 0 marks nothing", {-70, 4, -inf, false}, 0, std::nullopt},
      {"a non-finite hold marks nothing", {-70, std::nan(""), -inf, false}, 0, std::nullopt},
      {"an infinite hold marks nothing", {-70, inf, -inf, false}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(litCount(c.reading), c.lit) << c.name;
    EXPECT_EQ(LevelBar::holdIndex(c.reading.holdLoudness), c.hold) << c.name;
    if (c.hold) {
      EXPECT_TRUE(LevelBar::segments(c.reading)[*c.hold].lit) << c.name;
    }
  }
}

TEST(LevelBarDrawing, ColourBandsByTheSegmentsUpperEdge) {
  const auto segments = LevelBar::segments(capture::MeterBallistics::silent);
  for (int i = 0; i < LevelBar::segmentCount; ++i) {
    const Band expected = i >= 27 ? Band::danger : i >= 21 ? Band::amber : Band::ok;
    EXPECT_EQ(segments[i].band, expected) << i;
  }
  EXPECT_EQ(LevelBar::colour(Band::amber, true).rgb() & 0xFFFFFF, 0xF2C230u);
  EXPECT_NEAR(LevelBar::colour(Band::ok, false).alphaF(), 0.13, 0.005);
}

TEST(LevelBarDrawing, LitSegmentsArePaintedSolidAndUnlitOnesFaint) {
  QImage image(300, 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  LevelBar::bar(painter, {-10, -3, -1, false}, QRectF(0, 0, 300, 8));
  painter.end();
  // 10 points a segment: the middle of segment i is at x = 10 i + 5.
  const auto alpha = [&](int i) { return image.pixelColor(10 * i + 5, 4).alphaF(); };
  EXPECT_EQ(kit::colourFamily(image.pixelColor(5, 4)), kit::ColourFamily::green);
  EXPECT_GT(alpha(0), 0.9);
  EXPECT_GT(alpha(24), 0.9) << "the last lit one (-12 to -10)";
  EXPECT_LT(alpha(25), 0.2) << "unlit";
  EXPECT_GT(alpha(28), 0.9) << "the hold mark (-4 to -2)";
  EXPECT_EQ(kit::colourFamily(image.pixelColor(10 * 28 + 5, 4)), kit::ColourFamily::red);
  EXPECT_LT(alpha(29), 0.2);
  // The gap spans 9.25 to 10.75: pixel 10 is at most a quarter covered by the next segment.
  EXPECT_LT(image.pixelColor(10, 4).alphaF(), 0.3) << "a gap between segments";
}

TEST(LevelBarScale, LabelsSitBetweenTheirLimits) {
  EXPECT_EQ(LevelBar::tickX(-60, 300), 8);
  EXPECT_EQ(LevelBar::tickX(0, 300), 294);
  EXPECT_EQ(LevelBar::tickX(-30, 300), 150);
  EXPECT_EQ(LevelBar::tickX(-60, 10), 4) << "below 14 both limits give W - 6";
  EXPECT_EQ(LevelBar::tickLabel(-45), "\u221245");
  EXPECT_EQ(LevelBar::tickLabel(0), "0");
}

class LevelBarRowTest : public testing::StateFixture {
 protected:
  LevelBarRowTest() { kit::app(); }
  void SetUp() override {
    state = makeState();
    row = std::make_unique<LevelBarRow>(*state, clock, driven.queue);
    row->resize(420, row->sizeHint().height());
    row->show();
    settle();
  }
  void settle() {
    for (int round = 0; round < 3; ++round) {
      driven.settle();
      kit::settle();
    }
  }
  void after(double seconds) {
    clock.advance(platform::Clock::durationOf(seconds));
    settle();
  }
  std::string shown(QLabel& label) { return label.text().toStdString(); }

  std::shared_ptr<AppState> state;
  std::unique_ptr<LevelBarRow> row;
};

TEST_F(LevelBarRowTest, AReportRepaintsTheBarAndTheNumbersFollowAtFourHertz) {
  LevelBar& bar = row->bar();
  EXPECT_EQ(shown(bar.deviceLabel()), "No microphone");
  EXPECT_EQ(shown(bar.loudnessLabel()), "\u2212\u221E");
  EXPECT_EQ(shown(bar.peakLabel()), "Peak \u2212\u221E dBFS");
  EXPECT_FALSE(kit::isShown(bar.clippingLabel()));
  kit::snapshot(*row, "level_bar", "silent");

  const auto children = row->findChildren<QWidget*>();
  const int paints = bar.meter().paints();
  state->inputLevel().record(0.5f, 1.0f, -12.0f);
  settle();
  EXPECT_GT(bar.meter().paints(), paints) << "the bar redraws on the report";
  EXPECT_EQ(row->findChildren<QWidget*>(), children) << "no widget was rebuilt";
  EXPECT_EQ(shown(bar.loudnessLabel()), "\u2212\u221E") << "the numbers wait for the next sample";
  after(MeterReadout::interval);
  EXPECT_EQ(shown(bar.loudnessLabel()), "\u221212.0");
  EXPECT_TRUE(kit::isShown(bar.clippingLabel())) << "a full-scale peak clips";
  EXPECT_EQ(shown(bar.peakLabel()), "Peak 0.0 dBFS");
  EXPECT_EQ(bar.peakLabel().palette().color(QPalette::WindowText), views::TamselTheme::danger().resolve(kit::runAppearance()));
  kit::snapshot(*row, "level_bar", "clipping");

  const int updates = bar.header().updates();
  after(MeterReadout::interval);
  EXPECT_EQ(bar.header().updates(), updates) << "an unchanged reading changes nothing";

  state->setActiveInputDeviceName("USB Mic");
  settle();
  EXPECT_EQ(shown(bar.deviceLabel()), "USB Mic");
}

}  // namespace
}  // namespace tamsel::app
