#include <filesystem>

#include <gtest/gtest.h>

#include <QFontInfo>

#include "app/views/kit/tamsel_font.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;

TEST(TamselFontWeights, AWeightIsClampedAndTakesTheNearestFace) {
  struct Case {
    double weight;
    int face;
  } cases[] = {{250, 300}, {300, 300}, {349, 300}, {351, 400}, {500, 400}, {501, 600},
               {600, 600}, {650, 600}, {680, 700}, {760, 800}, {900, 800}};
  for (const Case& c : cases) EXPECT_EQ(TamselFont::faceWeight(c.weight), c.face) << c.weight;
}

class TamselFontTest : public kit::ViewTest {};

TEST_F(TamselFontTest, TheTypefaceScalesTheSizeAndDrawsTheChosenFace) {
  const TamselFont& font = TamselFont::shared();
  if (!std::filesystem::exists(std::filesystem::path(TamselFont::defaultFolder) / "OpenSans-Regular.ttf"))
    GTEST_SKIP() << "fonts-open-sans is not installed (scripts/setup installs it)";
  ASSERT_EQ(font.family(), "Open Sans");
  const QFont heading = TamselFont::ctFont(18, 600);
  EXPECT_NEAR(heading.pointSizeF(), 18 * 526.0 / 535.0, 1e-9);  // ≈ 17.6972
  EXPECT_EQ(heading.weight(), QFont::DemiBold);
  struct Case {
    double weight;
    const char* style;
  } cases[] = {{250, "Light"}, {400, "Regular"}, {600, "Semibold"}, {700, "Bold"}, {900, "ExtraBold"}};
  for (const Case& c : cases) {
    const QFontInfo drawn(TamselFont::ctFont(15, c.weight));
    EXPECT_EQ(drawn.family(), "Open Sans") << c.weight;
    EXPECT_EQ(drawn.styleName().compare(c.style, Qt::CaseInsensitive), 0) << c.weight << ": " << drawn.styleName().toStdString();
  }
}

TEST_F(TamselFontTest, WithoutTheFacesItIsTheSystemFontAtTheUnscaledSize) {
  platform::testing::TempFolder empty{"no-fonts"};
  const TamselFont missing(empty.path());
  EXPECT_FALSE(missing.family());
  const QFont regular = missing.font(18, 599), semibold = missing.font(18, 600);
  EXPECT_EQ(regular.pointSizeF(), 18);
  EXPECT_EQ(regular.weight(), QFont::Normal);
  EXPECT_EQ(semibold.weight(), QFont::DemiBold);
  EXPECT_NE(QFontInfo(regular).family(), "Open Sans");
}

}  // namespace
}  // namespace tamsel::app::views
