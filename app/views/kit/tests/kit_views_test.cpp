#include <gtest/gtest.h>

#include "app/views/kit/palette.h"
#include "app/views/kit/shortcut_keycap.h"
#include "platform/ui/testing/contrast_check.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;

TEST(TamselTheme, DynamicColoursFollowTheAppearanceAndFixedOnesDoNot) {
  struct Case {
    const char* name;
    const TamselTheme::Colour& colour;
    QRgb light, dark;
  } cases[] = {
      {"text", TamselTheme::text(), 0x1A1A1A, 0xFCFCFC},
      {"card", TamselTheme::card(), 0xFAFAFA, 0x221E19},
      {"accentDeep", TamselTheme::accentDeep(), 0x8C5501, 0xEEAF22},
      {"hairline is cardBorder", TamselTheme::hairline(), 0xD3D3D3, 0x3A3731},
      {"text3", TamselTheme::text3(), 0x666666, 0x9E9A92},
      {"accent", TamselTheme::accent(), 0xEEAF22, 0xEEAF22},
      {"danger", TamselTheme::danger(), 0xB8322A, 0xFF6B5E},
      {"okText", TamselTheme::okText(), 0x1B7030, 0x34C759},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour.resolve(platform::ui::Appearance::light).rgb() & 0xFFFFFF, c.light) << c.name;
    EXPECT_EQ(c.colour.resolve(platform::ui::Appearance::dark).rgb() & 0xFFFFFF, c.dark) << c.name;
    EXPECT_EQ(c.colour.resolve(platform::ui::Appearance::dark).alphaF(), 1.0) << c.name;
  }
  EXPECT_EQ(&TamselTheme::ok(), &TamselTheme::ok()) << "made once";
}

// Every colour text is drawn in keeps 4.5:1 on each ground of its palette, in both appearances (a
// translucent ink laid over the ground as it is drawn).
TEST(TamselTheme, EveryTextColourReadsOnEveryGroundOfBothPalettes) {
  using platform::ui::Appearance;
  struct Ink {
    const char* name;
    const platform::ui::DynamicColor& colour;
  } inks[] = {{"text", TamselTheme::text()},
              {"text2", TamselTheme::text2()},
              {"text3", TamselTheme::text3()},
              {"okText", TamselTheme::okText()},
              {"danger", TamselTheme::danger()},
              {"accentDeep", TamselTheme::accentDeep()},
              {"Ov::secondary", Ov::secondary()},
              {"Ov::accentInk", Ov::accentInk()}};
  struct Ground {
    const char* name;
    const platform::ui::DynamicColor& colour;
  } grounds[] = {{"paper", Ov::paper()}, {"sheet", Ov::sheet()}, {"card", TamselTheme::card()}};
  for (Appearance appearance : {Appearance::light, Appearance::dark})
    for (const Ground& ground : grounds)
      for (const Ink& ink : inks) {
        const QColor under = ground.colour.resolve(appearance);
        const QColor over = ink.colour.resolve(appearance);
        const double a = over.alphaF();
        const QColor drawn = QColor::fromRgbF(static_cast<float>(over.redF() * a + under.redF() * (1 - a)),
                                              static_cast<float>(over.greenF() * a + under.greenF() * (1 - a)),
                                              static_cast<float>(over.blueF() * a + under.blueF() * (1 - a)));
        EXPECT_GE(kit::contrastRatio(drawn, under), kit::textContrast)
            << ink.name << " on " << ground.name << (appearance == Appearance::dark ? " (dark)" : " (light)");
      }
}

class KitViews : public kit::ViewTest {};

TEST_F(KitViews, AKeycapFitsItsLegendWithItsPadding) {
  ShortcutKeycap wide("Shift+Super+Q"), narrow("Q");
  EXPECT_GT(wide.sizeHint().width(), narrow.sizeHint().width());
  EXPECT_GE(narrow.sizeHint().width(), 16 + QFontMetrics(narrow.font()).horizontalAdvance("Q"));
  EXPECT_EQ(narrow.accessibleName(), "Q");
  narrow.show();
  kit::settle();
  kit::snapshot(narrow, "settings_kit", "shortcut_keycap");
}

}  // namespace
}  // namespace tamsel::app::views
