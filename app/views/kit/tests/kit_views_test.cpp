#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPalette>

#include "app/views/kit/device_icon.h"
#include "app/views/kit/shortcut_keycap.h"
#include "app/views/kit/palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;
using capture::AudioTransport;
using capture::InputDeviceInfo;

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
      {"text3", TamselTheme::text3(), 0x7F7F7F, 0x78746D},
      {"accent", TamselTheme::accent(), 0xEEAF22, 0xEEAF22},
      {"danger", TamselTheme::danger(), 0xE0413A, 0xE0413A},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour.resolve(platform::ui::Appearance::light).rgb() & 0xFFFFFF, c.light) << c.name;
    EXPECT_EQ(c.colour.resolve(platform::ui::Appearance::dark).rgb() & 0xFFFFFF, c.dark) << c.name;
    EXPECT_EQ(c.colour.resolve(platform::ui::Appearance::dark).alphaF(), 1.0) << c.name;
  }
  EXPECT_EQ(&TamselTheme::ok(), &TamselTheme::ok()) << "made once";
}

InputDeviceInfo device(AudioTransport transport, std::optional<std::string> manufacturer = std::nullopt) {
  InputDeviceInfo info;
  info.uid = info.name = "device";
  info.isBuiltIn = transport == AudioTransport::builtIn;
  info.transport = transport;
  info.manufacturer = std::move(manufacturer);
  return info;
}

TEST(DeviceIconChoice, FocusriteByCaseSensitiveManufacturerThenTheSymbolThenNothing) {
  struct Case {
    const char* name;
    InputDeviceInfo device;
    DeviceIcon::Shown shown;
  } cases[] = {
      {"Focusrite among other words",
       device(AudioTransport::usb, "Focusrite Audio Engineering"),
       DeviceIcon::Image{"focusrite"}},
      {"lower case falls to the symbol",
       device(AudioTransport::usb, "focusrite"),
       DeviceIcon::Symbol{"dot.radiowaves.up.forward"}},
      {"built in", device(AudioTransport::builtIn),
       DeviceIcon::Symbol{"laptopcomputer"}},
      {"bluetooth", device(AudioTransport::bluetooth), DeviceIcon::Symbol{"headphones"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceIcon::shown(c.device), c.shown) << c.name;
}

class KitViews : public kit::ViewTest {};

TEST_F(KitViews, TheIconTakesItsSizeFromItsFontAndItsColourFromItsPalette) {
  const InputDeviceInfo focusrite = device(AudioTransport::usb, "Focusrite");
  // A transport the table does not know: "mic", which every desktop can draw (offscreen has no theme).
  const InputDeviceInfo other = device(AudioTransport::unknown);
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* image = new DeviceIcon(focusrite);
  auto* symbol = new DeviceIcon(other);
  for (DeviceIcon* icon : {image, symbol}) {
    QFont font = icon->font();
    font.setPixelSize(28);
    icon->setFont(font);
    QPalette palette = icon->palette();
    palette.setColor(QPalette::WindowText, QColor(0xE0413A));
    icon->setPalette(palette);
    layout->addWidget(icon);
  }
  row.show();
  kit::settle();
  EXPECT_EQ(image->sizeHint().width(), image->sizeHint().height());
  EXPECT_GE(image->sizeHint().height(), 28);
  kit::snapshot(row, "settings_kit", "device_icons");
  EXPECT_EQ(symbol->content(), DeviceIcon::Shown(DeviceIcon::Symbol{"mic"}));
  {
    // The symbol comes from the icon theme, which offscreen has none: only the image's pixels are checked.
    const QImage drawn = kit::image(*image);
    int red = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (kit::colourFamily(drawn.pixelColor(x, y)) == kit::ColourFamily::red) ++red;
    EXPECT_GT(red, drawn.width()) << "drawn in the palette's colour";
  }
}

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
