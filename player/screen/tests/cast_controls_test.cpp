// The screen's AirPlay flow over the model on its scripted rig and the scripted system player: the
// button asks for consent first (its mode from the title), a cancelled consent starts nothing, a
// given one hands the title over once its sheet has gone, the AirPlay sheet follows the session
// with its status line, Escape brings playback back to the engine at the receiver's position, and a
// failed hand-off shows its alert until "OK".
#include "player/screen/cast_controls.h"

#include <algorithm>
#include <chrono>

#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "platform/cast/cast_player_memory.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/player_screen.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;
using chrome::AirPlayConsentMode;
using chrome::CastConsentTexts;

struct CastScreen : kit::ViewTest {
  CastScreen() {
    rig.castPlayer = &player;
    rig.makeModel();
    rig.open(testing::fixtureSource("two-tracks.mp4"), 3, true);
    rig.model->setPrepareVideoAirPlaySource([this](std::optional<int>) { return road(); });
    screen = std::make_unique<PlayerScreen>(rig.model, rig.clock);
    screen->resize(960, 540);
    screen->show();
    kit::settle();
    button = kit::find<QToolButton>(screen->transportBar(), "videoAirPlayButton");
  }
  ~CastScreen() override {
    screen.reset();
    rig.closeModel();
  }
  platform::async::Async<std::expected<VideoAirPlayInput, VideoCastFailure>> road() {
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
  CastControls& controls() { return screen->airPlay(); }
  QString text(const char* name) { return kit::find<QLabel>(*screen, name)->text(); }
  static QString of(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

  platform::cast::MemoryCastPlayer player;  // outlives the model
  testing::ModelRig rig;
  std::shared_ptr<std::atomic<int>> cleanups = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<PlayerScreen> screen;
  QToolButton* button = nullptr;
};

TEST_F(CastScreen, ConsentThenTheSheetFollowsTheReceiverAndEscapeComesBackWhereItPlayed) {
  EXPECT_EQ(button->toolTip(), "Play video and audio on a receiver on your network");
  EXPECT_EQ(button->accessibleName(), "Cast");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_GE(button->minimumWidth(), 44);
  EXPECT_GE(button->minimumHeight(), 44);

  kit::click(*button);
  kit::settle();
  ASSERT_TRUE(controls().consentSheet());
  EXPECT_TRUE(controls().confirmVideoAirPlay());
  EXPECT_TRUE(screen->transportVisible(1e9));  // the transport stays while consent is asked
  EXPECT_EQ(text("consentDelivery"), of(CastConsentTexts::of(AirPlayConsentMode::local).delivery));
  const QSize consent = kit::find(*screen, "airPlayConsent")->size();  // as tall as its texts
  EXPECT_EQ(consent.width(), chrome::AirPlayConsentView::sheetSize.width());
  EXPECT_LT(consent.height(), chrome::AirPlayConsentView::sheetSize.height());
  kit::snapshot(*screen, "player_screen", "cast_consent");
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
  EXPECT_EQ(text("airPlaySheetTitle"), "Cast");
  EXPECT_EQ(text("airPlayStatus"), "Choose a receiver with the button beside this line.");
  player.externalPlaybackActive = true;
  ASSERT_TRUE(until([&] { return text("airPlayStatus") == "Playing on your receiver."; }));
  kit::snapshot(*screen, "player_screen", "cast_sheet");

  player.mediaTime = 7.5;
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(kit::find<QPushButton>(*screen, "returnToPlayer"), &escape);
  kit::settle();
  EXPECT_FALSE(controls().videoAirPlayPresented());
  EXPECT_FALSE(rig.model->videoAirPlaySession());
  // The road's cleanup runs on the pool: waited for in real time.
  ASSERT_TRUE(rig.until([&] { return *cleanups == 1 && rig.model->pendingWork() == 0; }));
  kit::settle();
  EXPECT_EQ(rig.engine().resumptions, 1);
  ASSERT_FALSE(rig.engine().seeks.empty());
  EXPECT_NEAR(rig.engine().seeks.back().first, 7.5, 1e-9);
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(CastScreen, CancelStartsNothingAndServerTitlesGetTheirModes) {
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
  EXPECT_EQ(text("consentDelivery"), of(CastConsentTexts::of(AirPlayConsentMode::serverStreaming).delivery));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(kit::find<QPushButton>(*screen, "consentProceed"), &escape);  // Escape cancels
  kit::settle();
  EXPECT_FALSE(controls().confirmVideoAirPlay());
  const auto items = screen->menuItems();
  const auto compatibility = std::ranges::find(items, std::string("Cast \u2014 Compatibility\u2026"), &MenuItem::title);
  ASSERT_NE(compatibility, items.end()) << "a server title has the menu's compatibility entry";
  EXPECT_TRUE(compatibility->enabled);
  compatibility->action();
  kit::settle();
  EXPECT_TRUE(controls().confirmCompatibilityVideoAirPlay());
  EXPECT_EQ(text("consentTitle"), "Use cast compatibility mode?");

  // The title stops being a server title between consent and the task: nothing starts.
  rig.model->setPrepareCompatibilityVideoAirPlaySource({});
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  kit::settle();
  EXPECT_FALSE(until([&] { return !player.assets.empty(); }));
  EXPECT_FALSE(rig.model->videoAirPlayError());
}

TEST_F(CastScreen, WhilePreparingTheButtonSaysSoAndDoesNothing) {
  player.hold = platform::cast::MemoryCastPlayer::Hold::playable;
  controls().askVideoAirPlay();
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  ASSERT_TRUE(until([&] { return player.holding(); }));
  EXPECT_TRUE(rig.model->videoAirPlayPreparing());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->accessibleName(), "Preparing to Cast");
  EXPECT_TRUE(kit::isShown(*kit::find(*button, "airPlaySpinner")));
  kit::click(*button);
  kit::settle();
  EXPECT_FALSE(controls().confirmVideoAirPlay());
  EXPECT_FALSE(controls().consentSheet());
  EXPECT_TRUE(screen->transportVisible(1e9));  // the transport stays while a hand-off is prepared

  rig.model->finishVideoAirPlay(true, std::nullopt);
  ASSERT_TRUE(rig.until([&] { return rig.model->pendingWork() == 0 && !rig.model->videoAirPlayPreparing(); }));
  kit::settle();
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->accessibleName(), "Cast");
  EXPECT_FALSE(controls().videoAirPlayPresented());
}

TEST_F(CastScreen, AFailedHandOffShowsItsAlertUntilOK) {
  player.script.playable = false;
  controls().askVideoAirPlay();
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  ASSERT_TRUE(until([&] { return controls().alert() != nullptr; }));
  ASSERT_TRUE(rig.model->videoAirPlayError());
  EXPECT_EQ(text("airPlayAlertTitle"), "Cast");
  EXPECT_EQ(text("airPlayAlertMessage").toStdString(), *rig.model->videoAirPlayError());
  EXPECT_EQ(text("airPlayAlertAdvice"), CastControls::adviceText);
  EXPECT_FALSE(rig.engine().suspended) << "the title plays here again at once";
  EXPECT_FALSE(controls().videoAirPlayPresented());
  kit::snapshot(*screen, "player_screen", "cast_alert");
  kit::click(*kit::find<QPushButton>(*screen, "airPlayAlertOK"));
  kit::settle();
  EXPECT_FALSE(controls().videoAirPlayFailure());
  EXPECT_FALSE(controls().alert());
  ASSERT_TRUE(rig.until([&] { return rig.model->pendingWork() == 0; }));
  EXPECT_FALSE(rig.engine().suspended);
}

// The Cast sheet over a playing title takes its own clicks and keys: Tab goes round its controls
// and reaches the receiver picker, the picker's menu chooses a receiver, "Return to Player" brings
// the title back, and nothing reaches the picture underneath.
TEST_F(CastScreen, TheCastSheetsPickerAndReturnTakeTheClicksAndTabReachesThePicker) {
  platform::cast::CastReceivers receivers;
  receivers.setOffered({"Living Room", "Kitchen"});
  controls().setReceivers(&receivers);
  kit::click(*button);
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  ASSERT_TRUE(until([&] { return controls().airPlaySheet() != nullptr; }));
  QWidget* sheet = controls().airPlaySheet();
  auto* picker = kit::find<QToolButton>(*sheet, "routePickerButton");
  ASSERT_NE(picker, nullptr);
  const auto toggles = rig.model->toggles().count;

  bool reached = false;
  for (int i = 0; i < 8 && !reached; ++i) {
    kit::press(*screen, Qt::Key_Tab);
    ASSERT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "Tab left the sheet at step " << i;
    reached = QApplication::focusWidget() == picker;
  }
  EXPECT_TRUE(reached);

  // The picker's menu runs its own event loop: the receiver is picked from inside it.
  bool menuShown = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    menuShown = menu->objectName() == "routeMenu";
    for (QAction* action : menu->actions())
      if (action->text() == "Kitchen") kit::click(*menu, menu->actionGeometry(action).center());
    if (menu->isVisible()) menu->close();
  });
  kit::click(*picker);
  kit::settle();
  EXPECT_TRUE(menuShown);
  EXPECT_EQ(receivers.chosen(), "Kitchen");

  kit::click(*kit::find<QPushButton>(*sheet, "returnToPlayer"));
  kit::settle();
  EXPECT_FALSE(controls().videoAirPlayPresented());
  EXPECT_FALSE(until([&] { return rig.model->toggles().count != toggles; }));
  controls().setReceivers(nullptr);
}

