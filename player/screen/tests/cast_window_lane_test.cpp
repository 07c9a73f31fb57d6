// The casting lane driven from the player window (label netns, scripts/netns): the player screen,
// offscreen, over the lane's model with a title from the media server stand-in at 5 s, in both
// segment forms. Clicks where the pointer is: the transport's Cast button, the consent's Continue,
// the renderer picked from the Cast sheet's receiver menu; gmediarender plays the server's title
// from there. The pause and the seek are clicks on the Cast sheet's own controls, which carry the
// transport while the modal sheet covers the window's; "Return to Player" brings the title back
// here where the renderer was.
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "platform/ui/testing/view_test_kit.h"
#include "player/screen/tests/cast_sheet_lane.h"
#include "player/screen/cast_controls.h"
#include "player/screen/player_screen.h"
#include "player/screen/transport_bar.h"

namespace tamsel::player::screen {
namespace {

using namespace lane;
namespace ui = platform::ui::testing;

class WindowCastLane : public SheetCastLane, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowCastLane, CastsFromTheWindowAtMidTitleAndReturns) {
  if (IsSkipped()) return;
  ui::app();
  testing::MediaServerStandIn server({.folder = folder_.path(), .privateAddress = hostAddress()});
  server.addToken("lanetoken", testing::fixture::userId);
  const std::string url = server.privateUrl("/Videos/" + std::string(testing::fixture::film) +
                                            "/master.m3u8?MediaSourceId=" + std::string(testing::fixture::filmSource) +
                                            "&SegmentContainer=" + GetParam() + "&api_key=lanetoken");
  CastLaneRig rig;
  auto opened = FileByteSource::open(server.mediaFolder() / "title.mp4");
  ASSERT_TRUE(opened);
  rig.open(std::make_shared<FileByteSource>(std::move(*opened)), 2, true);
  rig.model->setPrepareVideoAirPlaySource(
      [url](std::optional<int>) -> platform::async::Async<std::expected<VideoAirPlayInput, VideoCastFailure>> {
        co_return VideoAirPlayInput{url, {}, VideoAirPlayInput::Delivery::serverStreaming};
      });
  rig.engine().now = 5;  // mid-title
  PlayerModel& model = *rig.model;
  auto screen = std::make_unique<PlayerScreen>(rig.model, rig.clock);
  screen->resize(960, 540);
  screen->show();
  ui::settle();
  const auto pump = [&](const std::function<bool()>& done) { return SheetCastLane::pump(rig, done); };

  // The renderers the Cast sheet's picker offers: those that answered the search.
  const auto found = search(rig);
  ASSERT_EQ(found.size(), 1u) << "gmediarender never answered the search";
  rig.routed.offer(found);
  screen->airPlay().setReceivers(&rig.routed.receivers());

  ui::click(*ui::find<QToolButton>(screen->transportBar(), "videoAirPlayButton"));
  ui::settle();
  auto* proceed = ui::find<QPushButton>(*screen, "consentProceed");
  ASSERT_NE(proceed, nullptr);
  ui::click(*proceed);
  ASSERT_TRUE(pump([&] { return screen->airPlay().airPlaySheet() != nullptr || model.videoAirPlayError(); }))
      << rig.here.failure().value_or("");
  ASSERT_NE(screen->airPlay().airPlaySheet(), nullptr) << model.videoAirPlayError().value_or("");
  ASSERT_TRUE(rig.here.firstFrameTime());
  EXPECT_NEAR(*rig.here.firstFrameTime(), 5, 0.1);

