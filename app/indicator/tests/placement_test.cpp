// The placement rules over a hand-set desktop: caret and field acceptance edges, origins below and
// above a caret with and without the pill, clamps, the window conversion and anchors, screen edges
// and the fall-back screen.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/indicator/indicator_placement.h"
#include "app/indicator/tests/fixed_desktop.h"

namespace tamsel::app::indicator {
namespace {

struct PlacementTest : ::testing::Test {
  testing::FixedDesktop desktop;
  bool pill = true;
  IndicatorPlacement placement{desktop, [this] { return pill; }};
  const Rect visible{0, 0, 1440, 875};
};

TEST_F(PlacementTest, OriginsBelowAndAboveTheCaret) {
  struct Case {
    Rect caret;
    bool pill;
    Point origin;
  };
  const Case cases[] = {
      {{100, 500, 2, 18}, true, {77, 458}},
      {{100, 500, 2, 18}, false, {77, 461}},
      {{100, 20, 2, 18}, true, {77, 32}},      // no room below: above the caret
      {{1430, 500, 2, 18}, true, {1392, 458}},  // clamped to the right edge
      {{0, 500, 0, 18}, true, {0, 458}},
  };
  for (const Case& c : cases) {
    pill = c.pill;
    EXPECT_EQ(placement.originBelow(c.caret, 48, 48, visible), c.origin) << c.caret.x << "," << c.caret.y << " pill " << c.pill;
  }
  // A visible frame lower than the panel: the upper bound wins.
  EXPECT_EQ(placement.originBelow({100, 10, 2, 18}, 48, 48, {0, 0, 40, 30}).y, -18);
}

TEST_F(PlacementTest, CaretsAndFieldsToBelieve) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct CaretCase {
    Rect rect;
    bool accepted;
  };
  const CaretCase carets[] = {
      {{100, 500, 0, 18}, true},   {{100, 500, 2, 0.5}, false}, {{inf, 500, 2, 18}, false},
      {{100, nan, 2, 18}, false},  {{100, 500, nan, 18}, false}, {{100, 500, -1, 18}, false},
      {{2000, 500, 2, 18}, false},  // centre on no screen
  };
  for (const auto& c : carets) EXPECT_EQ(placement.validated(c.rect).has_value(), c.accepted) << c.rect.x << " " << c.rect.height;
  EXPECT_FALSE(placement.validated(std::nullopt));

  struct FieldCase {
    Rect rect;
    bool own;
    bool accepted;
  };
  const FieldCase fields[] = {
      {{100, 100, 20, 12}, false, true},   {{100, 100, 19.9, 12}, false, false}, {{100, 100, 20, 11.9}, false, false},
      {{100, 100, 200, 241}, false, false}, {{100, 100, 200, 241}, true, true},   {{100, 100, 200, 240}, false, true},
      {{10, 100, 1296, 30}, false, true},   {{10, 100, 1297, 30}, false, false},  {{10, 100, 1297, 30}, true, true},
      {{3000, 100, 40, 30}, true, false},
  };
  for (const auto& c : fields) {
    EXPECT_EQ(placement.validatedField(c.rect, c.own).has_value(), c.accepted) << c.rect.width << "x" << c.rect.height << " own " << c.own;
  }
}

TEST_F(PlacementTest, ScreensByCentreWithTheirRightAndTopEdgesLeftOut) {
  desktop.screenList.push_back({{1440, 0, 1000, 900}, {1440, 0, 1000, 900}, "Side", 1});
  EXPECT_EQ(placement.screenContaining({1430, 400, 20, 20})->name, "Side");  // centre at x = 1440
  EXPECT_EQ(placement.screenContaining({1420, 400, 20, 20})->name, "Built-in");
  EXPECT_FALSE(placement.screenContaining({100, 890, 20, 20}));              // centre at the top edge
  EXPECT_EQ(placement.screenContainingPanelAt({1416, 100})->name, "Side");  // centre 1440
  EXPECT_EQ(placement.screenContainingPanelAt({1415, 100})->name, "Built-in");

  desktop.pointer = {2000, 100};
  EXPECT_EQ(placement.fallbackScreen()->name, "Side");
  desktop.pointer = {-500, -500};  // off every screen: the main screen
  EXPECT_EQ(placement.fallbackScreen()->name, "Built-in");
  desktop.screenList.clear();
  EXPECT_FALSE(placement.fallbackScreen());
  EXPECT_FALSE(placement.frontWindowFrame(7));
}

TEST_F(PlacementTest, FrontWindowsConvertedFromTheTopLeftSpace) {
  using platform::accessibility::WindowInfo;
  desktop.windows = {
      WindowInfo{.number = 1, .ownerPid = 8, .bounds = {0, 0, 500, 500}},
      WindowInfo{.number = 2, .ownerPid = 7, .bounds = {10, 10, 400, 300}, .layer = 1},  // a panel or dock
      WindowInfo{.number = 3, .ownerPid = 7, .bounds = {10, 10, 120, 300}},              // exactly 120 wide
      WindowInfo{.number = 4, .ownerPid = 7, .bounds = {100, 50, 800, 600}},
      WindowInfo{.number = 5, .ownerPid = 7, .bounds = {0, 0, 121, 81}},
  };
  const auto frame = placement.frontWindowFrame(7);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (Rect{100, 250, 800, 600}));
  EXPECT_EQ(IndicatorPlacement::windowAnchor(*frame), (Point{476, 278}));
  desktop.windows.erase(desktop.windows.begin() + 3);
  EXPECT_EQ(placement.frontWindowFrame(7), (Rect{0, 819, 121, 81}));
  EXPECT_FALSE(placement.frontWindowFrame(9));

  EXPECT_EQ(IndicatorPlacement::screenAnchor(visible), (Point{696, 24}));
  EXPECT_EQ(IndicatorPlacement::panelClamp({1420.4, -30}, visible), (Point{1392, 0}));
  EXPECT_EQ(IndicatorPlacement::panelClamp({100.5, 900}, visible), (Point{101, 827}));
}

}  // namespace
}  // namespace tamsel::app::indicator