// The consent and the cast sheet: Tab walks each one's controls in reading order with their rings,
// and Escape or Ctrl+W (pressed to the window, as a user presses them) closes each, leaving the window
// up: the consent starts nothing, the cast sheet comes back to the player.
TEST_F(CastScreen, ItsSheetsWalkByTabAndCloseOnEscapeAndCtrlW) {
  player.script.itemDuration = 60;  // the receiver knows the length: its track takes the keyboard
  bool walked = false;
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers{}},
                                       std::pair{Qt::Key_W, Qt::KeyboardModifiers{Qt::ControlModifier}}}) {
    SCOPED_TRACE(key);
    kit::click(*button);
    kit::settle();
    ASSERT_NE(controls().consentSheet(), nullptr);
    if (!walked)
      kit::expectKeyboardWalk(*controls().consentSheet(), {"consentScroll", "consentCancel", "consentProceed"});
    kit::press(*controls().consentSheet(), key, modifiers);
    kit::settle();
    EXPECT_FALSE(controls().consentSheet());
    EXPECT_FALSE(controls().confirmVideoAirPlay());
    EXPECT_TRUE(kit::isShown(*screen));

    kit::click(*button);
    kit::settle();
    kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
    ASSERT_TRUE(until([&] { return controls().airPlaySheet() != nullptr; }));
    if (!walked)
      kit::expectKeyboardWalk(*controls().airPlaySheet(), {"returnToPlayer", "airPlayPlayPause", "airPlayScrubber",
                                                          "routePickerButton", "airPlayExplanationScroll"});
    walked = true;
    kit::press(*controls().airPlaySheet(), key, modifiers);
    kit::settle();
    EXPECT_FALSE(controls().videoAirPlayPresented());
    EXPECT_TRUE(kit::isShown(*screen));
    ASSERT_TRUE(rig.until([&] { return rig.model->pendingWork() == 0; }));
    kit::settle();
  }
}

