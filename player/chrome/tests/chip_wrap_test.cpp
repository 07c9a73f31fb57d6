// The chip flow's two passes on fixed-size children (a wide child narrows to the width it is given
// and grows a line): empty, unbounded, exact fit, the wide child alone on its row, top-aligned rows
// of different heights.
#include "player/chrome/chip_wrap.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tamsel::player::chrome {
namespace {

// A child of ideal size w × h that, narrowed, wraps into as many lines of h as it needs.
ChipWrap::Measure child(double w, double h) {
  return [w, h](std::optional<double> width) {
    if (!width || *width >= w) return ChipSize{w, h};
    return ChipSize{*width, h * std::ceil(w / *width)};
  };
}

TEST(ChipWrap, MeasuresAndPlacesRows) {
  const ChipWrap wrap(8, 8);
  EXPECT_EQ(wrap.measure(100, {}), (ChipSize{0, 0}));
  EXPECT_EQ(wrap.measure(std::nullopt, {}), (ChipSize{0, 0}));

  const std::vector children{child(40, 20), child(50, 30), child(30, 20)};
  // Unbounded: one row, the widths and gaps summed.
  EXPECT_EQ(wrap.measure(std::nullopt, children), (ChipSize{40 + 8 + 50 + 8 + 30, 30}));
  // 98 is exactly 40 + 8 + 50: the second stays; the third moves below the tallest of the row.
  EXPECT_EQ(wrap.measure(98, children), (ChipSize{98, 30 + 8 + 20}));
  EXPECT_EQ(wrap.place(10, 5, 98, children),
            (std::vector<ChipPlace>{{10, 5, {40, 20}}, {58, 5, {50, 30}}, {10, 43, {30, 20}}}));
  // One short of it: the second moves down and the third joins it.
  EXPECT_EQ(wrap.measure(97, children), (ChipSize{50 + 8 + 30, 20 + 8 + 30}));
}

TEST(ChipWrap, AChipWiderThanTheRowIsNarrowedAndSitsAlone) {
  const ChipWrap wrap(8, 4);
  const std::vector children{child(150, 20), child(30, 20)};
  // Narrowed to 100, two lines high; first on its row, so no empty row before it.
  EXPECT_EQ(wrap.measure(100, children), (ChipSize{100, 40 + 4 + 20}));
  EXPECT_EQ(wrap.place(0, 0, 100, children), (std::vector<ChipPlace>{{0, 0, {100, 40}}, {0, 44, {30, 20}}}));
  const std::vector after{child(30, 20), child(150, 20)};
  EXPECT_EQ(wrap.place(0, 0, 100, after), (std::vector<ChipPlace>{{0, 0, {30, 20}}, {0, 24, {100, 40}}}));
}

}  // namespace
}  // namespace tamsel::player::chrome
