#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include "app/views/kit/application_icon.h"
#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/menu_bar_mark.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/ov_chip.h"
#include "platform/testing/build_paths.h"
#include "platform/ui/symbols.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace ui = platform::ui;
namespace kit = platform::ui::testing;

struct ViewsTest : ::testing::Test {
  void SetUp() override { kit::app(); }
};

TEST(OvPalette, EachColourHasTheLightAndDarkValuesOfThePalette) {
  struct Case {
    const char* name;
    const Ov::Colour& colour;
    QColor light;
    QColor dark;
  } cases[] = {
      {"paper", Ov::paper(), QColor(236, 236, 236), QColor(50, 50, 50)},
      {"sheet", Ov::sheet(), QColor(255, 255, 255), QColor(30, 30, 32)},
      {"inkSolid", Ov::inkSolid(), QColor(26, 26, 26), QColor(252, 252, 252)},
      {"onInk", Ov::onInk(), QColor(255, 255, 255), QColor(30, 30, 32)},
      {"accent", Ov::accent(), QColor(238, 175, 34), QColor(238, 175, 34)},
      {"accentDeep", Ov::accentDeep(), QColor(140, 85, 1), QColor(240, 181, 74)},
      {"accentInk", Ov::accentInk(), QColor(94, 57, 1), QColor(240, 181, 74)},
      {"onAccent", Ov::onAccent(), QColor(43, 29, 6), QColor(43, 29, 6)},
      {"noticeBar", Ov::noticeBar(), QColor(44, 44, 46), QColor(238, 175, 34)},
      {"noticeText", Ov::noticeText(), QColor(255, 255, 255), QColor(30, 30, 32)},
      {"red", Ov::red(), QColor(184, 50, 42), QColor(200, 64, 47)},
      {"green", Ov::green(), QColor(59, 170, 87), QColor(59, 170, 87)},
      {"yellow", Ov::yellow(), QColor(217, 162, 27), QColor(217, 162, 27)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour.resolve(ui::Appearance::light), c.light) << c.name;
    EXPECT_EQ(c.colour.resolve(ui::Appearance::dark), c.dark) << c.name;
  }
  EXPECT_EQ(&Ov::paper(), &Ov::paper()) << "made once and shared";
}

TEST(OvPalette, InkIsInkSolidAtTheOpacity) {
  for (ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    EXPECT_EQ(Ov::ink(0).resolve(appearance).alpha(), 0);
    EXPECT_EQ(Ov::ink(1).resolve(appearance), Ov::inkSolid().resolve(appearance));
    const QColor faint = Ov::ink(0.28).resolve(appearance);
    EXPECT_EQ(faint.rgb(), Ov::inkSolid().resolve(appearance).rgb());
    EXPECT_NEAR(faint.alphaF(), 0.28, 1e-3);
  }
}

TEST_F(ViewsTest, AChipsWidthIconOpacityAndEllipsisFollowItsContent) {
  const QPixmap icon = ui::symbolPixmap("globe", 14, Qt::black);
  OvChip both({.text = "Microphone", .icon = icon, .width = {}, .open = {}});
  OvChip iconOnly({.text = {}, .icon = icon, .width = {}, .open = {}});
  OvChip empty({.text = {}, .icon = {}, .width = {}, .open = {}});
  OvChip fixed({.text = "A rather long name of a microphone", .icon = {}, .width = 80, .open = {}});
  EXPECT_DOUBLE_EQ(both.iconOpacity(), 0.7);
  EXPECT_DOUBLE_EQ(iconOnly.iconOpacity(), 1.0);
  iconOnly.setQuiet(true);
  EXPECT_DOUBLE_EQ(iconOnly.iconOpacity(), 0.5) << "quiet";
  EXPECT_EQ(iconOnly.sizeHint(), QSize(14 + 16, 24));
  EXPECT_EQ(empty.sizeHint(), QSize(16, 24)) << "the padding alone";
  EXPECT_EQ(fixed.sizeHint(), QSize(80, 24));
  EXPECT_EQ(fixed.width(), 80);
  EXPECT_TRUE(fixed.displayedText().endsWith(QChar(0x2026))) << fixed.displayedText().toStdString();
  EXPECT_EQ(both.displayedText(), "Microphone");
  EXPECT_GT(both.sizeHint().width(), iconOnly.sizeHint().width());
}

TEST_F(ViewsTest, AChipRunsItsActionOnClickAndDarkensWhileHovered) {
  int opened = 0;
  QWidget window;
  window.setPalette(QPalette(Qt::white));
  auto* layout = new QHBoxLayout(&window);
  auto* chip = new OvChip({.text = "Studio Mic", .icon = ui::symbolPixmap("mic.fill", 14, Qt::black), .width = {},
                           .open = [&] { ++opened; }});
  chip->setObjectName("deviceChip");
  layout->addWidget(chip);
  window.show();
  kit::settle();
  const QColor restFill = kit::image(*chip).pixelColor(2, 12);
  kit::snapshot(window, "app_views", "chip_rest");
  kit::click(*kit::find<OvChip>(window, "deviceChip"));
  EXPECT_EQ(opened, 1);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(chip, &enter);
  EXPECT_TRUE(chip->hovered());
  const QColor hoverFill = kit::image(*chip).pixelColor(2, 12);
  kit::snapshot(window, "app_views", "chip_hovered");
  EXPECT_LT(hoverFill.lightness(), restFill.lightness()) << "0.12 ink over 0.07";
  chip->setQuiet(true);
  EXPECT_DOUBLE_EQ(chip->iconOpacity(), 0.7) << "a quiet chip shows whole under the pointer";
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(chip, &leave);
  EXPECT_FALSE(chip->hovered());
  EXPECT_DOUBLE_EQ(chip->iconOpacity(), 0.35);
  EXPECT_GT(kit::image(*chip).pixelColor(2, 12).lightness(), restFill.lightness()) << "and a fainter fill";
}