  double sought = 0;
  castFromTheSheet(rig, *screen, found[0], 5, sought);
  screen.reset();
}

// The title's ends, in fragmented MP4: cast from 8 s of its 12, it plays to its end on gmediarender
// and the sheet says "Finished on …" with "Play again here", which ends the cast and plays it in
// the player from its start, and no failure, or "Return to Player", which leaves the player at the
// title's end whatever the stopped renderer reports; cast from its last second, it starts at 0:00.
class WindowCastEndsLane : public SheetCastLane {};

TEST_F(WindowCastEndsLane, PlaysToItsEndThenAgainHereOrStaysAtTheEndAndFromTheLastSecondStartsAtTheStart) {
  if (IsSkipped()) return;
  ui::app();
  testing::MediaServerStandIn server({.folder = folder_.path(), .privateAddress = hostAddress()});
  server.addToken("lanetoken", testing::fixture::userId);
  const std::string url = server.privateUrl("/Videos/" + std::string(testing::fixture::film) +
                                            "/master.m3u8?MediaSourceId=" + std::string(testing::fixture::filmSource) +
                                            "&SegmentContainer=mp4&api_key=lanetoken");
  const struct {
    double from;
    const char* closing;  // the sheet's button once the title finished on the renderer
  } cases[] = {{8.0, "playAgainHere"}, {8.0, "returnToPlayer"}, {11.8, nullptr}};
  for (const auto& c : cases) {
    const double from = c.from;
    const char* const closing = c.closing;
    SCOPED_TRACE(closing ? closing : "from the last second");
    CastLaneRig rig;
    auto opened = FileByteSource::open(server.mediaFolder() / "title.mp4");
    ASSERT_TRUE(opened);
    rig.open(std::make_shared<FileByteSource>(std::move(*opened)), 2, true);
    rig.model->setPrepareVideoAirPlaySource(
        [url](std::optional<int>) -> platform::async::Async<std::expected<VideoAirPlayInput, VideoCastFailure>> {
          co_return VideoAirPlayInput{url, {}, VideoAirPlayInput::Delivery::serverStreaming};
        });
    rig.engine().now = from;
    PlayerModel& model = *rig.model;
    auto screen = std::make_unique<PlayerScreen>(rig.model, rig.clock);
    screen->resize(960, 540);
    screen->show();
    ui::settle();
    const auto pump = [&](const std::function<bool()>& done) { return SheetCastLane::pump(rig, done); };
    const auto found = search(rig);
    ASSERT_EQ(found.size(), 1u) << "gmediarender never answered the search";
    rig.routed.offer(found);
    screen->airPlay().setReceivers(&rig.routed.receivers());
    ui::click(*ui::find<QToolButton>(screen->transportBar(), "videoAirPlayButton"));
    ui::settle();
    ui::click(*ui::find<QPushButton>(*screen, "consentProceed"));
    ASSERT_TRUE(pump([&] { return screen->airPlay().airPlaySheet() != nullptr || model.videoAirPlayError(); }));
    ASSERT_NE(screen->airPlay().airPlaySheet(), nullptr) << model.videoAirPlayError().value_or("");
    ASSERT_TRUE(rig.here.firstFrameTime());
    // From the last second the title starts at its start; from 8 s where it was.
    EXPECT_NEAR(*rig.here.firstFrameTime(), from > 11 ? 0 : from, 0.1);
    QWidget& sheet = *screen->airPlay().airPlaySheet();
    const auto chosen = std::chrono::steady_clock::now();
    ASSERT_TRUE(ui::chooseFromMenu(*ui::find<QToolButton>(sheet, "routePickerButton"), rendererName));
    ASSERT_TRUE(pump([&] { return transportState(found[0]) == "PLAYING"; }));
    if (from > 11) {
      // From the start, on for as long as it has played since it was chosen (its position ticks
      // once a second).
      const double played = secondsSince(chosen);
      EXPECT_LT(position(found[0]), played + 1) << played << " s after the renderer was chosen";
      continue;
    }
    auto* status = ui::find<QLabel>(sheet, "airPlayStatus");
    ASSERT_NE(status, nullptr);
    const QString finished = QStringLiteral("Finished on ") + rendererName;
    ASSERT_TRUE(pump([&] { return status->text() == finished || model.videoAirPlayError(); }))
        << status->text().toStdString() << " with the renderer " << transportState(found[0]);
    EXPECT_EQ(model.videoAirPlayError(), std::nullopt);
    auto* again = ui::find<QPushButton>(sheet, "playAgainHere");
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(ui::isShown(*again));
    ui::click(*ui::find<QPushButton>(sheet, closing));
    ASSERT_TRUE(pump([&] { return !model.videoAirPlaySession(); }));
    EXPECT_EQ(model.videoAirPlayError(), std::nullopt);
    ASSERT_FALSE(rig.engine().seeks.empty());
    const std::pair<double, std::optional<bool>> resumed =
        std::string_view(closing) == "playAgainHere" ? std::pair(0.0, std::optional(true))  // here, from its start
                                                     : std::pair(*rig.engine().duration(), std::optional(false));
    EXPECT_EQ(rig.engine().seeks.back(), resumed);
    EXPECT_NE(transportState(found[0]), "PLAYING");
    screen.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(SegmentForms, WindowCastLane, ::testing::Values("mp4", "ts"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tamsel::player::screen

int main(int argc, char** argv) {
  tamsel::player::lane::enterLaneNamespace();  // before any thread exists
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
