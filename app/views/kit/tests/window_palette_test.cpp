// The windows' palette in both appearances: each reads as its appearance, so every kit colour that
// resolves by the palette follows; a line with a Qt button drawn under each, at the pointer's click,
// with its layout checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "app/views/kit/palette.h"
#include "app/views/kit/setting_line.h"
#include "app/views/kit/window_palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;
using platform::ui::Appearance;

struct WindowPaletteTest : kit::ViewTest {
  ~WindowPaletteTest() override { kit::restoreRunPalette(); }
};

TEST_F(WindowPaletteTest, EachAppearanceDrawsTheKitsColoursAndQtsControlsAlike) {
  TAMSEL_SETS_BOTH_PALETTES();
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    const bool dark = appearance == Appearance::dark;
    const QPalette palette = windowPalette(appearance);
    EXPECT_EQ(platform::ui::appearanceOf(palette), appearance);
    EXPECT_EQ(palette.color(QPalette::Window), Ov::paper().resolve(appearance));
    EXPECT_EQ(palette.color(QPalette::Base), Ov::sheet().resolve(appearance));
    EXPECT_EQ(palette.color(QPalette::ButtonText), Ov::inkSolid().resolve(appearance));

    applyWindowPalette(appearance);
    int clicks = 0;
    auto* button = new QPushButton("Open\u2026");
    button->setObjectName("openButton");
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QWidget window;
    window.setAutoFillBackground(true);
    auto* line = new SettingLine({.icon = "hammer", .title = "Corrections"}, button, &window);
    window.resize(360, 44);
    line->setGeometry(8, 4, 344, 36);
    window.show();
    kit::settle();
    EXPECT_EQ(platform::ui::appearanceOf(*line), appearance) << "the kit's colours resolve by the palette";
    const QImage image = kit::image(window);
    const QColor ground = image.pixelColor(2, 2);
    EXPECT_EQ(ground.lightness() < 128, dark) << ground.name().toStdString();
    kit::click(*button);
    kit::settle();
    EXPECT_EQ(clicks, 1);
    kit::snapshot(window, "window_palette", dark ? "dark" : "light");
  }
}

}  // namespace
}  // namespace tamsel::app::views
