// The indicator strip: a real PNG checked pixel by pixel (the tiles' backgrounds, the pill, the marks
// drawn on them), its size also read from the file's own header by python3.
#include <gtest/gtest.h>

#include <QImage>

#include "app/snapshots/indicator_strip.h"
#include "app/snapshots/tests/png_header.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots {
namespace {

namespace kit = platform::ui::testing;

// How many pixels of the rectangle differ from `background` by more than a faint edge would.
int marked(const QImage& image, QRect pixels, QColor background) {
  int count = 0;
  for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
    for (int x = pixels.left(); x <= pixels.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) > 60)
        ++count;
    }
  }
  return count;
}

TEST(IndicatorStrip, DrawsTheDarkPillTileAndTheLightBareTileAt640By256) {
  kit::app();
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::MainQueue main;
  const auto file = kit::snapshotFile("snapshots", "indicator_strip");
  std::filesystem::remove(file);
  bool done = false;
  IndicatorStrip{main, clock,
                 {clock, main, [] { return indicator::DisplayAccessibility{}; }, [] { return false; }, false, {}}}
      .render(file, [&] { done = true; });
  clock.advance(std::chrono::milliseconds(299));
  main.runPending();
  EXPECT_FALSE(std::filesystem::exists(file));
  clock.advance(std::chrono::milliseconds(1));
  main.runPending();
  ASSERT_TRUE(done);
  const QImage image(QString::fromStdString(file.string()));
  ASSERT_EQ(image.size(), QSize(640, 256));
  EXPECT_EQ(pngHeaderSize(file), "True 640 256\n");
  const QColor darkTile = QColor::fromRgbF(0.16f, 0.16f, 0.16f);
  EXPECT_NEAR(image.pixelColor(8, 8).red(), darkTile.red(), 2);
  EXPECT_EQ(image.pixelColor(632, 8), QColor(Qt::white));
  // The dark tile's pill: a body darker than the tile beside the strokes.
  EXPECT_LT(image.pixelColor(96, 128).lightness(), darkTile.lightness());
  EXPECT_EQ(image.pixelColor(416, 128), QColor(Qt::white)) << "no pill on the light tile";
  // Each 48-point mark (192 pixels) draws strokes on its own tile; the margins stay the tile's.
  EXPECT_GT(marked(image, {64, 32, 192, 192}, darkTile), 200);
  EXPECT_GT(marked(image, {384, 32, 192, 192}, Qt::white), 200);
  EXPECT_EQ(marked(image, {0, 0, 320, 24}, darkTile), 0);
  EXPECT_EQ(marked(image, {320, 0, 320, 24}, Qt::white), 0);

  // The same motion twice: a second strip is the same image.
  const auto again = kit::snapshotFile("snapshots", "indicator_strip_again");
  IndicatorStrip{main, clock,
                 {clock, main, [] { return indicator::DisplayAccessibility{}; }, [] { return false; }, false, {}}}
      .render(again, {});
  clock.advance(std::chrono::seconds(1));
  main.runPending();
  EXPECT_EQ(QImage(QString::fromStdString(again.string())), image);
}

}  // namespace
}  // namespace tamsel::app::snapshots
