#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/main_window/overview_meter.h"
#include "platform/os/clock.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;
using Reading = views::LevelMeterView::Reading;
using Family = kit::ColourFamily;

TEST(LoudnessBar, FillAndHoldMarkerFollowTheScale) {
  const QRectF rect(10, 0, 240, 24);
  struct Case {
    double lufs;
    double fill;
  } fills[] = {{-70, 0}, {-60, 0}, {-30, 120}, {-3, 228}, {0, 240}, {6, 240}};
  for (const Case& c : fills) EXPECT_DOUBLE_EQ(LoudnessBar::fillWidth(c.lufs, rect), c.fill) << c.lufs;
  EXPECT_TRUE(LoudnessBar::holdMarker(-60, rect).isNull()) << "no marker at −60";
  const QRectF marker = LoudnessBar::holdMarker(-59.9, rect);
  EXPECT_NEAR(marker.center().x(), 10 + 240 * (0.1 / 60), 1e-9) << "centred just right of the left edge";
  EXPECT_EQ(marker.size(), QSizeF(2, 11));
}

// The colour of the drawn bar at a fraction of its width, mid-height of the bar.
Family at(const QImage& image, double fraction) {
  return kit::colourFamily(image.pixelColor(static_cast<int>(image.width() * fraction), 12));
}

QImage drawn(double lufs) {
  kit::app();
  QImage image(240, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  LoudnessBar::draw(painter, Reading{lufs, -70}, QRectF(image.rect()));
  return image;
}

TEST(LoudnessBar, ZoneColoursBelongToScalePositionsNotToTheFilledLength) {
  const QImage loud = drawn(-3);
  EXPECT_EQ(at(loud, 0.5), Family::green);
  EXPECT_EQ(at(loud, 0.8), Family::yellow);
  EXPECT_EQ(at(loud, 0.93), Family::red);
  EXPECT_EQ(at(loud, 0.97), Family::transparent) << "past the fill at 95 %";
  const QImage moderate = drawn(-18);
  EXPECT_EQ(at(moderate, 0.1), Family::green);
  EXPECT_EQ(at(moderate, 0.68), Family::green) << "a bar filled to −18 is green all along";
  EXPECT_EQ(at(moderate, 0.75), Family::transparent);
  EXPECT_EQ(at(drawn(-70), 0.01), Family::transparent);
}

TEST(OverviewMeter, HiddenShowsTheSilentReading) {
  kit::app();
  platform::ManualClock clock;
  InputLevel level(clock);
  OverviewMeter meter(&level, false);
  // Its height is its own: a layout or a caller cannot squeeze the scale under the bar.
  EXPECT_EQ(meter.minimumHeight(), meter.minimumSizeHint().height());
  EXPECT_EQ(meter.maximumHeight(), meter.minimumSizeHint().height());
  meter.resize(240, 10);
  EXPECT_EQ(meter.height(), meter.minimumSizeHint().height());
  meter.show();
  kit::settle();
  EXPECT_EQ(meter.live().reading(), views::meterReading(capture::MeterBallistics::silent));
  EXPECT_EQ(meter.live().geometry(), meter.rect());
  // The scale's labels and caption lie whole inside the meter at its least height: no minus sign or
  // lower half cut.
  for (const auto& [text, box] : meter.texts())
    EXPECT_TRUE(QRectF(meter.rect()).contains(box)) << text.toStdString() << " at " << box.y() << "+" << box.height()
                                                    << " in " << meter.height();
  kit::snapshot(meter, "overview_meter", "hidden");
  meter.setShown(true);
  EXPECT_TRUE(meter.live().shown());
}

}  // namespace
}  // namespace tamsel::app::main_window
