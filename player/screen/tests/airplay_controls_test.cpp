// The screen's AirPlay flow over the model on its scripted rig and the scripted system player: the
// button asks for consent first (its mode from the title), a cancelled consent starts nothing, a
// given one hands the title over once its sheet has gone, the AirPlay sheet follows the session
// with its status line, Escape brings playback back to the engine at the receiver's position, and a
// failed hand-off shows its alert until "OK".
#include "player/screen/airplay_controls.h"

#include <chrono>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "platform/cast/cast_player_memory.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/player_screen.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;
using chrome::AirPlayConsentMode;
using chrome::AirPlayConsentTexts;

struct AirPlayScreen : kit::ViewTest {
  AirPlayScreen() {
    rig.castPlayer = &player;
    rig.makeModel();
    rig.open(testing::fixtureSource("two-tracks.mp4"), 3, true);
    rig.model->setPrepareVideoAirPlaySource([this](std::optional<int>) { return road(); });
    screen = std::make_unique<PlayerScreen>(rig.model, rig.clock);
    screen->resize(960, 540);
    button = screen->airPlay().makeButton(screen.get());
    screen->show();
    kit::settle();
  }
  ~AirPlayScreen() override {
    screen.reset();
    rig.closeModel();
  }
  platform::async::Async<std::expected<VideoAirPlayInput, VideoAirPlayFailure>> road() {
    co_return VideoAirPlayInput{"http://127.0.0.1:9/road/index.m3u8", [count = cleanups]() -> platform::async::Async<void> {
                                  ++*count;
                                  co_return;
                                }};
  }
  // Lets the model and the session's 20 ms polls run until `done`.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      rig.clock.advance(20ms);
      rig.queue.runPending();
      kit::settle();
    }
    return done();
  }
  AirPlayControls& controls() { return screen->airPlay(); }
  QString text(const char* name) { return kit::find<QLabel>(*screen, name)->text(); }
  static QString of(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

  platform::cast::MemoryCastPlayer player;  // outlives the model
  testing::ModelRig rig;
  std::shared_ptr<std::atomic<int>> cleanups = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<PlayerScreen> screen;
  QToolButton* button = nullptr;
};

