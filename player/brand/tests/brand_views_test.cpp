// The brand layer on Qt's offscreen platform: the tokens and caption records, the font's one-time
// registration and its fallbacks, the honey button's press, the transport surface's inside border,
// and the motion mark's stills (snapshots at three times, bars where the model starts them).
#include <QApplication>
#include <QFontInfo>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/testing/build_paths.h"
#include "platform/ui/screen_points.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/brand/brand_motion_view.h"
#include "player/brand/honey_button.h"
#include "player/brand/transport_surface.h"

namespace tamsel::player::brand {
namespace {

namespace kit = platform::ui::testing;
struct BrandViewsTest : kit::ViewTest {};

TEST_F(BrandViewsTest, TokensAndCaptionRecords) {
  EXPECT_EQ(ink().name(), "#0c0b09");
  EXPECT_EQ(honey().name(), "#eeb24a");
  EXPECT_EQ(honeyDeep().name(), "#d99a35");
  EXPECT_EQ(textSecondary(), mist());
  EXPECT_NEAR(textTertiary().alphaF(), 0.72, 1e-3);
  EXPECT_EQ(textTertiary().rgb(), mist().rgb());
  EXPECT_NEAR(inkLine().blueF(), 0.88, 1e-3);
  EXPECT_NEAR(inkLine().alphaF(), 0.1, 1e-3);
  constexpr auto half = inkRGBA(0.5);
  EXPECT_EQ(half, (CaptionStyle::RGBA{12 / 255.0, 11 / 255.0, 9 / 255.0, 0.5}));
  EXPECT_EQ(honeyRGBA.a, 1);
  EXPECT_EQ(mistRGBA.g, 184 / 255.0);
  EXPECT_DOUBLE_EQ(BrandFont::lineSpacing(20), 3.6);
  EXPECT_EQ(BrandFont::lineSpacing(0), 0);
}

TEST_F(BrandViewsTest, FontRegistersOnceFromTheResourcesAndFallsBackWhenMissing) {
  std::vector<std::string> lines;
  auto log = [&](std::string_view line) { lines.emplace_back(line); };
  EXPECT_FALSE(BrandFont::registerFrom(std::filesystem::path("/nonexistent"), log));
  EXPECT_FALSE(BrandFont::registerFrom(std::nullopt, log));
  EXPECT_EQ(lines, (std::vector<std::string>{"OpenSans.ttf not found in the bundle", "OpenSans.ttf not found in the bundle"}));
  lines.clear();
  // A file Qt already registered (the host's, or an earlier attempt) counts as registered, silently.
  EXPECT_TRUE(BrandFont::registerFrom(std::filesystem::path(platform::testing::buildPath(TAMSEL_PLAYER_RESOURCES)), log));
  EXPECT_TRUE(BrandFont::registerFrom(std::filesystem::path(platform::testing::buildPath(TAMSEL_PLAYER_RESOURCES)), log));
  EXPECT_TRUE(lines.empty());

  BrandFont::useResources(platform::testing::buildPath(TAMSEL_PLAYER_RESOURCES));
  ASSERT_TRUE(BrandFont::registered());
  const QFont fixed = BrandFont::fixed(15, QFont::Medium);
  EXPECT_EQ(fixed.family(), "Open Sans");
  EXPECT_DOUBLE_EQ(fixed.pointSizeF(), platform::ui::qtPoints(15));
  EXPECT_EQ(QFontInfo(fixed).pixelSize(), 15);  // view points: one to a pixel at scale 1
  EXPECT_EQ(fixed.weight(), QFont::Medium);
  // Scaled with the user's font: the application font at twice Qt's default doubles brand text.
  const QFont before = QApplication::font();
  QFont larger = before;
  larger.setPointSizeF(18);
  QApplication::setFont(larger);
  EXPECT_DOUBLE_EQ(BrandFont::font(15, QFont::Medium, BrandFont::TextStyle::footnote).pointSizeF(),
                   platform::ui::qtPoints(15 * 18 / 9.0));
  QApplication::setFont(before);
}

TEST_F(BrandViewsTest, HoneyButtonDeepensWhilePressedAndTakesClicksOnItsCapsule) {
  QWidget page;
  brandPage(page);
  auto& button = *new HoneyButton("Sign In", &page);
  button.resize(button.sizeHint());
  page.resize(button.size());
  page.show();
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  EXPECT_EQ(button.fill(), honey());
  button.setDown(true);
  EXPECT_EQ(button.fill(), honeyDeep());
  const QImage pressed = kit::image(button);
  EXPECT_EQ(pressed.pixelColor(button.width() / 2, 2).name(), honeyDeep().name());
  button.setDown(false);
  const QImage released = kit::image(page);
  EXPECT_EQ(released.pixelColor(button.width() / 2, 2).name(), honey().name());
  EXPECT_EQ(released.pixelColor(1, 1).name(), ink().name());  // the page, outside the rounded end
  // The label is ink on honey.
  bool inkLabel = false;
  for (int x = 0; x < button.width(); ++x) inkLabel |= released.pixelColor(x, button.height() / 2).name() == ink().name() && x > 12;
  EXPECT_TRUE(inkLabel);
  kit::click(button);
  kit::click(button, QPoint(1, 1));  // outside the capsule: no click
  EXPECT_EQ(clicks, 1);
  kit::snapshot(page, "player_brand", "honey_button");
}

TEST_F(BrandViewsTest, TransportSurfaceDrawsItsBorderInsideTheEdge) {
  QWidget page;
  brandPage(page);
  page.resize(200, 60);
  auto* pill = new TransportSurface(-1, &page);
  pill->setGeometry(20, 10, 160, 40);
  page.show();
  kit::settle();
  const QImage shot = kit::image(page);
  EXPECT_EQ(shot.pixelColor(5, 5).name(), ink().name());
  // Just outside the pill is the page; its middle is lighter than ink (the veil), darker than mist.
  EXPECT_EQ(shot.pixelColor(100, 8).name(), ink().name());
  EXPECT_GT(shot.pixelColor(100, 30).lightness(), ink().lightness());
  EXPECT_LT(shot.pixelColor(100, 30).lightness(), mist().lightness());
  kit::snapshot(page, "player_brand", "transport_surface");
}

TEST_F(BrandViewsTest, MarkStillsStartAsBarsAndAreRepeatable) {
  const auto start = BrandMotionView::still(0, 48, honey());
  const QImage first = kit::image(*start);
  // Bars at 7/24, 12/24 and 17/24 of the width, 3.7/24 of the side long about the middle.
  for (double x : {7.0, 12.0, 17.0}) {
    EXPECT_EQ(kit::colourFamily(first.pixelColor(static_cast<int>(x * 2), 24)), kit::ColourFamily::orange) << x;
    EXPECT_EQ(kit::colourFamily(first.pixelColor(static_cast<int>(x * 2), 14)), kit::ColourFamily::transparent) << x;
  }
  EXPECT_EQ(kit::colourFamily(first.pixelColor(19, 24)), kit::ColourFamily::transparent);
  EXPECT_EQ(kit::image(*BrandMotionView::still(0, 48, honey())), first);
  kit::snapshot(*start, "player_brand", "mark_0s");
  for (double seconds : {0.4, 2.5}) {
    const auto still = BrandMotionView::still(seconds, 48, honey());
    EXPECT_EQ(kit::image(*BrandMotionView::still(seconds, 48, honey())), kit::image(*still));
    EXPECT_NE(kit::image(*still), first);
    kit::snapshot(*still, "player_brand", "mark_" + std::to_string(static_cast<int>(seconds * 1000)) + "ms");
  }
}

TEST_F(BrandViewsTest, LiveMarkStepsOnItsOwnClock) {
  double now = 50;
  BrandMotionView mark(22, honey(), [&] { return now; });
  EXPECT_EQ(mark.accessibleName(), "Working");
  mark.show();
  kit::settle();
  ASSERT_TRUE(mark.clock().motion());
  now += 2;  // a stall: one clamped step
  mark.advance();
  EXPECT_NEAR(mark.clock().motion()->radialElapsed(), 1 / 15.0, 1e-9);
  mark.hide();
}

}  // namespace
}  // namespace tamsel::player::brand