// Played to its end on the receiver, which may report its position reset once stopped, the sheet
// closes two ways: "Play again here" plays the title in the player from its start, "Return to
// Player" leaves the player at the title's end, whose last picture it shows.
TEST_F(CastScreen, AtTheEndPlayAgainHerePlaysInThePlayerAndReturnStandsAtTheEnd) {
  using Seek = std::pair<double, std::optional<bool>>;
  const struct {
    const char* button;
    Seek seek;
  } cases[] = {{"playAgainHere", {0, true}}, {"returnToPlayer", {10, false}}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    kit::click(*button);
    kit::settle();
    kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
    ASSERT_TRUE(until([&] { return controls().airPlaySheet() != nullptr; }));
    QWidget* sheet = controls().airPlaySheet();
    player.externalPlaybackActive = true;
    player.receiver = {.receiver = "TV", .finished = true};
    player.mediaTime = 0;
    player.playToEnd();
    auto* again = kit::find<QPushButton>(*sheet, "playAgainHere");
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(until([&] { return kit::isShown(*again); }));
    const std::size_t receiverPlays = player.plays.size();
    kit::click(*kit::find<QPushButton>(*sheet, c.button));
    kit::settle();
    EXPECT_FALSE(controls().videoAirPlayPresented());
    EXPECT_FALSE(rig.model->videoAirPlaySession());
    ASSERT_FALSE(rig.engine().seeks.empty());
    EXPECT_EQ(rig.engine().seeks.back(), c.seek);
    EXPECT_EQ(player.plays.size(), receiverPlays);
    ++round;
    ASSERT_TRUE(rig.until([&] { return *cleanups == round && rig.model->pendingWork() == 0; }));
    ASSERT_TRUE(until([&] { return controls().airPlaySheet() == nullptr && button->isEnabled(); }));
    player.externalPlaybackActive = false;
    player.receiver = {};
  }
}