TEST_F(AirPlayScreen, ConsentThenTheSheetFollowsTheReceiverAndEscapeComesBackWhereItPlayed) {
  EXPECT_EQ(button->toolTip(), "Play video and audio using the native AirPlay player");
  EXPECT_EQ(button->accessibleName(), "AirPlay");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_GE(button->minimumWidth(), 44);
  EXPECT_GE(button->minimumHeight(), 44);

  kit::click(*button);
  kit::settle();
  ASSERT_TRUE(controls().consentSheet());
  EXPECT_TRUE(controls().confirmVideoAirPlay());
  EXPECT_TRUE(screen->transportVisible(1e9));  // the transport stays while consent is asked
  EXPECT_EQ(text("consentDelivery"), of(AirPlayConsentTexts::of(AirPlayConsentMode::local).delivery));
  EXPECT_EQ(kit::find(*screen, "airPlayConsent")->size(), chrome::AirPlayConsentView::sheetSize);
  kit::snapshot(*screen, "player_screen", "airplay_consent");
  // The backdrop keeps clicks from the picture: no play/pause toggle once the double click is out.
  const auto toggles = rig.model->toggles().count;
  QTest::mouseClick(controls().consentSheet(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_FALSE(until([&] { return rig.model->toggles().count != toggles; }));
  ASSERT_TRUE(controls().consentSheet());

  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  kit::settle();
  EXPECT_FALSE(controls().confirmVideoAirPlay());
  EXPECT_FALSE(controls().pendingAirPlayStart());
  EXPECT_FALSE(controls().consentSheet());  // gone before the hand-off began
  ASSERT_TRUE(until([&] { return controls().videoAirPlayPresented(); }));
  EXPECT_EQ(player.assets, std::vector<std::string>{"http://127.0.0.1:9/road/index.m3u8"});
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(controls().airPlaySheet());
  EXPECT_EQ(text("airPlaySheetTitle"), "AirPlay");
  EXPECT_EQ(text("airPlayStatus"), "Choose a receiver in the player controls.");
  player.externalPlaybackActive = true;
  ASSERT_TRUE(until([&] { return text("airPlayStatus") == "Playing on your AirPlay receiver."; }));
  kit::snapshot(*screen, "player_screen", "airplay_sheet");

  player.mediaTime = 7.5;
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(kit::find<QPushButton>(*screen, "returnToPlayer"), &escape);
  kit::settle();
  EXPECT_FALSE(controls().videoAirPlayPresented());
  EXPECT_FALSE(rig.model->videoAirPlaySession());
  ASSERT_TRUE(until([&] { return *cleanups == 1 && rig.model->pendingWork() == 0; }));
  EXPECT_EQ(rig.engine().resumptions, 1);
  ASSERT_FALSE(rig.engine().seeks.empty());
  EXPECT_NEAR(rig.engine().seeks.back().first, 7.5, 1e-9);
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(AirPlayScreen, CancelStartsNothingAndServerTitlesGetTheirModes) {
  kit::click(*button);
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentCancel"));
  kit::settle();
  EXPECT_FALSE(controls().confirmVideoAirPlay());
  EXPECT_FALSE(controls().pendingAirPlayStart());
  EXPECT_FALSE(until([&] { return !player.assets.empty(); }));
  EXPECT_FALSE(rig.model->videoAirPlayPreparing());

  // A server title: the compatibility hook is set by the media library for those only.
  rig.model->setPrepareCompatibilityVideoAirPlaySource([this](std::optional<int>) { return road(); });
  kit::click(*button);
  kit::settle();
  EXPECT_EQ(text("consentDelivery"), of(AirPlayConsentTexts::of(AirPlayConsentMode::serverStreaming).delivery));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(kit::find<QPushButton>(*screen, "consentProceed"), &escape);  // Escape cancels
  kit::settle();
  EXPECT_FALSE(controls().confirmVideoAirPlay());
  controls().askCompatibilityVideoAirPlay();
  kit::settle();
  EXPECT_TRUE(controls().confirmCompatibilityVideoAirPlay());
  EXPECT_EQ(text("consentTitle"), "Use AirPlay compatibility mode?");

  // The title stops being a server title between consent and the task: nothing starts.
  rig.model->setPrepareCompatibilityVideoAirPlaySource({});
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  kit::settle();
  EXPECT_FALSE(until([&] { return !player.assets.empty(); }));
  EXPECT_FALSE(rig.model->videoAirPlayError());
}

TEST_F(AirPlayScreen, WhilePreparingTheButtonSaysSoAndDoesNothing) {
  player.hold = platform::cast::MemoryCastPlayer::Hold::playable;
  controls().askVideoAirPlay();
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  ASSERT_TRUE(until([&] { return player.holding(); }));
  EXPECT_TRUE(rig.model->videoAirPlayPreparing());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->accessibleName(), "Preparing AirPlay");
  EXPECT_TRUE(kit::isShown(*kit::find(*button, "airPlaySpinner")));
  kit::click(*button);
  kit::settle();
  EXPECT_FALSE(controls().confirmVideoAirPlay());
  EXPECT_FALSE(controls().consentSheet());
  EXPECT_TRUE(screen->transportVisible(1e9));  // the transport stays while a hand-off is prepared

  rig.model->finishVideoAirPlay(true, std::nullopt);
  ASSERT_TRUE(until([&] { return rig.model->pendingWork() == 0 && !rig.model->videoAirPlayPreparing(); }));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->accessibleName(), "AirPlay");
  EXPECT_FALSE(controls().videoAirPlayPresented());
}

TEST_F(AirPlayScreen, AFailedHandOffShowsItsAlertUntilOK) {
  player.script.playable = false;
  controls().askVideoAirPlay();
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  ASSERT_TRUE(until([&] { return controls().alert() != nullptr; }));
  ASSERT_TRUE(rig.model->videoAirPlayError());
  EXPECT_EQ(text("airPlayAlertTitle"), "AirPlay");
  EXPECT_EQ(text("airPlayAlertMessage").toStdString(), *rig.model->videoAirPlayError());
  EXPECT_FALSE(controls().videoAirPlayPresented());
  kit::snapshot(*screen, "player_screen", "airplay_alert");
  kit::click(*kit::find<QPushButton>(*screen, "airPlayAlertOK"));
  kit::settle();
  EXPECT_FALSE(controls().videoAirPlayFailure());
  EXPECT_FALSE(controls().alert());
  ASSERT_TRUE(until([&] { return rig.model->pendingWork() == 0; }));
  EXPECT_FALSE(rig.engine().suspended);
}

}  // namespace
}  // namespace tamsel::player::screen
