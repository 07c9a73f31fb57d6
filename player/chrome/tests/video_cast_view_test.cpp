// The AirPlay view over a session on the scripted system player: a view painted over a ready session
// hands rendering over at once (the session drops its hidden layer), a binding stands for the same
// session and generation and is replaced for a new one, a session that is not ready keeps its layer,
// the status line follows external playback on the one-second timeline alone, the receiver menu, the
// preview's height rule, and the label keeping its width while preparing.
#include "player/chrome/video_cast_view.h"

#include <chrono>
#include <cmath>
#include <deque>

#include <QLabel>
#include <QLayout>
#include <QMenu>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/cast_player_memory.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/chrome/player_cast_label.h"

namespace tamsel::player::chrome {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;

struct CastViewTest : kit::ViewTest {
  CastViewTest() {
    auto task = platform::async::spawn(main.executor(), session->prepare({.url = "http://127.0.0.1:9/index.m3u8"}));
    for (int i = 0; i < 5 && !task.isFinished(); ++i) {
      clock.advance(20ms);
      queue.runPending();
    }
    EXPECT_EQ(session->state(), VideoAirPlaySession::State::ready);
    EXPECT_TRUE(session->hasPreparationLayer());
  }
  ~CastViewTest() override {
    session->stop();
    queue.runPending();
  }
  // The view's timeline: the test fires the waits.
  VideoAirPlayView::After after() {
    return [this](double, std::function<void()> work) { waits.push_back(std::move(work)); };
  }
  void tick() {
    auto pending = std::move(waits);
    waits.clear();
    for (auto& work : pending) work();
  }

  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::ManualClock clock;
  platform::cast::MemoryCastPlayer player;
  std::shared_ptr<VideoAirPlaySession> session = VideoAirPlaySession::make(player, main, clock, 20s);
  std::deque<std::function<void()>> waits;
};

TEST_F(CastViewTest, APaintedPreviewTakesOverRenderingAndTheStatusFollowsTheReceiver) {
  platform::cast::CastReceivers receivers;
  receivers.setOffered({"Simulated receiver", "Living room & hall"});
  VideoAirPlayView view(session, after(), &receivers);
  brand::brandPage(view);  // as the player's cast sheet shows it, on the brand's dark palette
  EXPECT_FALSE(view.preview().readyForDisplay());  // not painted yet
  view.resize(720, 400);
  view.show();
  kit::settle();
  EXPECT_TRUE(view.preview().readyForDisplay());
  EXPECT_FALSE(session->hasPreparationLayer());
  EXPECT_EQ(view.preview().height(), VideoAirPlayView::previewHeight(720 - 2 * view.layout()->contentsMargins().left(),
                                                                      400 - 2 * view.layout()->contentsMargins().top()));

  EXPECT_EQ(view.status().text(), "Choose a receiver with the button beside this line.");
  player.externalPlaybackActive = true;
  ASSERT_EQ(waits.size(), 1u);
  tick();
  EXPECT_EQ(view.status().text(), "Paused on your receiver.");  // the player is paused
  player.receiver.receiver = "Living room";
  tick();
  player.playImmediately(1);
  tick();
  EXPECT_EQ(view.status().text(), "Playing on Living room.");
  EXPECT_FALSE(kit::isShown(view.unmoved()));
  EXPECT_FALSE(kit::isShown(view.playAgain()));
  player.externalPlaybackActive = false;
  tick();
  EXPECT_EQ(view.status().text(), "Choose a receiver with the button beside this line.");
  EXPECT_EQ(waits.size(), 1u);  // one timeline, never more

  auto* picker = kit::find(view, "routePicker");
  EXPECT_EQ(picker->size(), QSize(44, 32));
  EXPECT_EQ(kit::find(view, "routePickerButton")->accessibleName(), "Choose a receiver");
  QMenu& menu = *kit::find<QMenu>(view, "routeMenu");
  ASSERT_EQ(menu.actions().size(), 2);
  // A renderer's own name is shown as it is: "&" is no shortcut mark.
  EXPECT_EQ(menu.actions()[1]->text().toStdString(), "Living room && hall");
  menu.actions()[1]->trigger();
  EXPECT_EQ(receivers.chosen(), "Living room & hall");
  kit::snapshot(view, "player_chrome", "video_cast_view");
}

// What the receiver reports, in the status line: where the title is, a seek it did not take (one
// line, with where it is), and a title it played to its end, with "Play again here" beside it, which
// asks for the title here, not on the receiver.
TEST_F(CastViewTest, TheStatusSaysWhatTheReceiverDidAndPlayAgainPlaysHere) {
  using Receiver = platform::cast::CastReceiverState;
  using Status = VideoAirPlayView::Status;
  EXPECT_EQ(VideoAirPlayView::statusText(false, false, {}, 0), Status{"Choose a receiver with the button beside this line."});
  EXPECT_EQ(VideoAirPlayView::statusText(true, true, Receiver{.receiver = "TV"}, 3), Status{"Paused on TV."});
  EXPECT_EQ(VideoAirPlayView::statusText(true, false, Receiver{.receiver = "TV", .unmovedSeek = 9.4}, 5.2),
            (Status{"Playing on TV.", "TV did not move to 0:09; it is at 0:05."}));
  EXPECT_EQ(VideoAirPlayView::statusText(true, true, Receiver{.receiver = "TV", .finished = true}, 0),
            (Status{"Finished on TV", "", true}));

  platform::cast::CastReceivers receivers;
  receivers.setOffered({"TV"});
  int plays = 0;
  int heres = 0;
  VideoAirPlayView view(session, after(), &receivers,
                        {.togglePlay = [&] { ++plays; }, .seek = {}, .playHere = [&] { ++heres; }});
  view.resize(720, 400);
  brand::brandPage(view);
  view.show();
  kit::settle();
  player.externalPlaybackActive = true;
  player.receiver = Receiver{.receiver = "TV", .unmovedSeek = 9};
  player.mediaTime = 5;
  tick();
  EXPECT_TRUE(kit::isShown(view.unmoved()));
  EXPECT_EQ(view.unmoved().text(), "TV did not move to 0:09; it is at 0:05.");
  kit::snapshot(view, "player_chrome", "video_cast_view_unmoved");
  player.receiver = Receiver{.receiver = "TV", .finished = true};
  tick();
  EXPECT_EQ(view.status().text(), "Finished on TV");
  EXPECT_FALSE(kit::isShown(view.unmoved()));
  ASSERT_TRUE(kit::isShown(view.playAgain()));
  EXPECT_EQ(view.playAgain().text(), "Play again here");
  kit::snapshot(view, "player_chrome", "video_cast_view_finished");
  kit::click(view.playAgain());
  EXPECT_EQ(heres, 1);
  EXPECT_EQ(plays, 0);
}

TEST_F(CastViewTest, ABindingStandsForItsGenerationAndOlderReportsDoNothing) {
  NativeAirPlayPlayer preview(session);
  auto& handoff = preview.coordinator();
  const auto first = handoff.bindingID();
  preview.setSession(session);
  EXPECT_EQ(handoff.bindingID(), first);
  EXPECT_TRUE(handoff.observing());

  session->stop();  // the generation rises
  preview.setSession(session);
  EXPECT_NE(handoff.bindingID(), first);
  preview.resize(320, 180);
  preview.show();
  kit::settle();
  EXPECT_FALSE(preview.readyForDisplay());  // a stopped session has no item: nothing to hand over
  handoff.handoffIfReady(first);
  EXPECT_FALSE(session->hasPreparationLayer());

  handoff.disconnect();
  EXPECT_FALSE(handoff.observing());
}

TEST_F(CastViewTest, ASessionNotReadyKeepsItsLayer) {
  session->stop();
  player.script.displayReadsUntilReady = 1000;  // the layer never gets ready: the session stays preparing
  auto task = platform::async::spawn(main.executor(), session->prepare({.url = "http://127.0.0.1:9/index.m3u8"}));
  queue.runPending();
  ASSERT_EQ(session->state(), VideoAirPlaySession::State::preparing);
  player.attachItem();
  VideoAirPlayView view(session, after());
  view.resize(640, 400);
  view.show();
  kit::settle();
  EXPECT_TRUE(view.preview().readyForDisplay());
  EXPECT_TRUE(session->hasPreparationLayer());
}

struct CastLabelTest : kit::ViewTest {};

TEST_F(CastLabelTest, PreparingKeepsTheWidthAndIconOnlyDropsTheWord) {
  PlayerAirPlayLabel label(false, false);
  label.show();
  kit::settle();
  const int width = label.sizeHint().width();
  EXPECT_FALSE(kit::find<QLabel>(label, "airPlaySymbol")->pixmap().isNull());
  label.setPreparing(true);
  kit::settle();
  EXPECT_EQ(label.sizeHint().width(), width);
  EXPECT_TRUE(kit::find<QLabel>(label, "airPlaySymbol")->pixmap().isNull());
  EXPECT_TRUE(kit::isShown(*kit::find(label, "airPlaySpinner")));
  EXPECT_EQ(kit::find<QLabel>(label, "airPlayWord")->text(), "Cast");
  label.setIconOnly(true);
  kit::settle();
  EXPECT_FALSE(kit::isShown(*kit::find(label, "airPlayWord")));
  EXPECT_EQ(label.sizeHint().width(), 16);
}

}  // namespace
}  // namespace tamsel::player::chrome

namespace tamsel::player::chrome {
namespace {

TEST(CastInlineControlsClock, MinutesBelowAnHourHoursFromThereNothingReadsZero) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},      {59.9, "0:59"},    {61, "1:01"},     {3599.5, "59:59"},
      {3600, "1:00:00"}, {7322, "2:02:02"}, {-4, "0:00"},     {std::nan(""), "0:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(CastInlineControls::clockText(seconds), text) << seconds;
}

}  // namespace
}  // namespace tamsel::player::chrome
