// Up next: the credits and skip rules, and the layer on a manual clock: the card at the credits, the
// countdown that plays after ten seconds, "Cancel" and "Play now", the skip button's seek, and
// nothing but the skip button without a next title.
#include <QPushButton>

#include <gtest/gtest.h>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/browse/up_next_layer.h"

namespace tamsel::player::browse {
namespace {

namespace kit = platform::ui::testing;
using K = MediaSegment::Kind;

TEST(UpNextRulesTest, CreditsStartAndSkippableSegments) {
  const std::vector<Chapter> chapters{{0, "Opening"}, {60, "Episode"}, {1200, "Générique de fin"}};
  EXPECT_EQ(creditsStart({{K::outro, 1300, 1400}}, chapters), 1300);  // the outro wins, chapters unread
  EXPECT_EQ(creditsStart({{K::intro, 0, 30}}, chapters), 1200);
  EXPECT_EQ(creditsStart({}, {{0, "Start"}, {900, "Closing Credits"}}), 900);
  EXPECT_EQ(creditsStart({}, {{0, "Start"}, {800, "GÉNÉRIQUE"}}), 800);  // lower-cased first
  EXPECT_EQ(creditsStart({}, {{700, "End Titles"}, {900, "Ending"}}), 900);  // the later one
  EXPECT_EQ(creditsStart({}, {{0, std::nullopt}, {10, "Middle"}}), std::nullopt);
  const std::vector<MediaSegment> intro{{K::intro, 30, 90}, {K::outro, 1300, 1400}, {K::recap, 100, 100.5}};
  for (const auto& [time, skips] : std::vector<std::pair<double, bool>>{
           {29.9, false}, {30, true}, {88.9, true}, {89, false}, {89.5, false}, {100.2, false}, {1350, false}})
    EXPECT_EQ(skippable(intro, time).has_value(), skips) << time;
  EXPECT_TRUE(upNextShown({.time = 1300, .hasUpNext = true, .creditsStart = 1300}, false));
  EXPECT_FALSE(upNextShown({.time = 1299, .hasUpNext = true, .creditsStart = 1300}, false));
  EXPECT_FALSE(upNextShown({.time = 1300, .hasUpNext = true, .creditsStart = 1300}, true));
  EXPECT_TRUE(upNextShown({.time = 10, .ended = true, .hasUpNext = true}, false));
  EXPECT_FALSE(upNextShown({.time = 10, .ended = true}, false));
}

struct UpNextLayerTest : kit::ViewTest {
  UpNextLayerTest() {
    env.main = &main;
    host.dismissed = [this] { return dismissed; };
    host.dismiss = [this] { dismissed = true; };
    host.seek = [this](double to) { seeks.push_back(to); };
    host.shownChanged = [this](bool shown) { published.push_back(shown); };
    next.title = "Landfall";
    next.detail = "S2E1 · Landfall";
    next.play = [this] { ++played; };
  }
  void second() {
    clock.advance(std::chrono::seconds(1));
    queue.runPending();
    kit::settle();
  }
  const std::vector<MediaSegment> segments{{K::intro, 30, 90}, {K::outro, 1300, 1400}};
  UpNextInputs at(double time) const { return {.time = time, .hasUpNext = true, .creditsStart = 1300}; }

  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::ManualClock clock;
  BrowseEnvironment env;
  bool dismissed = false;
  std::vector<double> seeks;
  std::vector<bool> published;
  int played = 0;
  UpNext next;
  UpNextLayer::Host host;
};

TEST_F(UpNextLayerTest, TheCardCountsDownFromTheCreditsAndPlays) {
  QWidget picture;
  brand::brandPage(picture);
  picture.resize(1280, 720);
  UpNextLayer layer(env, clock, host, &picture);
  layer.resize(picture.size());
  picture.show();
  layer.update(at(1299), next, segments);
  EXPECT_FALSE(layer.shown());
  layer.update(at(1300), next, segments);
  ASSERT_TRUE(layer.shown());
  EXPECT_EQ(published, std::vector<bool>{true});
  queue.runPending();
  EXPECT_EQ(kit::shownText(layer.card()->countdown()), "Next episode in 10");
  for (int n = 0; n < 3; ++n) second();
  EXPECT_EQ(kit::shownText(layer.card()->countdown()), "Next episode in 7");
  kit::snapshot(picture, "player_browse", "up_next");
  for (int n = 0; n < 6; ++n) second();
  EXPECT_EQ(played, 0);
  second();  // ten seconds after the card came
  EXPECT_EQ(played, 1);
  layer.update(at(1301), next, segments);  // still shown: no second countdown started
  EXPECT_EQ(played, 1);
}

// Over a player whose chips row and bar stand higher than 96 points, the card stands above them
// (under them, the chips covered "Play now"); a smaller reserve never lowers it past 96.
TEST_F(UpNextLayerTest, TheCardStandsAboveTheHostsControls) {
  QWidget picture;
  brand::brandPage(picture);
  picture.resize(1280, 720);
  UpNextLayer layer(env, clock, host, &picture);
  layer.resize(picture.size());
  picture.show();
  layer.update(at(1300), next, segments);
  ASSERT_TRUE(layer.shown());
  for (const auto& [reserve, bottom] : {std::pair{0, 720 - 96}, std::pair{150, 720 - 150}, std::pair{60, 720 - 96}}) {
    layer.setBottomReserve(reserve);
    kit::settle();
    EXPECT_EQ(layer.card()->geometry().bottom() + 1, bottom) << reserve;
  }
}

TEST_F(UpNextLayerTest, CancelPlayNowAndTheSkipButton) {
  QWidget picture;
  picture.resize(1280, 720);
  UpNextLayer layer(env, clock, host, &picture);
  layer.resize(picture.size());
  picture.show();
  layer.update(at(1300), next, segments);
  queue.runPending();
  kit::click(layer.card()->playNow());
  EXPECT_EQ(played, 1);  // at once
  kit::click(layer.card()->cancel());
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(layer.shown());
  for (int n = 0; n < 12; ++n) second();
  EXPECT_EQ(played, 1);  // the cancelled card never plays
  layer.update({.time = 1400, .ended = true, .hasUpNext = true, .creditsStart = 1300}, next, segments);
  EXPECT_FALSE(layer.shown());  // dismissed for the rest of the title

  layer.update(at(45), std::nullopt, segments);  // an intro, no next title: the skip button alone
  ASSERT_NE(layer.skip(), nullptr);
  EXPECT_EQ(layer.skip()->text(), "Skip intro");
  EXPECT_FALSE(layer.shown());
  kit::settle();
  kit::click(*layer.skip());
  EXPECT_EQ(seeks, std::vector<double>{90});
  layer.update(at(89.5), std::nullopt, segments);
  EXPECT_EQ(layer.skip(), nullptr);
  layer.update(at(100), std::nullopt, {{K::recap, 95, 120}});
  ASSERT_NE(layer.skip(), nullptr);
  EXPECT_EQ(layer.skip()->text(), "Skip recap");
}

}  // namespace
}  // namespace tamsel::player::browse