// While the title casts the modal Cast sheet carries the transport: its preview's inline controls
// pause, play and seek the receiver through the model (its play intent follows), the arrows seek by
// 5 s, and the window's own transport underneath takes no click.
TEST_F(CastScreen, TheCastSheetsInlineControlsPausePlayAndSeekTheReceiver) {
  player.script.itemDuration = 60;
  kit::click(*button);
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  ASSERT_TRUE(until([&] { return controls().airPlaySheet() != nullptr; }));
  QWidget* sheet = controls().airPlaySheet();
  auto* playPause = kit::find<QToolButton>(*sheet, "airPlayPlayPause");
  auto* track = kit::find<QSlider>(*sheet, "airPlayScrubber");
  ASSERT_TRUE(playPause && track);
  ASSERT_TRUE(until([&] { return !player.isPaused(); }));  // the hand-off plays on, as it played here
  player.mediaTime = 12.4;
  rig.clock.advance(1s);  // the sheet's one-second refresh
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(*sheet, "airPlayTime")->text(), "0:12 / 1:00");
  EXPECT_EQ(playPause->accessibleName(), "Pause");
  kit::snapshot(*screen, "player_screen", "cast_sheet_controls");

  kit::click(*playPause);
  EXPECT_TRUE(player.isPaused());
  EXPECT_FALSE(rig.model->wantsPlaying());
  EXPECT_EQ(playPause->accessibleName(), "Play");
  kit::click(*playPause);
  EXPECT_FALSE(player.isPaused());
  EXPECT_TRUE(rig.model->wantsPlaying());

  // Three quarters along the track: 45 s, give or take the handle's width.
  const std::size_t handOffSeeks = player.seeks.size();
  kit::click(*track, QPoint(track->width() * 3 / 4, track->height() / 2));
  ASSERT_TRUE(until([&] { return player.seeks.size() > handOffSeeks; }));
  EXPECT_NEAR(player.seeks.back(), 45, 2);
  EXPECT_EQ(kit::find<QLabel>(*sheet, "airPlayTime")->text(),
            chrome::CastInlineControls::clockText(player.seeks.back()) + " / 1:00");
  const double from = player.seeks.back();  // the handle stays there while the receiver seeks
  track->setFocus();
  kit::press(*screen, Qt::Key_Right);
  ASSERT_TRUE(until([&] { return player.seeks.size() > handOffSeeks + 1; }));
  EXPECT_NEAR(player.seeks.back(), from + 5, 0.1);

  // The window's transport lies under the sheet: a click there would land on the sheet.
  auto* windowCaptions = kit::find(screen->transportBar(), "captionsButton");
  ASSERT_NE(windowCaptions, nullptr);
  EXPECT_NE(kit::unclickable(*windowCaptions, windowCaptions->rect().center()), "");
  kit::expectSoundLayout(*screen);
}

