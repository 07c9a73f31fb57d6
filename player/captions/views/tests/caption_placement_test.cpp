// The caption geometry on the worked sizes: aspect fit, the caption size, the bar, one-line bar and
// picture regions, the TV metrics, the system scale, and the cues of a layered second track, merged
// and swapped.
#include "player/captions/views/caption_placement.h"

#include <gtest/gtest.h>

#include "player/captions/views/tests/caption_views_test_support.h"

namespace tamsel::player::captions_views {
namespace {

using engine::CaptionedSegment;
using engine::Cue;
using Region = CaptionPlacement::Region;

TEST(CaptionPlacement, FitsThePictureAndSizesTheCaptions) {
  EXPECT_EQ(CaptionPlacement::picture(1280, 800, PictureSize{1920, 1080}), (Rect{0, 40, 1280, 720}));
  const Rect scope = CaptionPlacement::picture(1280, 800, PictureSize{1920, 804});
  EXPECT_EQ(scope, (Rect{0, 132, 1280, 536}));
  for (auto absent : {std::optional<PictureSize>{}, std::optional(PictureSize{0, 1080}), std::optional(PictureSize{1920, -1})})
    EXPECT_EQ(CaptionPlacement::picture(1280, 800, absent), (Rect{0, 0, 1280, 800}));
  CaptionStyle style;
  style.size = 0.055;
  style.maxPoints = 34;
  EXPECT_DOUBLE_EQ(captionPoints(800, {0, 40, 1280, 720}, style, CaptionMetrics::standard()), 34);
  EXPECT_NEAR(captionPoints(800, scope, style, CaptionMetrics::standard()), 29.48, 1e-9);
  EXPECT_DOUBLE_EQ(captionPoints(800, scope, style, CaptionMetrics::standard().scaled(0.5)), 0.5 * 29.48);
}

TEST(CaptionPlacement, PlacesTheBlockInTheBarOrOverThePicture) {
  struct Case {
    Rect picture;
    double points, lineHeight;
    Region region;
    Rect block;
  } cases[] = {
      {{0, 132, 1280, 536}, 30, 36, Region::bar, {64, 132, 1152, 645.5}},
      {{0, 20, 1280, 720}, 30, 36, Region::barOneLine, {64, 20, 1152, 775.5}},
      {{0, 40, 1280, 720}, 34, 41, Region::picture, {64, 40, 1152, 692.8}},
  };
  for (const auto& c : cases) {
    const auto placed = CaptionPlacement::place(1280, 800, c.picture, c.points, c.lineHeight, 2, 0, 0);
    EXPECT_EQ(placed.region, c.region) << CaptionPlacement::name(c.region);
    EXPECT_NEAR(placed.block.x, c.block.x, 1e-9);
    EXPECT_NEAR(placed.block.y, c.block.y, 1e-9);
    EXPECT_NEAR(placed.block.width, c.block.width, 1e-9);
    EXPECT_NEAR(placed.block.height, c.block.height, 1e-9) << CaptionPlacement::name(c.region);
  }
  // The TV metrics: the whole screen, its safe bottom and sides.
  const auto tv = CaptionMetrics::tv();
  const auto placed = CaptionPlacement::place(1920, 1080, {0, 0, 1920, 1080}, 43.2, 52, 2, tv.bottom, tv.sides);
  EXPECT_EQ(placed.region, Region::picture);
  EXPECT_EQ(placed.block, (Rect{96, 0, 1728, 1020}));
  CaptionStyle style;
  EXPECT_DOUBLE_EQ(captionPoints(1080, {0, 0, 1920, 1080}, style, tv), 34);  // capped by the style's 34
}

TEST(CaptionPlacement, SystemScaleIsClampedAndDefaultsToOne) {
  EXPECT_EQ(CaptionMetrics::systemScale(), 1.0);
  EXPECT_EQ(CaptionMetrics::systemScale(0.3), 0.5);
  EXPECT_EQ(CaptionMetrics::systemScale(3), 2.0);
  EXPECT_EQ(CaptionMetrics::systemScale(-1), 1.0);
  EXPECT_EQ(CaptionMetrics::systemScale(std::numeric_limits<double>::infinity()), 1.0);
}

using testing::said;

TEST(CaptionOverlayCues, MergesTheSecondTrackIntoTheLastCueAndSwaps) {
  CaptionTimeline main, second;
  main.add(said(0, 2, {"Hello there"}));
  second.add(said(1, 3, {"Hallo"}));
  const CaptionChoice layered{CaptionChoice::Layered{std::nullopt, {CaptionSecondary::Track{{2, "de"}}}}};
  const auto both = overlayCues(main, &second, layered, 1.5);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].lines, (std::vector<std::string>{"Hello there"}));
  EXPECT_EQ(both[0].original, (std::vector<std::string>{"Hallo"}));
  // No primary cue: one cue "second" with only the upper line.
  const auto alone = overlayCues(main, &second, layered, 2.5);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].id, "second");
  EXPECT_TRUE(alone[0].lines.empty());
  // Another choice, or no secondary timeline: the primary cues as they are.
  EXPECT_FALSE(overlayCues(main, &second, CaptionChoice{CaptionChoice::Source{}}, 1.5)[0].original);
  EXPECT_FALSE(overlayCues(main, nullptr, layered, 1.5)[0].original);
  // Swapped: lines exchange only where both sides have text.
  const auto swapped = swappedCues({both[0], alone[0]});
  EXPECT_EQ(swapped[0].lines, (std::vector<std::string>{"Hallo"}));
  EXPECT_EQ(swapped[0].original, (std::vector<std::string>{"Hello there"}));
  EXPECT_EQ(swapped[1], alone[0]);
}

}  // namespace
}  // namespace tamsel::player::captions_views
