#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include "platform/ui/dynamic_color.h"
#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

QPalette paletteOf(QColor window, QColor text) {
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  return palette;
}

struct AppearanceTest : testing::ViewTest {
};

TEST_F(AppearanceTest, ADynamicColourResolvesAgainstThePaletteOrTheNearestFixedAppearance) {
  const DynamicColor colour = DynamicColor::of(0xECECEC, 1.0, 0x323232, 1.0);
  QWidget outer;
  auto* inner = new QWidget(&outer);
  outer.setPalette(paletteOf(Qt::white, Qt::black));
  EXPECT_EQ(appearanceOf(*inner), Appearance::light);
  EXPECT_EQ(colour.resolve(*inner), QColor(236, 236, 236));
  outer.setPalette(paletteOf(QColor(30, 30, 32), QColor(250, 250, 250)));
  EXPECT_EQ(appearanceOf(*inner), Appearance::dark);
  EXPECT_EQ(colour.resolve(*inner), QColor(50, 50, 50));
  // A fixed appearance on an ancestor wins over the palette, and releasing it gives the palette back.
  setAppearance(outer, Appearance::light);
  EXPECT_EQ(colour.resolve(*inner), QColor(236, 236, 236));
  setAppearance(outer, std::nullopt);
  EXPECT_EQ(appearanceOf(*inner), Appearance::dark);
}

TEST_F(AppearanceTest, RgbTakesTheThreeBytesAndTheOpacity) {
  const QColor amber = rgb(0xEEAF22, 0.5);
  EXPECT_EQ(amber.red(), 0xEE);
  EXPECT_EQ(amber.green(), 0xAF);
  EXPECT_EQ(amber.blue(), 0x22);
  EXPECT_NEAR(amber.alphaF(), 0.5, 1e-3);
  EXPECT_EQ(DynamicColor::fixed(amber).resolve(Appearance::dark), amber);
}

TEST(ScreenPoints, BottomLeftAndTopLeftConvertBothWays) {
  struct Case {
    QRectF bottomLeft;
    QRectF topLeft;
  } cases[] = {
      {{0, 0, 100, 20}, {0, 980, 100, 20}},       // on the bottom edge
      {{10, 980, 30, 20}, {10, 0, 30, 20}},       // on the top edge
      {{200, 400, 50, 100}, {200, 500, 50, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromBottomLeft(c.bottomLeft, 1000), c.topLeft);
    EXPECT_EQ(toBottomLeft(c.topLeft, 1000), c.bottomLeft);
  }
  EXPECT_EQ(fromBottomLeft(QPointF(5, 100), 1000), QPointF(5, 900));
  EXPECT_EQ(toBottomLeft(fromBottomLeft(QPointF(5, 100), 768), 768), QPointF(5, 100));
}

TEST_F(AppearanceTest, ScreenPointsUseThePrimaryScreensHeight) {
  const double height = primaryScreenHeight();
  ASSERT_GT(height, 0);
  EXPECT_EQ(fromBottomLeft(QPointF(0, 0)), QPointF(0, height));
}

TEST_F(AppearanceTest, SymbolsComeFromTheThemeOrTheBundleInTheTextColour) {
  struct Case {
    const char* symbol;
    const char* freedesktop;
    bool bundled;
  } cases[] = {{"globe", "applications-internet", true},
               {"xmark", "window-close", true},
               {"mic.fill", "audio-input-microphone", true},
               {"trash", "user-trash", true},
               {"film", "video-x-generic", true},
               {"menubar.rectangle", "preferences-desktop", true},
               {"keyboard", "input-keyboard", false}};
  QWidget strip;
  auto* layout = new QHBoxLayout(&strip);
  for (const Case& c : cases) {
    EXPECT_EQ(freedesktopIconName(c.symbol), c.freedesktop);
    EXPECT_EQ(hasBundledSymbol(c.symbol), c.bundled);
    if (!c.bundled) continue;
    const QPixmap pixmap = symbolPixmap(c.symbol, 24, QColor(200, 64, 47));
    ASSERT_FALSE(pixmap.isNull()) << c.symbol;
    // Every pixel drawn is in the colour given.
    const QImage image = pixmap.toImage();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.alpha() < 200) continue;
        ++drawn;
        EXPECT_EQ(testing::colourFamily(pixel), testing::ColourFamily::red) << c.symbol;
      }
    EXPECT_GT(drawn, 20) << c.symbol;
    auto* label = new QLabel;
    label->setPixmap(pixmap);
    layout->addWidget(label);
  }
  EXPECT_FALSE(freedesktopIconName("no.such.symbol"));
  EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
  EXPECT_TRUE(symbolPixmap("no.such.symbol", 24, Qt::black).isNull());
  testing::snapshot(strip, "platform_ui", "bundled_symbols");
}

// Where no desktop names an icon theme (offscreen here, a bare X session) the symbols without a
// bundled drawing still come from the installed theme (they drew nothing).
TEST_F(AppearanceTest, ThemedSymbolsComeFromTheInstalledThemeWhereNoDesktopNamesOne) {
  EXPECT_EQ(QIcon::themeName(), "Adwaita");
  for (const char* symbol : {"headphones", "power", "envelope", "keyboard"}) {
    EXPECT_FALSE(symbolIcon(symbol).isNull()) << symbol;
    EXPECT_FALSE(symbolPixmap(symbol, 16, Qt::black).isNull()) << symbol;
  }
}

}  // namespace
}  // namespace tamsel::platform::ui