// The failure alert goes with "OK", Return and Escape alike, and none of them reaches the picture.
TEST_F(CastScreen, TheFailureAlertDismissesWithOKReturnAndEscape) {
  player.script.playable = false;
  const std::pair<const char*, std::function<void(QWidget&)>> dismissals[] = {
      {"OK", [](QWidget& alert) { kit::click(*kit::find<QPushButton>(alert, "airPlayAlertOK")); }},
      {"Return", [this](QWidget&) { kit::press(*screen, Qt::Key_Return); }},
      {"Escape", [this](QWidget&) { kit::press(*screen, Qt::Key_Escape); }},
      {"Ctrl+W", [this](QWidget&) { kit::press(*screen, Qt::Key_W, Qt::ControlModifier); }},
  };
  for (const auto& [name, dismiss] : dismissals) {
    controls().askVideoAirPlay();
    kit::settle();
    kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
    ASSERT_TRUE(until([&] { return controls().alert() != nullptr; })) << name;
    QWidget* alert = controls().alert();
    EXPECT_TRUE(alert->isAncestorOf(QApplication::focusWidget())) << name << ": the alert takes the keyboard";
    kit::expectSoundLayout(*screen);
    const auto toggles = rig.model->toggles().count;
    dismiss(*alert);
    kit::settle();
    EXPECT_FALSE(controls().alert()) << name;
    EXPECT_FALSE(controls().videoAirPlayFailure()) << name;
    EXPECT_FALSE(until([&] { return rig.model->toggles().count != toggles; })) << name;
    ASSERT_TRUE(rig.until([&] { return rig.model->pendingWork() == 0; }));
    kit::settle();
  }
}

// The real pieces: the local file repackaged on loopback and played by the simulated receiver on the
// rig's clock, from the button to the sheet and back.
struct SimulatedReceiverScreen : kit::ViewTest {
  SimulatedReceiverScreen() {
    rig.castPlayer = &receiver;
    rig.makeModel();
    rig.open(testing::fixtureSource("two-tracks.mp4"), 2, true);
    screen = std::make_unique<PlayerScreen>(rig.model, rig.clock);
    screen->resize(960, 540);
    screen->show();
    kit::settle();
    button = kit::find<QToolButton>(screen->transportBar(), "videoAirPlayButton");
  }
  ~SimulatedReceiverScreen() override {
    screen.reset();
    rig.closeModel();
    receiver.settle();
  }
  // Runs the model, the receiver and Qt until `done`, stepping the clock whenever they all wait.
  bool steps(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
      receiver.settle();
      kit::settle();
      if (done()) return true;
      if (rig.queue.runPending() == 0) rig.clock.advance(50ms);
    }
    return done();
  }
  QString status() { return kit::find<QLabel>(*screen, "airPlayStatus")->text(); }

  testing::ModelRig rig;
  platform::cast::SimulatedReceiver receiver{rig.clock};  // the model is closed before it goes
  std::unique_ptr<PlayerScreen> screen;
  QToolButton* button = nullptr;
};

TEST_F(SimulatedReceiverScreen, SendsTheVideoToTheReceiverAndBack) {
  kit::click(*button);
  kit::settle();
  kit::click(*kit::find<QPushButton>(*screen, "consentProceed"));
  // The repackaging runs on the pool in real time, with the clock (and the session's 20 s limit)
  // standing; the receiver's preparation then runs on the clock.
  ASSERT_TRUE(rig.until([&] { return !receiver.fetched().empty() || rig.model->videoAirPlayError(); }));
  ASSERT_TRUE(steps([&] { return screen->airPlay().videoAirPlayPresented() || rig.model->videoAirPlayError(); }))
      << receiver.failure().value_or("");
  ASSERT_TRUE(screen->airPlay().videoAirPlayPresented()) << rig.model->videoAirPlayError().value_or("");
  EXPECT_EQ(rig.model->videoAirPlayDelivery(), VideoAirPlayInput::Delivery::localRepackage);
  ASSERT_TRUE(steps([&] { return status() == "Playing on your receiver."; }));
  ASSERT_TRUE(steps([&] { return receiver.position() >= 3 || receiver.failure(); }));
  EXPECT_FALSE(receiver.failure()) << *receiver.failure();

  kit::click(*kit::find<QPushButton>(*screen, "returnToPlayer"));
  kit::settle();
  EXPECT_FALSE(rig.model->videoAirPlaySession());
  ASSERT_FALSE(rig.engine().seeks.empty());
  EXPECT_GE(rig.engine().seeks.back().first, 3);
  EXPECT_NEAR(rig.engine().seeks.back().first, receiver.position(), 0.15);
  EXPECT_FALSE(rig.engine().suspended);
  EXPECT_TRUE(rig.until([&] { return rig.model->pendingWork() == 0; }));  // the repackager stopped
  kit::settle();
  EXPECT_FALSE(screen->airPlay().airPlaySheet());
}

}  // namespace
}  // namespace tamsel::player::screen
