#include <cmath>

#include <gtest/gtest.h>

#include <QLabel>

#include "app/views/kit/menu_bar_mark.h"
#include "app/windows/status_glyph.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::windows {
namespace {

namespace kit = platform::ui::testing;
using Kind = ModelStatus::Kind;
using Family = kit::ColourFamily;

// The mark's size at 1.25 (22.5 points) with nothing drawn: only the badge, dot or ring shows.
QImage blankBase(double ratio) {
  QImage base(QSize(90, 90), QImage::Format_ARGB32_Premultiplied);
  base.setDevicePixelRatio(ratio);
  base.fill(Qt::transparent);
  return base;
}

TEST(StatusGlyph, TheStateChoosesTheDrawingItsColourAndItsAlpha) {
  struct Case {
    const char* name;
    StatusInputs inputs;
    StatusGlyph glyph;
  } cases[] = {
      {"idle", {ModelStatus::notLoaded(), false, 0, 0}, {StatusDrawing::plain, {}, 0}},
      {"loaded", {ModelStatus::loaded(), false, 0, 0}, {StatusDrawing::plain, {}, 0}},
      {"recording while idle", {ModelStatus::loaded(), true, 0, 0}, {StatusDrawing::recording, {}, 0}},
      {"failed: solid red", {ModelStatus::error("no pack"), true, 0, 1.3}, {StatusDrawing::badge, {SystemColour::red, 1, {}}, 0}},
      {"warming up: purple", {ModelStatus::warmingUp(), false, 0, 0}, {StatusDrawing::badge, {SystemColour::purple, 0.55, {}}, 0}},
      {"loading: blue", {ModelStatus::loading(), false, 0, 0}, {StatusDrawing::badge, {SystemColour::blue, 0.55, {}}, 0}},
      {"downloading half: a ring", {ModelStatus::downloading(500, 1000, "m"), false, 0, 0},
       {StatusDrawing::badge, {SystemColour::orange, 0.55, 0.5}, 0}},
      {"waiting for the network: a ring", {ModelStatus::waitingForNetwork(250, 1000, "m"), false, 0, 0},
       {StatusDrawing::badge, {SystemColour::orange, 0.55, 0.25}, 0}},
      {"downloading, total unknown: a dot", {ModelStatus::downloading(10, 0, "m"), false, 0, 0},
       {StatusDrawing::badge, {SystemColour::orange, 0.55, {}}, 0}},
      {"downloading past the total: full", {ModelStatus::downloading(1200, 1000, "m"), false, 0, 0},
       {StatusDrawing::badge, {SystemColour::orange, 0.55, 1.0}, 0}},
      {"dictating wins over busy and recording", {ModelStatus::loading(), true, 1, 0.7}, {StatusDrawing::dictating, {}, 1}},
      {"no state, recording asked: the recording drawing", {std::nullopt, true, 0, 0}, {StatusDrawing::recording, {}, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(statusGlyph(c.inputs), c.glyph) << c.name;
}

TEST(StatusGlyph, TheBusyBadgePulsesBetweenATenthAndFullOpacity) {
  for (double phase : {0.0, 0.3, std::acos(-1.0) / 4.8, 1.0, 2.0}) {
    const StatusGlyph glyph = statusGlyph({ModelStatus::loading(), false, 0, phase});
    EXPECT_NEAR(glyph.badge.alpha, 0.55 + 0.45 * std::sin(2.4 * phase), 1e-12);
    EXPECT_GE(glyph.badge.alpha, 0.1 - 1e-12);
    EXPECT_LE(glyph.badge.alpha, 1.0 + 1e-12);
  }
}

// Where the drawings put their marks, on a canvas 30.5 × 22.5 points (top-left coordinates).
struct Point {
  double x, y;
};
QColor at(const QImage& image, Point point) {
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(point.x * ratio), static_cast<int>(point.y * ratio));
}

TEST(StatusGlyph, TheDotsAndTheRingSitWhereTheDrawingsPutThem) {
  kit::app();
  const QImage base = blankBase(4);
  struct Case {
    const char* name;
    StatusGlyph glyph;
    Point point;
    Family family;
  } cases[] = {
      {"recording: red at the bottom right", {StatusDrawing::recording, {}, 0}, {24.75, 19}, Family::red},
      {"failed: red at the top right", {StatusDrawing::badge, {SystemColour::red, 1, {}}, 0}, {24.75, 4}, Family::red},
      {"warming up: purple", {StatusDrawing::badge, {SystemColour::purple, 1, {}}, 0}, {24.75, 4}, Family::purple},
      {"dictating: orange, centred in height", {StatusDrawing::dictating, {}, 1}, {24.25, 11.25}, Family::orange},
      {"a ring has no fill", {StatusDrawing::badge, {SystemColour::orange, 1, 0.5}, 0}, {24.75, 4}, Family::transparent},
  };
  for (const Case& c : cases) {
    const QImage image = drawStatusGlyph(c.glyph, base, Qt::black);
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(30.5, 22.5)) << c.name;
    EXPECT_EQ(kit::colourFamily(at(image, c.point)), c.family) << c.name << ": " << kit::name(kit::colourFamily(at(image, c.point)));
  }
}

TEST(StatusGlyph, AHalfDownloadLightsTheRightHalfOfTheRingAndLeavesTheLeftFaint) {
  kit::app();
  const QImage image = drawStatusGlyph({StatusDrawing::badge, {SystemColour::orange, 1, 0.5}, 0}, blankBase(4), Qt::black);
  const QColor right = at(image, {28.25, 4});
  const QColor left = at(image, {21.25, 4});
  EXPECT_EQ(kit::colourFamily(right), Family::orange);
  EXPECT_GT(right.alpha(), 180);
  EXPECT_GT(left.alpha(), 20) << "the track";
  EXPECT_LT(left.alpha(), 0.3 * 255 + 10) << "at 0.3 of the badge's alpha";
}

TEST(StatusGlyph, TheMarkIsTintedWhiteOnADarkTrayAndBlackOnALightOne) {
  kit::app();
  const auto mark = views::MenuBarMark::image(views::MenuBarMark::nameFor(false), 1.25, 2);
  ASSERT_TRUE(mark);
  QWidget strip;
  strip.setStyleSheet("background: #808080");
  int x = 0;
  for (StatusDrawing drawing : {StatusDrawing::plain, StatusDrawing::recording, StatusDrawing::dictating}) {
    for (QColor tray : {QColor(Qt::black), QColor(Qt::white)}) {
      const QImage image = drawStatusGlyph({drawing, {}, drawing == StatusDrawing::dictating ? 1.0 : 0.0}, *mark, tray);
      int inked = 0;
      for (int py = 0; py < image.height(); ++py)
        for (int px = 0; px < image.width() / 2; ++px) {
          const QColor pixel = image.pixelColor(px, py);
          if (pixel.alpha() < 250) continue;
          ++inked;
          EXPECT_EQ(pixel.lightness() > 128, tray.lightness() > 128);
        }
      EXPECT_GT(inked, 50);
      auto* label = new QLabel(&strip);
      label->setPixmap(QPixmap::fromImage(image));
      label->adjustSize();
      label->move(x, 0);
      x += 36;
    }
  }
  const auto ring = drawStatusGlyph({StatusDrawing::badge, {SystemColour::orange, 1, 0.5}, 0}, *mark, Qt::black);
  auto* label = new QLabel(&strip);
  label->setPixmap(QPixmap::fromImage(ring));
  label->adjustSize();
  label->move(x, 0);
  strip.resize(x + 36, 26);
  kit::snapshot(strip, "app_windows", "status_glyphs");
}

}  // namespace
}  // namespace tamsel::app::windows