TEST_F(ViewsTest, AKeycapOutlineResolvesToItsOwnAppearance) {
  TAMSEL_SETS_BOTH_PALETTES();
  const InlineKeycap cap = InlineKeycap::forKey(common::DictationKey::rightOption, 13);
  EXPECT_EQ(cap.word, "AltGr");
  EXPECT_EQ(cap.name, "AltGr");
  EXPECT_FALSE(cap.systemImage);
  // A PC's Fn key carries its word alone (no globe); a symbol, where a cap has one, comes before it.
  const InlineKeycap fn = InlineKeycap::forKey(common::DictationKey::function, 13);
  EXPECT_FALSE(fn.systemImage);
  EXPECT_TRUE(fn.glyph.empty());
  EXPECT_EQ(fn.word, "fn");
  InlineKeycap marked = fn;
  marked.systemImage = "keyboard";
  EXPECT_GT(marked.idealSize().width(), fn.idealSize().width()) << "the symbol and its spacing come before the word";
  EXPECT_EQ(cap.idealSize().height(), 18);

  // The outline's pixel on the left edge, halfway down: dark ink in the light scheme, light ink in the dark one.
  const QImage light = cap.render(ui::Appearance::light, 1);
  const QImage dark = cap.render(ui::Appearance::dark, 1);
  ASSERT_FALSE(light.isNull());
  const QColor lightEdge = light.pixelColor(0, light.height() / 2);
  const QColor darkEdge = dark.pixelColor(0, dark.height() / 2);
  EXPECT_LT(lightEdge.lightness(), 80);
  EXPECT_GT(darkEdge.lightness(), 200);
  EXPECT_GT(lightEdge.alpha(), 20);
  EXPECT_LT(lightEdge.alpha(), 110) << "ink at 0.28, half covered at most once anti-aliased";
  EXPECT_EQ(light.pixelColor(light.width() / 2, 1).alpha(), 0) << "no fill inside (above the text)";
  EXPECT_TRUE((InlineKeycap{.glyph = {}, .systemImage = {}, .word = "x", .name = "", .size = 0}.render(ui::Appearance::light, 1).isNull()));

  QWidget strip;
  auto* layout = new QHBoxLayout(&strip);
  for (common::DictationKey key : common::allDictationKeys) layout->addWidget(new InlineKeycapView(InlineKeycap::forKey(key, 13)));
  strip.setPalette(QPalette(Qt::white));
  kit::snapshot(strip, "app_views", "keycaps_light");
  ui::setAppearance(strip, ui::Appearance::dark);
  strip.setPalette(QPalette(QColor(30, 30, 32)));
  kit::snapshot(strip, "app_views", "keycaps_dark");
}

TEST_F(ViewsTest, TheMarkIsNamedForTheFlavourAndDrawnAsATemplateGlyph) {
  EXPECT_EQ(MenuBarMark::nameFor(true), "MenuBarIconCanary");
  EXPECT_EQ(MenuBarMark::nameFor(false), "MenuBarIcon");
  EXPECT_FALSE(MenuBarMark::image("NoSuchMark"));
  for (bool canary : {false, true}) {
    auto mark = MenuBarMark::image(MenuBarMark::nameFor(canary), 1.25);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->size(), QSize(23, 23)) << "1.25 × 18, rounded";
    int black = 0;
    for (int y = 0; y < mark->height(); ++y)
      for (int x = 0; x < mark->width(); ++x) {
        const QColor pixel = mark->pixelColor(x, y);
        if (pixel.alpha() > 128) {
          ++black;
          EXPECT_LT(pixel.lightness(), 30);
        }
      }
    EXPECT_GT(black, 60);
    QLabel label;
    label.setPixmap(QPixmap::fromImage(*mark));
    kit::snapshot(label, "app_views", canary ? "mark_canary" : "mark");
  }
}

// A program that was never installed (no identity file, no theme icon) shows the package's own
// artwork: the one the package installs, built in as it stands in the checkout.
TEST_F(ViewsTest, TheApplicationIconIsThePackagesOwnWhereNoThemeHasIt) {
  std::ifstream file(platform::testing::sourcePath("cmake/install/tamsel.svg"));
  std::stringstream artwork;
  artwork << file.rdbuf();
  EXPECT_EQ(packageIconSvg, artwork.str());
  const QIcon icon = applicationIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage drawn = icon.pixmap(92, 92).toImage();
  ASSERT_EQ(drawn.size(), QSize(92, 92));
  // The blue tile (#2f5d8a) near its edge, the white microphone in its middle, the corners clear.
  EXPECT_EQ(kit::colourFamily(drawn.pixelColor(10, 46)), kit::ColourFamily::blue);
  EXPECT_EQ(kit::colourFamily(drawn.pixelColor(46, 30)), kit::ColourFamily::white);
  EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);
}

}  // namespace
}  // namespace tamsel::app::views
