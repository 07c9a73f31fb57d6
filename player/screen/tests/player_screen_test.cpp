// The player screen over the model on its scripted rig, on Qt's offscreen platform, with the rig's
// manual clock driving every wait: the messages and buffering mark follow the model; the transport
// hides at 3.0 s of plain playback under the pointer and at once when the pointer leaves; keys act
// once per press (Space toggles once); seek notes add up and go after 1.1 s; the fill label; the
// single click waits out the double click; retry gives way to "Reconnecting…"; snapshots of the states.
#include "player/screen/player_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <deque>

#include <QContextMenuEvent>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QLabel>
#include <QScrollArea>
#include <QPushButton>
#include <QWheelEvent>

#include "platform/async/continuation.h"
#include "platform/ui/testing/contrast_check.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/browse/up_next_layer.h"
#include "player/captions/views/caption_overlay.h"
#include "player/brand/brand.h"
#include "player/chrome/chip.h"
#include "player/chrome/video_view.h"
#include "player/screen/cast_controls.h"
#include "player/screen/audio_preference_ask.h"
#include "player/screen/playhead.h"
#include "player/screen/scrub/scrubber.h"
#include "player/screen/transport_bar.h"
#include "player/screen/volume_pill.h"
#include "platform/cloud_kv/cloud_kv_memory.h"
#include "player/brand/caption_names.h"
#include "player/model/tests/model_rig.h"
#include "player/stats/tests/sampler_rig.h"
#include "player/stats/views/stats_overlay_host.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;
using testing::ModelRig;
using State = PlaybackEngineState;

struct ScreenRig : kit::ViewTest {
  ModelRig rig;
  std::unique_ptr<PlayerScreen> screen;

  ScreenRig() {
    screen = std::make_unique<PlayerScreen>(rig.model, rig.clock);
    screen->resize(960, 540);
    screen->show();
    screen->activateWindow();
    kit::settle();
  }
  ~ScreenRig() override { screen.reset(); }

  void advance(double seconds) {
    // In steps, so the 0.5 s refresh loop runs as it would.
    for (double left = seconds; left > 1e-9; left -= 0.1) {
      rig.clock.advance(platform::Clock::durationOf(std::min(0.1, left)));
      kit::settle();
    }
  }
  void report(State state) {
    rig.engine().report(state);
    rig.until([&] { return rig.model->state() == state; });
    kit::settle();
  }
  QString message() { return kit::find<QLabel>(*screen, "messageText")->text(); }
  bool shown(const char* name) { return kit::isShown(*kit::find(*screen, name)); }
  void press(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(screen.get(), &event);
  }
};

TEST_F(ScreenRig, MessagesAndBufferingMarkFollowTheModel) {
  EXPECT_EQ(message(), "Open a file to play it.");
  EXPECT_FALSE(shown("buffering"));
  EXPECT_FALSE(shown("video"));
  EXPECT_TRUE(screen->transportShown());  // nothing to play keeps it up
  kit::snapshot(*screen, "player_screen", "empty");

  rig.engines.hold = true;
  auto opening = platform::async::spawn(rig.actor.executor(), [this]() -> platform::async::Async<void> {
    co_await rig.model->open(testing::fixtureSource("two-tracks.mp4"), "Night Walk", std::nullopt, 0, true);
  });
  rig.until([&] { return !rig.engines.held.empty(); });
  kit::settle();
  EXPECT_EQ(message(), "Opening Night Walk\u2026");
  kit::snapshot(*screen, "player_screen", "opening");
  rig.engines.failPrepare = std::nullopt;
  rig.engines.answer();
  ASSERT_TRUE(rig.until([&] { return opening.isFinished(); }));
  kit::settle();
  EXPECT_FALSE(shown("message"));
  EXPECT_TRUE(shown("video"));
  report(State{State::Kind::buffering});
  EXPECT_TRUE(shown("buffering"));
  report(State{State::Kind::playing});
  EXPECT_FALSE(shown("buffering"));
  report(State::failed("the decoder stopped"));
  EXPECT_EQ(message(), "the decoder stopped");
  EXPECT_FALSE(shown("buffering"));
  kit::snapshot(*screen, "player_screen", "failed");
}

TEST_F(ScreenRig, AFailedOpenShowsWhyAndNoMark) {
  rig.engines.failPrepare = "no such file";
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  ASSERT_TRUE(rig.model->openError());
  EXPECT_EQ(message().toStdString(), "Couldn't open " + rig.model->title() + ": no such file");
  EXPECT_FALSE(shown("buffering"));
}

// A failed open that can be reopened offers "Retry"; pressing it shows "Reconnecting…" in the
// button's place until the reopened title plays, and the message goes.
TEST_F(ScreenRig, RetryGivesWayToReconnectingUntilTheTitlePlays) {
  rig.engines.failPrepare = "offline";
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  ASSERT_TRUE(rig.model->openError());
  EXPECT_FALSE(shown("retryButton"));  // a file with no reopen hook cannot be retried

  std::deque<platform::async::CheckedContinuation<void>> held;
  rig.model->setReopenSource([&](double) -> platform::async::Async<std::expected<std::shared_ptr<ByteSource>, std::string>> {
    co_await platform::async::withCheckedContinuation<void>(
        [&](platform::async::CheckedContinuation<void> answer) { held.push_back(answer); });
    co_return testing::fixtureSource("two-tracks.mp4");
  });
  kit::settle();  // the library gives the way back after the open returned
  ASSERT_TRUE(rig.model->canRetry());
  EXPECT_TRUE(shown("retryButton"));
  EXPECT_FALSE(shown("reconnecting"));

  rig.engines.failPrepare.reset();
  QTest::mouseClick(kit::find<QPushButton>(*screen, "retryButton"), Qt::LeftButton);
  rig.until([&] { return !held.empty(); });
  kit::settle();
  EXPECT_TRUE(rig.model->isRetrying());
  EXPECT_TRUE(shown("reconnecting"));
  EXPECT_FALSE(shown("retryButton"));

  held.front().resume();
  rig.until([&] { return !rig.model->isRetrying() && rig.model->engine() != nullptr; });
  kit::settle();
  EXPECT_FALSE(shown("reconnecting"));
  EXPECT_FALSE(shown("retryButton"));
  EXPECT_FALSE(rig.model->openError());
}

TEST_F(ScreenRig, TransportHidesAtThreeSecondsOfPlaybackAndWhenThePointerLeaves) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::playing});
  screen->report(PlayerScreen::Activity::input);  // the pointer over the screen
  EXPECT_TRUE(screen->transportShown());
  advance(2.9);
  EXPECT_TRUE(screen->transportShown());
  advance(0.6);  // the first refresh at or past 3.0 s
  EXPECT_FALSE(screen->transportShown());
  EXPECT_TRUE(kit::find(*screen, "transport")->testAttribute(Qt::WA_TransparentForMouseEvents));
  advance(0.3);
  EXPECT_FALSE(shown("transport"));
  EXPECT_FALSE(shown("scrim"));
  EXPECT_FALSE(shown("volumePill"));
  EXPECT_EQ(screen->cursor().shape(), Qt::BlankCursor);
  screen->report(PlayerScreen::Activity::input);
  EXPECT_TRUE(screen->transportShown());  // shown at once by the input
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(screen.get(), &leave);
  EXPECT_FALSE(screen->transportShown());
  // Pausing brings it back as soon as the model reports it; a tracked menu keeps it.
  report(State{State::Kind::paused});
  EXPECT_TRUE(screen->transportShown());
  report(State{State::Kind::playing});
  screen->refreshTransport();
  EXPECT_FALSE(screen->transportShown());
  screen->report(PlayerScreen::Activity::menuOpened);
  EXPECT_TRUE(screen->transportShown());
  advance(5);
  EXPECT_TRUE(screen->transportShown());
}

// A bright picture as a title may show one: white above, lines of dark text across the middle, a
// cyan bar along the bottom. The controls' places are plain colour, so what is measured there is the
// control against the darkened picture. `lettered` false: all white, a snowfield's, where the centre's
// glyphs lie on the white too and not on the lettering.
VideoFrame brightPicture(QSize size, bool lettered = true) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  if (lettered) {
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(size.height() / 14);
    painter.setFont(font);
    painter.drawText(QRect(0, size.height() * 3 / 10, size.width(), size.height() * 3 / 10), Qt::AlignCenter,
                     "SUMMER SALE\nEVERYTHING MUST GO");
    painter.fillRect(QRect(0, size.height() * 3 / 4, size.width(), size.height() / 4), Qt::cyan);
  }
  painter.end();
  auto pixels = std::make_shared<PixelBuffer>();
  pixels->format = PixelBuffer::Format::bgra;
  pixels->width = size.width();
  pixels->height = size.height();
  pixels->bytesPerRow[0] = size.width() * 4;
  pixels->bytes.resize(std::size_t(size.width()) * size.height() * 4);
  for (int y = 0; y < size.height(); ++y)
    std::memcpy(pixels->bytes.data() + std::size_t(y) * pixels->bytesPerRow[0], image.constScanLine(y),
                std::size_t(pixels->bytesPerRow[0]));  // ARGB32 is B, G, R, A in memory
  return {std::move(pixels)};
}

// The contrast of a control's drawing against what it lies on in `drawn`: its farthest pixel from the
// most frequent colour of its rectangle (the picture as the scrim leaves it).
double controlContrast(QWidget& control, QWidget& root, const QImage& drawn) {
  const QRect area = QRect(control.mapTo(&root, QPoint(0, 0)), control.size()).intersected(drawn.rect());
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[drawn.pixel(x, y) | 0xFF000000u];
  const QRgb ground =
      std::ranges::max_element(counts, [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  double best = 1;
  for (const auto& [colour, count] : counts) best = std::max(best, kit::contrastRatio(QColor(colour), QColor(ground)));
  return best;
}

// A glyph's contrast as its user sees it: the farthest colour from the rectangle's most frequent one
// that still makes a share of it (a hundredth, as the running check on the X server counts ink), so
// that one bright pixel of an anti-aliased edge cannot stand for a glyph that reads faintly.
double glyphContrast(QWidget& control, QWidget& root, const QImage& drawn) {
  const QRect area = QRect(control.mapTo(&root, QPoint(0, 0)), control.size()).intersected(drawn.rect());
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[drawn.pixel(x, y) | 0xFF000000u];
  const QRgb ground =
      std::ranges::max_element(counts, [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  std::vector<std::pair<double, int>> ratios;
  for (const auto& [colour, count] : counts) ratios.emplace_back(kit::contrastRatio(QColor(colour), QColor(ground)), count);
  std::ranges::sort(ratios, std::greater{});
  const int share = std::max(6, area.width() * area.height() / 100);
  int held = 0;
  for (const auto& [ratio, count] : ratios)
    if ((held += count) >= share) return ratio;
  return 1;
}

// Over a bright picture the controls stay readable while the title plays and while it is paused: their
// texts 4.5:1 (the snapshot's contrast check) and their icons 3:1 on the picture the scrim darkens.
TEST_F(ScreenRig, ControlsStayReadableOverABrightPicture) {
  screen = std::make_unique<PlayerScreen>(rig.model, rig.clock, [] {}, [] {});
  screen->show();
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  struct Case {
    const char* name;
    QSize size;
    State::Kind state;
    bool lettered = true;
  };
  for (const Case& c : {Case{"bright_playing", {960, 540}, State::Kind::playing},
                        Case{"bright_paused", {960, 540}, State::Kind::paused},
                        Case{"white_paused", {960, 540}, State::Kind::paused, false},
                        Case{"bright_compact_playing", {smallestScreenWidth, smallestScreenHeight}, State::Kind::playing},
                        Case{"white_compact_paused", {smallestScreenWidth, smallestScreenHeight}, State::Kind::paused, false}}) {
    SCOPED_TRACE(c.name);
    screen->resize(c.size);
    kit::settle();
    report(State{c.state});
    screen->frameSink()(brightPicture(screen->size(), c.lettered));
    screen->report(PlayerScreen::Activity::input);  // the pointer moved: the controls show
    advance(0.3);
    ASSERT_TRUE(screen->transportShown());
    ASSERT_EQ(screen->video().picture().pixel(5, 5), QColor(Qt::white).rgb());
    const QImage drawn = kit::image(*screen).convertToFormat(QImage::Format_ARGB32);
    int measured = 0;
    for (QToolButton* button : screen->findChildren<QToolButton*>()) {
      if (!kit::isShown(*button) || button->icon().isNull()) continue;
      ++measured;
      EXPECT_GE(controlContrast(*button, *screen, drawn), kit::controlContrast) << button->objectName().toStdString();
    }
    EXPECT_GE(measured, 3);  // the library, volume and the bar's buttons at least
    // The ±10 s buttons draw their own glyphs: no tool buttons, their ink measured by its share (over
    // the picture's white the pool once left them at 2.6:1, though their brightest pixels passed).
    for (const char* name : {"seekBack", "seekForward"}) {
      QWidget* seek = kit::find(*screen, name);
      ASSERT_NE(seek, nullptr) << name;
      if (kit::isShown(*seek)) {
        EXPECT_GE(glyphContrast(*seek, *screen, drawn), kit::controlContrast) << name;
      }
    }
    kit::snapshot(*screen, "player_screen", c.name);
  }
}

// The playing view by Tab: each control the user reaches shows a ring at 3:1, in reading order.
TEST_F(ScreenRig, ThePlayingViewIsWalkedByTabWithARingOnEveryStop) {
  screen = std::make_unique<PlayerScreen>(rig.model, rig.clock, [] {}, [] {});
  screen->resize(960, 540);
  screen->show();
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::paused});
  screen->report(PlayerScreen::Activity::input);
  advance(0.3);
  ASSERT_TRUE(screen->transportShown());
  kit::expectKeyboardWalk(*screen, {"libraryButton", "searchButton", "volumeButton", "centerPlayPause", "scrubber",
                                    "durationLabel", "videoAirPlayButton", "captionsButton", "fullScreenButton"});
}

// A screen reader names the centre controls by what they do, not by their glyphs' file names.
TEST_F(ScreenRig, TheCentreControlsAreNamedByWhatTheyDo) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::paused});
  EXPECT_EQ(kit::find(*screen, "seekBack")->accessibleName(), "Back 10 Seconds");
  EXPECT_EQ(kit::find(*screen, "seekForward")->accessibleName(), "Forward 10 Seconds");
  EXPECT_EQ(kit::find(*screen, "centerPlayPause")->accessibleName(), "Play");
  report(State{State::Kind::playing});
  EXPECT_EQ(kit::find(*screen, "centerPlayPause")->accessibleName(), "Pause");
}

TEST_F(ScreenRig, KeysActOncePerPressAndNotesAddUpThenGo) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::playing});
  const int toggles = rig.model->toggles().count;
  press(Qt::Key_Space, " ");
  EXPECT_EQ(rig.model->toggles().count, toggles + 1);  // one binding for Space
  press(Qt::Key_M, "m");
  EXPECT_TRUE(rig.model->isMuted());
  const double at = rig.model->time();
  press(Qt::Key_Right);
  advance(0.3);
  press(Qt::Key_Right);
  EXPECT_DOUBLE_EQ(rig.model->time(), at + 10);
  ASSERT_TRUE(screen->seekNote());
  EXPECT_EQ(screen->seekNote()->text, "+10 s");
  EXPECT_EQ(kit::find<QLabel>(*screen, "seekNote")->text(), "+10 s");
  kit::snapshot(*screen, "player_screen", "seek_note");
  advance(1.0);
  EXPECT_TRUE(screen->seekNote());
  advance(0.2);
  EXPECT_FALSE(screen->seekNote());
  advance(0.3);  // faded out
  EXPECT_FALSE(shown("seekNote"));
  press(Qt::Key_7, "7");
  EXPECT_DOUBLE_EQ(rig.model->time(), 7.0);  // 70 % of the scripted 10 s
  EXPECT_EQ(screen->seekNote()->text, "70 %");
}

TEST_F(ScreenRig, FillLabelLastsOneSecondAfterTheLastChangeAndClicksWaitForTheDouble) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::playing});
  QWheelEvent zoomIn(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                     Qt::NoScrollPhase, false);
  QApplication::sendEvent(screen.get(), &zoomIn);
  EXPECT_TRUE(rig.model->filled());
  EXPECT_TRUE(screen->video().filled());
  EXPECT_TRUE(screen->fillLabelShown());
  EXPECT_EQ(kit::find<QLabel>(*screen, "fillLabel")->text(), "Fill");
  advance(0.6);
  rig.model->setFilled(false);
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(*screen, "fillLabel")->text(), "Fit");
  advance(0.7);
  EXPECT_TRUE(screen->fillLabelShown());  // 1.3 s after the first, 0.7 after the second
  advance(0.4);
  EXPECT_FALSE(screen->fillLabelShown());

  const int toggles = rig.model->toggles().count;
  kit::click(*screen, QPoint(screen->width() / 4, screen->height() / 3));  // the picture, clear of the controls
  EXPECT_EQ(rig.model->toggles().count, toggles);  // not yet: a second click may follow
  advance(QApplication::doubleClickInterval() / 1000.0 + 0.1);
  EXPECT_EQ(rig.model->toggles().count, toggles + 1);
}

TEST_F(ScreenRig, VolumePillDragsTheLevelUnmutesAndStaysOutUntilTheDragEnds) {
  auto* pill = kit::find<VolumePill>(*screen, "volumePill");
  ASSERT_NE(pill, nullptr);
  EXPECT_FALSE(pill->isEnabled());  // nothing to play
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  EXPECT_TRUE(pill->isEnabled());
  rig.model->toggleMute();
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(pill, &enter);
  ASSERT_TRUE(kit::isShown(pill->slider()));
  EXPECT_EQ(pill->shownLevel(), 0.0F);  // muted draws an empty level
  QWidget& slider = pill->slider();
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(12 + 72, 22));
  EXPECT_FALSE(rig.model->isMuted());  // dragging up unmutes
  EXPECT_NEAR(rig.model->volume(), 0.75, 0.01);
  EXPECT_EQ(pill->button().property("symbol").toString(), "speaker.wave.3.fill");
  kit::snapshot(*screen, "player_screen", "volume_dragged");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(pill, &leave);
  EXPECT_TRUE(kit::isShown(slider));  // still dragging
  QTest::mouseMove(&slider, QPoint(-50, 22));
  EXPECT_EQ(rig.model->volume(), 0.0F);  // clamped by the model
  EXPECT_EQ(pill->button().property("symbol").toString(), "speaker.slash.fill");
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(-300, 22));
  EXPECT_FALSE(kit::isShown(slider));
  kit::click(pill->button());
  EXPECT_TRUE(rig.model->isMuted());
  EXPECT_EQ(pill->button().toolTip(), "Unmute (M)");
}

// A note longer than two lines of the notice, the cast captions' one among them, wraps whole at every
// width the player's window allows, down to its smallest.
TEST_F(ScreenRig, ALongCaptionNoteShowsWholeAtEveryWidth) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  for (const char* note : {videoAirPlayCaptionsNotLoadedText, videoAirPlayCaptionsUnavailableText}) {
    SCOPED_TRACE(note);
    rig.provider->refuse = CaptionUnavailable{note};
    rig.model->setCaptions(CaptionChoice{CaptionChoice::Source{}});
    rig.settle();
    kit::settle();
    auto* text = kit::find<QLabel>(*screen, "statusNoticeText");
    ASSERT_NE(text, nullptr);
    for (const int width : {960, 700, 560, smallestScreenWidth}) {
      SCOPED_TRACE(width);
      screen->resize(width, smallestScreenHeight);
      kit::settle();
      EXPECT_EQ(text->text().toStdString(), note);
      EXPECT_GE(text->height(), text->heightForWidth(text->width()));  // every line it wraps onto
      QWidget* notice = kit::find(*screen, "statusNotice");
      EXPECT_TRUE(screen->rect().contains(QRect(notice->mapTo(screen.get(), QPoint(0, 0)), notice->size())));
    }
    const bool loaded = note == videoAirPlayCaptionsNotLoadedText;
    kit::snapshot(*screen, "player_screen", loaded ? "caption_note_smallest" : "caption_note_unavailable_smallest");
    rig.model->setCaptions(std::nullopt);
    rig.settle();
  }
}

TEST_F(ScreenRig, CaptionOfferNoticeRunsItsOfferOnce) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  int performed = 0;
  rig.provider->refuse = CaptionUnavailable{"The caption model is not installed.",
                                            CaptionOffer{"Download the model", [&] { ++performed; }}};
  rig.model->setCaptions(CaptionChoice{CaptionChoice::Source{}});
  rig.settle();
  kit::settle();
  auto* button = kit::find<QPushButton>(*screen, "statusNoticeButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Download the model");
  EXPECT_EQ(kit::find<QLabel>(*screen, "statusNoticeText")->text(), "The caption model is not installed.");
  kit::snapshot(*screen, "player_screen", "caption_notice");
  EXPECT_EQ(kit::find(*screen, "captions"), nullptr);  // no session: no overlay
  rig.provider->refuse.reset();
  ASSERT_TRUE(kit::isShown(*button));
  ASSERT_TRUE(button->isEnabled());
  const QPoint centre = button->mapTo(screen.get(), button->rect().center());
  ASSERT_EQ(screen->childAt(centre), button) << centre.x() << "," << centre.y();
  kit::click(*button);
  rig.settle();
  kit::settle();
  EXPECT_EQ(performed, 1);
  EXPECT_EQ(kit::find<QPushButton>(*screen, "statusNoticeButton"), nullptr);  // the offer was taken
  ASSERT_NE(rig.model->session(), nullptr);
  auto* overlay = dynamic_cast<captions_views::CueOverlay*>(kit::find(*screen, "captions"));
  ASSERT_NE(overlay, nullptr);  // the session's captions lie over the picture
  EXPECT_EQ(overlay->size(), screen->size());
  EXPECT_EQ(overlay->shift().y(), -int(std::round(screen->captionLift())));  // moved clear of the transport
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

struct AudioQuestionRig : ScreenRig {
  platform::MemoryCloudNetwork network{rig.clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud = network.addDevice("A");
  std::shared_ptr<PlayerCloudStore> store =
      PlayerCloudStore::make(rig.defaults, [this] { return cloud; }, [] { return platform::Date{}; });
  std::vector<std::string> system{"de-DE"};
  PlayerPreferences preferences{store, [this] { return system; }};
  ~AudioQuestionRig() override {
    screen.reset();
    platform::async::spawn(platform::async::Executor::pool(), store->prepare()).wait();
  }
};

TEST_F(AudioQuestionRig, AsksOnceATitleIsOpenAndStoresTheAnswer) {
  screen->askAudioWith(preferences);
  auto* question = kit::find(*screen, "audioQuestion");
  ASSERT_NE(question, nullptr);
  EXPECT_FALSE(kit::isShown(*question));  // no title open yet
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  ASSERT_TRUE(kit::isShown(*question));
  advance(0.3);  // faded in
  auto* original = kit::find<QPushButton>(*screen, "audioOriginal");
  auto* mine = kit::find<QPushButton>(*screen, "audioMine");
  EXPECT_TRUE(original->property("current").toBool());  // before any answer
  EXPECT_EQ(mine->text().toStdString(), myLanguageTitle(preferences, localeLanguageName));
  kit::snapshot(*screen, "player_screen", "audio_question");
  kit::click(*mine);
  advance(0.3);
  EXPECT_FALSE(kit::isShown(*question));
  EXPECT_EQ(preferences.audio(), AudioPreference::myLanguages);
  EXPECT_TRUE(preferences.asked());
  screen->askAudioWith(preferences);  // asked before: never again
  EXPECT_FALSE(kit::isShown(*question));
}

TEST_F(AudioQuestionRig, SkipStoresOnlyAskedAndNamesFollowTheLanguages) {
  auto german = [](const std::string& code) -> std::optional<std::string> {
    if (code == "de") return "german";
    if (code == "en") return "english";
    return std::nullopt;
  };
  EXPECT_EQ(myLanguageTitle(preferences, german), "German");
  system.clear();
  EXPECT_EQ(myLanguageTitle(preferences, german), "English");
  system = {"xx"};
  EXPECT_EQ(myLanguageTitle(preferences, german), "My Language");
  AudioPreferenceAsk ask(preferences, {}, german);
  ask.show();
  kit::settle();
  kit::click(*kit::find(ask, "audioSkip"));
  EXPECT_TRUE(preferences.asked());
  EXPECT_EQ(preferences.audio(), AudioPreference::original);
  EXPECT_EQ(rig.defaults->stringForKey("player.prefs.audio"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST_F(ScreenRig, ALongFailureWrapsInsideANarrowScreen) {
  screen->resize(360, 540);
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  const std::string why = "the decoder stopped because the stream's second video packet could not be read at all";
  report(State::failed(why));
  auto* text = kit::find<QLabel>(*screen, "messageText");
  EXPECT_EQ(message().toStdString(), why);
  const QRect frame(text->mapTo(screen.get(), QPoint(0, 0)), text->size());
  EXPECT_GE(frame.left(), 10);
  EXPECT_LE(frame.right(), 360 - 10);
  EXPECT_GE(frame.height(), 2 * text->fontMetrics().height());  // wrapped onto several lines
  kit::snapshot(*screen, "player_screen", "failed_narrow");
}

TEST_F(ScreenRig, AnEmbeddedSubtitleTrackTakesTheCaptionsPlace) {
  EXPECT_FALSE(screen->pictureInPictureSupported());  // this system has no controller
  EXPECT_FALSE(screen->pictureInPictureActive());
  EXPECT_FALSE(screen->showsGrid());  // "player.overlayGrid" absent
  // The fixture's streams as its engine reports them: video and a SubRip track.
  rig.engines.streams = {{.index = 0, .kind = StreamInfo::Kind::video, .codec = "h264"},
                         {.index = 1, .kind = StreamInfo::Kind::subtitle, .codec = "subrip", .language = "eng"}};
  rig.open(testing::fixtureSource("subtitles.mkv"));
  kit::settle();
  EXPECT_EQ(kit::find(*screen, "captions"), nullptr);
  rig.model->chooseEmbeddedSubtitle(1);
  rig.settle();
  kit::settle();
  ASSERT_TRUE(rig.model->embeddedSubtitleTimeline());
  auto* overlay = dynamic_cast<captions_views::EmbeddedSubtitleOverlay*>(kit::find(*screen, "captions"));
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->size(), screen->size());
  // Lifted clear of the shown transport; back down once it hides.
  EXPECT_GT(screen->captionLift(), 0);
  EXPECT_EQ(overlay->shift().y(), -int(std::round(screen->captionLift())));
  // The scrub callout hides the captions while it shows.
  auto* scrubber = kit::find(*screen, "scrubber");
  kit::move(*scrubber, QPoint(scrubber->width() / 2, 22));
  advance(0.2);
  EXPECT_FALSE(kit::isShown(*overlay));
  QEvent away(QEvent::Leave);
  QApplication::sendEvent(scrubber, &away);
  EXPECT_TRUE(kit::isShown(*overlay));
  report(State{State::Kind::playing});
  screen->report(PlayerScreen::Activity::input);
  // They glide down once the transport hides (0.25 s, ease-out), and up again when it shows.
  const double lifted = screen->captionLift();
  for (int i = 0; i < 40 && screen->transportShown(); ++i) advance(0.1);
  ASSERT_FALSE(screen->transportShown());
  EXPECT_EQ(screen->captionLift(), 0);
  advance(0.1);
  const double sinking = screen->drawnCaptionLift();
  EXPECT_GT(sinking, 0);
  EXPECT_LT(sinking, lifted);
  EXPECT_EQ(overlay->shift().y(), -int(std::round(sinking)));
  advance(0.2);
  EXPECT_EQ(overlay->shift().y(), 0);
  screen->report(PlayerScreen::Activity::input);
  kit::settle();
  ASSERT_TRUE(screen->transportShown());
  EXPECT_EQ(screen->captionLift(), lifted);
  EXPECT_LT(screen->drawnCaptionLift(), lifted);
  advance(0.1);
  EXPECT_GT(screen->drawnCaptionLift(), lifted * (0.1 / 0.25));  // ease-out: ahead of linear
  advance(0.2);
  EXPECT_EQ(overlay->shift().y(), -int(std::round(lifted)));
  rig.model->chooseEmbeddedSubtitle(std::nullopt);
  kit::settle();
  EXPECT_EQ(kit::find(*screen, "captions"), nullptr);
}

struct GridRig : ScreenRig {
  GridRig() {
    screen.reset();
    EXPECT_TRUE(rig.defaults->set(true, "player.overlayGrid"));
    screen = std::make_unique<PlayerScreen>(rig.model, rig.clock);
    screen->show();
  }
  // Whether the pixel is the grid's red (vertical) or cyan (horizontal) line over the black page.
  static bool red(const QColor& c) { return c.red() > 100 && c.green() < 80 && c.blue() < 80; }
  static bool cyan(const QColor& c) { return c.blue() > 100 && c.red() < 80; }
};

TEST_F(GridRig, TheGridDrawsTheLayoutMarginsForTheScreenSize) {
  ASSERT_TRUE(screen->showsGrid());
  struct Case {
    int width, height, margin, bottom;
  };
  for (const Case c : {Case{1280, 720, 32, 34}, Case{799, 720, 10, 4}, Case{1280, 359, 10, 4}}) {
    screen->resize(c.width, c.height);
    kit::settle();
    const QImage image = kit::image(*screen);
    const int y = c.height / 2 + 40, x = c.width / 2 - 60;  // clear of the message and the pills
    EXPECT_TRUE(red(image.pixelColor(c.margin, y))) << c.width << "x" << c.height;
    EXPECT_TRUE(red(image.pixelColor(c.width - c.margin, y))) << c.width << "x" << c.height;
    EXPECT_FALSE(red(image.pixelColor(c.margin + 3, y)));
    EXPECT_TRUE(cyan(image.pixelColor(x, c.margin))) << c.width << "x" << c.height;
    EXPECT_TRUE(cyan(image.pixelColor(x, c.height - c.bottom))) << c.width << "x" << c.height;
    EXPECT_FALSE(cyan(image.pixelColor(x, c.height - c.bottom - 3)));
  }
  kit::snapshot(*screen, "player_screen", "overlay_grid");
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST_F(ScreenRig, TheScrubberDrawsTheEnginesBufferedRangeWithinTheTitle) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::playing});
  Scrubber& scrubber = screen->playhead().scrubber();
  EXPECT_EQ(scrubber.inputs().buffered, std::nullopt);  // nothing read yet
  rig.engine().bufferedTo = 7;
  rig.engine().reportTime(2);  // the next tick reads it
  rig.until([&] { return rig.model->time() == 2; });
  kit::settle();
  EXPECT_EQ(scrubber.inputs().buffered, 7);
  EXPECT_EQ(scrubber.inputs().upper, 10);
  rig.engine().bufferedTo = 10.4;  // a packet past the container's length
  rig.engine().reportTime(3);
  rig.until([&] { return rig.model->time() == 3; });
  kit::settle();
  EXPECT_EQ(scrubber.inputs().buffered, 10);
}

TEST_F(ScreenRig, PlayheadScrubsOnceOnReleaseAndItsLabelCyclesInTheDefaults) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::playing});
  auto* duration = kit::find<QPushButton>(*screen, "durationLabel");
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(duration->text(), "0:10");  // the scripted title's length
  EXPECT_EQ(duration->toolTip(), "Total time, time left, or when it ends");
  const std::pair<const char*, QString> cycle[] = {{"remaining", "-0:10"}, {"endsAt", "Ends at "}, {"total", "0:10"}};
  for (const auto& [stored, text] : cycle) {
    kit::click(*duration);
    EXPECT_EQ(rig.defaults->stringForKey("player.durationLabel"), stored);
    EXPECT_TRUE(duration->text().startsWith(text)) << duration->text().toStdString();
  }

  auto& engine = rig.engine();
  const std::size_t seeks = engine.seeks.size();
  auto* scrubber = kit::find(*screen, "scrubber");
  const int w = scrubber->width();
  QTest::mousePress(scrubber, Qt::LeftButton, {}, QPoint(w / 2 + 2, 22));
  kit::move(*scrubber, QPoint(w * 3 / 4 + 2, 22), Qt::LeftButton);
  EXPECT_EQ(kit::find<QLabel>(*screen, "elapsed")->text(), "0:07");  // the shown time follows the drag
  EXPECT_EQ(engine.seeks.size(), seeks);                            // the model waits for the release
  advance(4);
  EXPECT_TRUE(screen->transportShown());  // kept up while scrubbing
  QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(w * 3 / 4 + 2, 22));
  ASSERT_EQ(engine.seeks.size(), seeks + 1);
  EXPECT_NEAR(engine.seeks.back().first, 7.5, 0.1);
  EXPECT_EQ(engine.seeks.back().second, std::nullopt);  // the play state kept

  screen->resize(700, 540);  // compact: no duration label, the choice kept
  kit::settle();
  EXPECT_FALSE(kit::isShown(*duration));
  EXPECT_EQ(rig.defaults->stringForKey("player.durationLabel"), "total");
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

std::vector<std::string> titles(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.kind == MenuItem::Kind::separator ? "—" : item.title);
  return out;
}
const MenuItem& item(const std::vector<MenuItem>& items, const std::string& title) {
  for (const auto& i : items)
    if (i.title == title) return i;
  throw std::runtime_error("no menu item " + title);
}

TEST_F(ScreenRig, PlaybackMenuFollowsTheModelsState) {
  // Nothing to play: the plain commands, AirPlay disabled, no submenus but Speed.
  auto items = screen->menuItems();
  EXPECT_EQ(titles(items), (std::vector<std::string>{"Play", "Back 10 Seconds", "Forward 10 Seconds", "Mute", "—",
                                                     "Cast\u2026", "Audio & Subtitles\u2026", "Speed",
                                                     "Fill Screen", "—", "Enter Full Screen"}));
  EXPECT_FALSE(item(items, "Cast\u2026").enabled);
  EXPECT_FALSE(item(items, "Audio & Subtitles\u2026").enabled);  // nothing opens the panel yet

  // A server episode with qualities and chapters, on a screen with search and back.
  int searched = 0, backed = 0, next = 0;
  screen = std::make_unique<PlayerScreen>(rig.model, rig.clock, [&] { ++searched; }, [&] { ++backed; });
  screen->resize(960, 540);
  screen->show();
  int airPlays = 0;
  screen->setAirPlayRequest([&] { ++airPlays; });
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::playing});
  std::vector<Quality> asked;
  rig.model->setQualities({Quality::original(3'200'000), Quality::capped(2'000'000)}, Quality::capped(2'000'000));
  rig.model->setOnQuality([&](const Quality& q) { asked.push_back(q); });
  rig.model->setEpisodeNav({}, [&] { ++next; });
  rig.model->adoptServerExtras({{0, "Intro"}, {4, std::nullopt}}, nullptr);
  rig.model->seek(5, std::nullopt);
  rig.settle();
  rig.model->toggleMute();
  items = screen->menuItems();
  EXPECT_EQ(titles(items),
            (std::vector<std::string>{"Pause", "Back 10 Seconds", "Forward 10 Seconds", "Unmute", "Next Episode",
                                      "Search\u2026", "—", "Cast\u2026", "Audio & Subtitles\u2026", "Quality",
                                      "Chapters", "Speed", "Fill Screen", "—", "Enter Full Screen", "—",
                                      "Back to Library"}));
  EXPECT_TRUE(item(items, "Cast\u2026").enabled);
  EXPECT_EQ(item(items, "Back to Library").shortcut, "Backspace");
  const auto& quality = item(items, "Quality").children;
  ASSERT_EQ(quality.size(), 2U);
  EXPECT_EQ(quality[0].checked, false);
  EXPECT_EQ(quality[1].checked, true);
  quality[1].action();  // the checked one again: the hook runs again
  EXPECT_EQ(asked, std::vector<Quality>{Quality::capped(2'000'000)});
  const auto& chapters = item(items, "Chapters").children;
  EXPECT_EQ(titles(chapters), (std::vector<std::string>{"Intro  0:00", "Chapter 2  0:04"}));
  EXPECT_EQ(chapters[1].checked, true);  // the title is at 5 s
  EXPECT_EQ(chapters[0].checked, false);
  const auto& speeds = item(items, "Speed").children;
  ASSERT_EQ(speeds.size(), 6U);
  EXPECT_EQ(speeds[2].checked, true);  // 1×
  speeds[4].action();
  EXPECT_EQ(rig.model->speed(), 1.5F);
  auto& engine = rig.engine();
  item(items, "Forward 10 Seconds").action();
  EXPECT_EQ(engine.seeks.back().second, std::nullopt);  // the play state kept
  chapters[0].action();
  EXPECT_EQ(engine.seeks.back(), (std::pair<double, std::optional<bool>>{0, std::nullopt}));
  item(items, "Next Episode").action();
  item(items, "Search\u2026").action();
  item(items, "Cast\u2026").action();
  item(items, "Fill Screen").action();
  EXPECT_EQ(std::tuple(next, searched, airPlays, rig.model->filled()), std::tuple(1, 1, 1, true));
  EXPECT_EQ(item(screen->menuItems(), "Fit (Letterbox)").symbol, "rectangle.arrowtriangle.2.inward");

  // The context menu shows the same items and keeps the transport up while it is open.
  QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(100, 100), screen->mapToGlobal(QPoint(100, 100)));
  QApplication::sendEvent(screen.get(), &open);
  kit::settle();
  auto* menu = screen->findChild<QMenu*>("contextMenu");
  ASSERT_NE(menu, nullptr);
  QStringList shown;
  for (QAction* action : menu->actions()) shown << (action->isSeparator() ? "—" : action->text());
  EXPECT_EQ(shown.size(), 17);
  EXPECT_EQ(shown.front(), "Pause");
  EXPECT_EQ(shown.back(), "Back to Library");
  advance(5);
  EXPECT_TRUE(screen->transportShown());
  kit::snapshot(*menu, "player_screen", "context_menu");
  menu->close();
  kit::settle();
  QTest::keyClick(screen.get(), Qt::Key_Backspace);
  EXPECT_EQ(backed, 1);
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST_F(ScreenRig, CustomCaptionsSheetAppliesItsArrangementOnShowAndNothingOnCancel) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  screen->showCustomCaptions();
  kit::settle();
  QWidget* sheet = screen->customCaptionsSheet();
  ASSERT_NE(sheet, nullptr);
  kit::snapshot(*sheet, "player_screen", "custom_captions");
  kit::expectClosesOnEscapeAndCtrlW([&]() -> QWidget* {
    screen->showCustomCaptions();
    kit::settle();
    return screen->customCaptionsSheet();
  });
  EXPECT_EQ(rig.model->captions(), std::nullopt);  // closing chose nothing
  screen->showCustomCaptions();
  kit::settle();
  sheet = screen->customCaptionsSheet();
  kit::click(*kit::find(*sheet, "customCaptionsCancel"));
  kit::settle();
  EXPECT_EQ(screen->customCaptionsSheet(), nullptr);
  EXPECT_EQ(rig.model->captions(), std::nullopt);  // untouched

  screen->showCustomCaptions();
  kit::settle();
  sheet = screen->customCaptionsSheet();
  ASSERT_NE(sheet, nullptr);
  const auto rows = kit::findByText(*sheet, "Korean");  // under "Machine translation into"
  ASSERT_EQ(rows.size(), 1U);  // the title's label inside its row
  QWidget* korean = rows.front()->parentWidget();
  for (QWidget* up = korean->parentWidget(); up != nullptr; up = up->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(korean);  // scrolled to
  kit::click(*korean);
  kit::settle();
  auto* row = kit::findByText(*screen->customCaptionsSheet(), "Korean").front()->parentWidget();
  EXPECT_TRUE(static_cast<QPushButton*>(row)->isChecked());  // redrawn with its check
  kit::click(*kit::find(*screen->customCaptionsSheet(), "customCaptionsShow"));
  rig.settle();
  kit::settle();
  EXPECT_EQ(screen->customCaptionsSheet(), nullptr);
  EXPECT_EQ(rig.model->captions(),
            (CaptionChoice{CaptionChoice::Layered{
                std::nullopt, {CaptionSecondary::Translation{engine::CaptionLanguage{"Korean"}}}}}));
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

// The full statistics panel stops above the chips and the bar: "More…" under its column still takes
// the click. The preset chips say in their tooltip what they play and show.
TEST_F(AudioQuestionRig, TheFullStatisticsLeaveTheChipsAndTheirTooltipsExplainThem) {
  testing::RecordingLibrary library(rig);
  auto stats = std::make_unique<PlayerStats>(library, testing::samplerEnvironment(rig));
  StatsOverlayState state(*rig.defaults, "player.statsLevel");
  screen->enableAudioSubtitles({preferences, rig.actor, rig.overrides});
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  screen->resize(1100, 700);
  screen->showStatistics(stats.get(), &state);
  state.setLevel(StatsOverlayState::Level::full);
  rig.clock.advance(platform::Clock::durationOf(0.3));  // the panel in place
  rig.actor.runPending();
  kit::settle();
  ASSERT_TRUE(shown("presetChips"));
  auto* panel = kit::find(*screen, "statsOverlay");
  ASSERT_NE(panel, nullptr);
  chrome::Chip* more = nullptr;
  std::vector<chrome::Chip*> presets;
  for (auto* c : kit::find(*screen, "presetChips")->findChildren<chrome::Chip*>())
    (c->content().name == "More\u2026" ? more : presets.emplace_back(c)) = c;
  ASSERT_NE(more, nullptr);
  EXPECT_GT(more->mapTo(screen.get(), QPoint(0, 0)).x() + more->width(), panel->x()) << "the chip lies under the column";
  EXPECT_LT(panel->geometry().bottom(), kit::find(*screen, "presetChips")->mapTo(screen.get(), QPoint(0, 0)).y());
  EXPECT_EQ(kit::unclickable(*more, more->rect().center()), "");
  // The up-next card stands above the chips row: "More…" never lies over its "Play now".
  auto* upNext = dynamic_cast<browse::UpNextLayer*>(kit::find(*screen, "upNextLayer"));
  ASSERT_NE(upNext, nullptr);
  EXPECT_GE(upNext->bottomReserve(), screen->height() - kit::find(*screen, "presetChips")->mapTo(screen.get(), QPoint(0, 0)).y());
  kit::snapshot(*screen, "player_screen", "statistics_over_chips");
  kit::click(*more);
  kit::settle();
  EXPECT_NE(screen->audioSubtitlesPanel(), nullptr);
  ASSERT_FALSE(presets.empty());
  for (auto* c : presets) {
    if (!c->content().captionsIcon) continue;
    EXPECT_TRUE(c->toolTip().startsWith(QString::fromStdString(c->content().name) + " audio, subtitles in "))
        << c->toolTip().toStdString();
  }
  EXPECT_EQ(more->toolTip(), "");  // its name says it
  screen->showStatistics(nullptr, nullptr);
}

// The panel's subtitle tracks name their format in words, one name whatever code names it.
TEST_F(AudioQuestionRig, AudioSubtitlesPanelNamesEachTracksFormat) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent";
  screen->enableAudioSubtitles({preferences, rig.actor, rig.overrides, std::filesystem::path(home) / "data/Tamsel/tmdb-api-key"});
  rig.engines.streams = {{.index = 0, .kind = StreamInfo::Kind::video, .codec = "h264"},
                         {.index = 1, .kind = StreamInfo::Kind::subtitle, .codec = "subrip", .language = "eng"},
                         {.index = 2, .kind = StreamInfo::Kind::subtitle, .codec = "webvtt", .language = "fra"}};
  rig.open(testing::fixtureSource("subtitles.mkv"));
  kit::settle();
  const auto entry = item(screen->menuItems(), "Audio & Subtitles\u2026");
  ASSERT_TRUE(entry.enabled);
  entry.action();
  kit::settle();
  ASSERT_NE(screen->audioSubtitlesPanel(), nullptr);
  std::vector<std::optional<std::string>> details;
  for (auto* button : screen->audioSubtitlesPanel()->findChildren<QAbstractButton*>())
    if (auto* c = dynamic_cast<chrome::Chip*>(button); c && c->content().detail) details.push_back(c->content().detail);
  EXPECT_NE(std::ranges::find(details, std::optional<std::string>("SubRip")), details.end());
  EXPECT_NE(std::ranges::find(details, std::optional<std::string>("WebVTT")), details.end());
  for (const char* code : {"subrip", "webvtt"})
    EXPECT_EQ(std::ranges::find(details, std::optional<std::string>(code)), details.end()) << code;
}

// The panel's controls by Tab in reading order, each with its ring, round within the panel; Escape
// and Ctrl+W, pressed to the window as a user presses them, close it (Ctrl+W the panel, not the window).
TEST_F(AudioQuestionRig, AudioSubtitlesPanelWalksByTabAndClosesOnEscapeAndCtrlW) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent";
  screen->enableAudioSubtitles(
      {preferences, rig.actor, rig.overrides, std::filesystem::path(home) / "data/Tamsel/tmdb-api-key"});
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  const auto open = [&] {
    item(screen->menuItems(), "Audio & Subtitles\u2026").action();
    advance(0.2);
    return screen->audioSubtitlesPanel();
  };
  AudioSubtitlesPanel* panel = open();
  ASSERT_NE(panel, nullptr);
  // The header's close, then the body's chips (the body itself, which scrolls each into view, is no
  // stop): the presets, the subtitle tracks' choices, Custom…, Off, the original language and
  // Caption settings….
  std::vector<QString> order{"panelClose"};
  order.insert(order.end(), 10, "chip");
  kit::expectKeyboardWalk(*panel, order);
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers{}},
                                       std::pair{Qt::Key_W, Qt::KeyboardModifiers{Qt::ControlModifier}}}) {
    SCOPED_TRACE(key);
    panel = screen->audioSubtitlesPanel() ? screen->audioSubtitlesPanel() : open();
    ASSERT_NE(panel, nullptr);
    screen->window()->activateWindow();
    QApplication::setActiveWindow(screen->window());
    kit::press(*panel, key, modifiers);
    kit::settle();
    EXPECT_EQ(screen->audioSubtitlesPanel(), nullptr);
    EXPECT_TRUE(kit::isShown(*screen));  // the window stays
    advance(0.2);
  }
}

TEST_F(AudioQuestionRig, AudioSubtitlesPanelOpensFromTheMenuAndClosesOutsideItsCard) {
  EXPECT_FALSE(item(screen->menuItems(), "Audio & Subtitles\u2026").enabled);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent";
  screen->enableAudioSubtitles({preferences, rig.actor, rig.overrides, std::filesystem::path(home) / "data/Tamsel/tmdb-api-key"});
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  const auto open = [&] {
    const auto entry = item(screen->menuItems(), "Audio & Subtitles\u2026");
    ASSERT_TRUE(entry.enabled);
    entry.action();
    kit::settle();
    ASSERT_NE(screen->audioSubtitlesPanel(), nullptr);
  };
  // The presets above the bar on a large screen, ending with "More…", which opens the panel.
  ASSERT_TRUE(shown("presetChips"));
  auto* chips = kit::find(*screen, "presetChips");
  std::vector<std::string> names;
  for (auto* button : chips->findChildren<QAbstractButton*>())
    if (auto* c = dynamic_cast<chrome::Chip*>(button)) names.push_back(c->content().name);
  ASSERT_GE(names.size(), 2U);
  EXPECT_EQ(names.back(), "More\u2026");
  kit::snapshot(*screen, "player_screen", "preset_chips");
  // Tab from the centre's play reaches the first chip, with its ring: the row round the chips, a
  // scroll area, once took a stop of its own that showed nothing.
  QWidget* play = kit::find(*screen, "centerPlayPause");
  ASSERT_NE(play, nullptr);
  screen->window()->activateWindow();
  QApplication::setActiveWindow(screen->window());
  play->setFocus(Qt::TabFocusReason);
  kit::press(*play, Qt::Key_Tab);
  auto* first = dynamic_cast<chrome::Chip*>(QApplication::focusWidget());
  ASSERT_NE(first, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  EXPECT_EQ(first->content().name, names.front());
  for (auto* button : chips->findChildren<QAbstractButton*>())
    if (auto* c = dynamic_cast<chrome::Chip*>(button); c && c->content().name == "More\u2026") kit::click(*c);
  kit::settle();
  ASSERT_NE(screen->audioSubtitlesPanel(), nullptr);
  AudioSubtitlesPanel* panel = screen->audioSubtitlesPanel();
  advance(0.2);  // faded in
  EXPECT_EQ(panel->geometry(), screen->rect());
  const QRect card = panel->card().geometry();
  EXPECT_EQ(card.width(), std::min(960 - 32, 680));
  EXPECT_EQ(card.bottom() + 1, 540 - 16);
  // Modal: nothing of the screen lies over its card (the chips row and the bar did).
  for (const QPoint at : {card.center(), QPoint(card.center().x(), chips->mapTo(screen.get(), QPoint(0, 0)).y() + 8),
                          QPoint(card.left() + 40, card.bottom() - 40)})
    EXPECT_TRUE(panel->isAncestorOf(screen->childAt(at))) << at.x() << "," << at.y();
  for (const char* text : {"AUDIO & SUBTITLES", "SUBTITLE TRACKS", "OPTIONS", "Off", "Custom\u2026",
                           "Caption settings\u2026", "Original language: from the title's tags",
                           "SubRip and WebVTT tracks from local files or the media server."})
    EXPECT_EQ(kit::findByText(*panel, text).size(), 1U) << text;
  auto chip = [&](const char* name) {
    // Chip has no meta-object of its own: found by its C++ type.
    for (auto* button : screen->audioSubtitlesPanel()->findChildren<QAbstractButton*>())
      if (auto* c = dynamic_cast<chrome::Chip*>(button); c && c->content().name == name) return c;
    return static_cast<chrome::Chip*>(nullptr);
  };
  ASSERT_NE(chip("Off"), nullptr);
  EXPECT_TRUE(chip("Off")->content().selected);  // no subtitle track and captions off
  kit::snapshot(*screen, "player_screen", "audio_subtitles_panel");

  kit::click(*chip("Original language: from the title's tags"));
  kit::settle();
  EXPECT_EQ(preferences.tmdbLookup(), true);
  ASSERT_NE(chip("Original language: looked up online"), nullptr);
  EXPECT_TRUE(chip("Original language: looked up online")->content().selected);
  kit::click(*chip("Original language: looked up online"));
  kit::settle();
  EXPECT_EQ(preferences.tmdbLookup(), false);
  // Says what the lookup is, what it needs and where that goes.
  for (const char* part : {"original language", "put in ~/data/Tamsel/tmdb-api-key;", "not endorsed"})
    EXPECT_TRUE(chip("Original language: from the title's tags")->toolTip().contains(part)) << part;

  // "Caption settings…" opens its sheet: a dark window titled for its content.
  kit::click(*chip("Caption settings\u2026"));
  kit::settle();
  auto* sheet = kit::find<QDialog>(*screen->window(), "captionSettingsSheet");
  if (!sheet)
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "captionSettingsSheet") sheet = qobject_cast<QDialog*>(top);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowTitle(), "Caption Settings");
  EXPECT_EQ(sheet->palette().color(QPalette::Window), brand::ink());
  EXPECT_EQ(sheet->palette().color(QPalette::Button), brand::inkRaised());
  kit::snapshot(*sheet, "player_screen", "caption_settings_sheet");
  // Escape and Ctrl+W close it (the chip opens it again between the two).
  kit::expectClosesOnEscapeAndCtrlW([&]() -> QWidget* {
    kit::click(*chip("Caption settings\u2026"));
    kit::settle();
    return screen->audioSubtitlesPanel()->settingsSheet();
  });
  kit::settle();

  kit::click(panel->card(), QPoint(5, 5));  // inside the card: stays
  kit::settle();
  EXPECT_NE(screen->audioSubtitlesPanel(), nullptr);
  kit::click(*panel, QPoint(5, 5));  // the backdrop closes
  kit::settle();
  EXPECT_EQ(screen->audioSubtitlesPanel(), nullptr);
  // It fades out over 0.15 s, taking no clicks meanwhile, and goes; opened again it fades in.
  QPointer<AudioSubtitlesPanel> leaving = panel;
  ASSERT_TRUE(leaving);
  EXPECT_TRUE(kit::isShown(*leaving));
  EXPECT_TRUE(leaving->testAttribute(Qt::WA_TransparentForMouseEvents));
  advance(0.1);
  ASSERT_TRUE(leaving);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(leaving->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_GT(effect->opacity(), 0);
  EXPECT_LT(effect->opacity(), 1 - 0.1 / 0.15);  // ease-out: ahead of linear
  advance(0.1);
  EXPECT_FALSE(leaving);
  open();
  effect = qobject_cast<QGraphicsOpacityEffect*>(screen->audioSubtitlesPanel()->graphicsEffect());
  EXPECT_LT(effect->opacity(), 0.5);
  advance(0.2);
  EXPECT_FALSE(effect->isEnabled());  // settled: painted directly
  AudioSubtitlesPanel* shownPanel = screen->audioSubtitlesPanel();
  QTest::keyClick(shownPanel, Qt::Key_Escape);
  kit::settle();
  EXPECT_EQ(screen->audioSubtitlesPanel(), nullptr);
  open();  // back midway: the same panel turns back
  EXPECT_EQ(screen->audioSubtitlesPanel(), shownPanel);
  advance(0.2);

  open();
  QTest::keyClick(screen->audioSubtitlesPanel(), Qt::Key_Escape);
  kit::settle();
  EXPECT_EQ(screen->audioSubtitlesPanel(), nullptr);

  // A chip's click rebuilds the panel under the focused chip: Escape, pressed to the window as a
  // user presses it, still reaches the panel and closes it.
  open();
  advance(0.2);
  screen->window()->activateWindow();
  QApplication::setActiveWindow(screen->window());
  kit::click(*chip("Original language: from the title's tags"));
  kit::settle();
  ASSERT_NE(chip("Original language: looked up online"), nullptr);
  kit::press(*screen->audioSubtitlesPanel(), Qt::Key_Escape);
  kit::settle();
  EXPECT_EQ(screen->audioSubtitlesPanel(), nullptr);
  open();  // and back as it was, the same way
  advance(0.2);
  kit::click(*chip("Original language: looked up online"));
  kit::settle();
  kit::press(*screen->audioSubtitlesPanel(), Qt::Key_Escape);
  kit::settle();
  EXPECT_EQ(screen->audioSubtitlesPanel(), nullptr);
  EXPECT_EQ(preferences.tmdbLookup(), false);
  advance(0.2);

  open();
  panel = screen->audioSubtitlesPanel();
  kit::click(*chip("Custom\u2026"));
  kit::settle();
  EXPECT_EQ(screen->audioSubtitlesPanel(), nullptr);  // closed before the picker opened
  EXPECT_NE(screen->customCaptionsSheet(), nullptr);
  screen->resize(700, 540);  // compact: no chips row
  kit::settle();
  EXPECT_FALSE(shown("presetChips"));
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST_F(ScreenRig, TransportBarRowAndBackButtonsFollowTheScreenSize) {
  int backs = 0, searches = 0;
  screen = std::make_unique<PlayerScreen>(rig.model, rig.clock, [&] { ++searches; }, [&] { ++backs; });
  screen->resize(960, 540);
  screen->show();
  kit::settle();
  EXPECT_FALSE(kit::find(*screen, "transportBar")->isEnabled());  // nothing to play
  EXPECT_FALSE(shown("transportRow"));
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::paused});
  advance(0.3);
  EXPECT_TRUE(kit::find(*screen, "transportBar")->isEnabled());
  EXPECT_TRUE(shown("transportRow"));
  EXPECT_TRUE(shown("captionsButton"));
  EXPECT_FALSE(shown("playbackOptions"));
  EXPECT_FALSE(shown("pipButton"));  // no controller on this system
  auto* full = kit::find<QToolButton>(*screen, "fullScreenButton");
  EXPECT_EQ(full->toolTip(), "Full Screen (F)");
  EXPECT_EQ(full->property("symbol").toString(), "arrow.up.left.and.arrow.down.right");
  EXPECT_EQ(kit::find<QToolButton>(*screen, "libraryButton")->text(), "Library");
  EXPECT_TRUE(shown("searchButton"));
  // What a pointer there reaches (kit::click goes to the widget itself, whatever lies over it).
  const auto onTop = [&](const char* name) {
    QWidget* button = kit::find(*screen, name);
    return screen->childAt(button->mapTo(screen.get(), button->rect().center())) == button;
  };
  EXPECT_TRUE(onTop("libraryButton"));  // the centre row lay over both
  EXPECT_TRUE(onTop("searchButton"));
  EXPECT_TRUE(onTop("captionsButton"));
  // The back group keeps its shadow, its backing over a bright picture, under the screen's fade.
  QWidget* backGroup = kit::find(*screen, "backGroup");
  ASSERT_NE(backGroup, nullptr);
  EXPECT_NE(dynamic_cast<QGraphicsDropShadowEffect*>(backGroup->graphicsEffect()), nullptr);
  EXPECT_NE(dynamic_cast<QGraphicsOpacityEffect*>(kit::find(*screen, "backButtons")->graphicsEffect()), nullptr);
  EXPECT_NE(dynamic_cast<QGraphicsDropShadowEffect*>(kit::find(*screen, "volumeButton")->graphicsEffect()), nullptr);
  kit::snapshot(*screen, "player_screen", "transport_large");

  // The centre button toggles once; a tap on seek back goes 10 s back keeping the play state.
  const int toggles = rig.model->toggles().count;
  kit::click(*kit::find(*screen, "centerPlayPause"));
  EXPECT_EQ(rig.model->toggles().count, toggles + 1);
  auto& engine = rig.engine();
  const std::size_t seeks = engine.seeks.size();
  auto* back = kit::find(*screen, "seekBack");
  QTest::mousePress(back, Qt::LeftButton, {}, back->rect().center());
  QTest::mouseRelease(back, Qt::LeftButton, {}, back->rect().center());
  ASSERT_EQ(engine.seeks.size(), seeks + 1);  // a tap, not a hold
  EXPECT_EQ(engine.seeks.back().second, std::nullopt);

  // Scrubbing fades the cluster, not the row.
  screen->setScrubbing(3);
  EXPECT_FALSE(screen->transportRow().clusterShown());
  advance(0.2);
  EXPECT_FALSE(shown("transportCluster"));
  EXPECT_TRUE(shown("transportRow"));
  screen->setScrubbing(std::nullopt);
  advance(0.2);
  EXPECT_TRUE(shown("transportCluster"));

  screen->resize(700, 540);
  kit::settle();
  EXPECT_FALSE(shown("captionsButton"));
  EXPECT_TRUE(shown("playbackOptions"));
  EXPECT_FALSE(shown("searchButton"));
  EXPECT_EQ(kit::find<QToolButton>(*screen, "libraryButton")->text(), "");
  // The chevron alone in the corner, 10 points in (it stood where "Library" had reached).
  QWidget* library = kit::find(*screen, "libraryButton");
  EXPECT_EQ(library->mapTo(screen.get(), QPoint(0, 0)), QPoint(10, 10));
  EXPECT_EQ(library->size(), QSize(44, 44));
  kit::snapshot(*screen, "player_screen", "transport_compact");
  // The compact bar's "Playback Options" menu holds the playback menu's items, built as it opens.
  auto* options = kit::find<QToolButton>(*screen, "playbackOptions");
  EXPECT_EQ(options->toolTip(), "Playback Options");
  QMenu* menu = options->menu();
  ASSERT_NE(menu, nullptr);
  menu->popup(options->mapToGlobal(QPoint(0, 0)));
  kit::settle();
  QStringList texts;
  for (QAction* action : menu->actions()) texts << (action->isSeparator() ? "—" : action->text());
  EXPECT_EQ(texts.front(), "Play");
  EXPECT_EQ(texts.back(), "Back to Library");
  EXPECT_EQ(texts.size(), int(screen->menuItems().size()));
  kit::snapshot(*menu, "player_screen", "playback_options_menu");
  menu->close();
  EXPECT_TRUE(onTop("libraryButton"));
  kit::click(*kit::find(*screen, "libraryButton"));
  EXPECT_EQ(backs, 1);
}

// A sheet stays the top layer through every pass that lays the screen out again, and its buttons,
// not the picture, take the click.
TEST_F(ScreenRig, ASheetStaysOnTopThroughEveryLayoutPassAndTakesTheClick) {
  testing::RecordingLibrary library(rig);
  auto stats = std::make_unique<PlayerStats>(library, testing::samplerEnvironment(rig));
  StatsOverlayState state(*rig.defaults, "player.statsLevel");
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  report(State{State::Kind::playing});
  screen->showStatistics(stats.get(), &state);
  screen->airPlay().askVideoAirPlay();
  kit::settle();
  QWidget* sheet = screen->airPlay().consentSheet();
  ASSERT_NE(sheet, nullptr);
  auto* cancel = kit::find<QPushButton>(*sheet, "consentCancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "the sheet takes the keyboard";
  const std::pair<const char*, std::function<void()>> passes[] = {
      {"resized", [&] { screen->resize(800, 480); }},
      {"the controls faded", [&] { advance(4); }},
      {"the statistics shown", [&] { state.setLevel(StatsOverlayState::Level::full); }},
      {"a seek note", [&] { screen->note("Note"); }},
      {"the fill label", [&] { rig.model->setFilled(true); }},
      {"the statistics hidden", [&] { state.setLevel(StatsOverlayState::Level::off); }},
      {"resized back", [&] { screen->resize(960, 540); }},
  };
  for (const auto& [name, pass] : passes) {
    pass();
    rig.clock.advance(platform::Clock::durationOf(0.3));  // fades settle
    rig.actor.runPending();
    kit::settle();
    EXPECT_EQ(kit::unclickable(*cancel, cancel->rect().center()), "") << name;
    EXPECT_EQ(kit::unclickable(*sheet, QPoint(4, sheet->height() - 4)), "") << name << ": the backdrop";
    kit::expectSoundLayout(*screen);
  }
  const int toggles = rig.model->toggles().count;
  kit::click(*sheet, QPoint(4, sheet->height() - 4));  // the backdrop, over the transport
  advance(QApplication::doubleClickInterval() / 1000.0 + 0.1);
  EXPECT_EQ(rig.model->toggles().count, toggles) << "the picture under the sheet took the click";
  kit::click(*cancel);
  kit::settle();
  EXPECT_EQ(screen->airPlay().consentSheet(), nullptr);
  advance(QApplication::doubleClickInterval() / 1000.0 + 0.1);
  EXPECT_EQ(rig.model->toggles().count, toggles);
  screen->showStatistics(nullptr, nullptr);
}

TEST_F(ScreenRig, StatisticsOverlayNeedsBothAndKeepsTheNoteAndCaptionsClear) {
  testing::RecordingLibrary library(rig);
  auto stats = std::make_unique<PlayerStats>(library, testing::samplerEnvironment(rig));
  StatsOverlayState state(*rig.defaults, "player.statsLevel");
  auto tapI = [&] {
    press(Qt::Key_I, "i");
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_I, Qt::NoModifier, "i");
    QApplication::sendEvent(screen.get(), &up);
  };
  // Without the state there is no overlay and "i" does nothing.
  screen->showStatistics(stats.get(), nullptr);
  EXPECT_EQ(screen->statistics(), nullptr);
  tapI();
  EXPECT_EQ(state.level(), StatsOverlayState::Level::off);

  rig.engines.streams = {{.index = 0, .kind = StreamInfo::Kind::video, .codec = "h264"},
                         {.index = 1, .kind = StreamInfo::Kind::subtitle, .codec = "subrip", .language = "eng"}};
  rig.open(testing::fixtureSource("subtitles.mkv"));
  rig.model->chooseEmbeddedSubtitle(1);
  rig.settle();
  screen->showStatistics(stats.get(), &state);
  ASSERT_NE(screen->statistics(), nullptr);
  tapI();
  rig.clock.advance(platform::Clock::durationOf(0.2));  // the panel fades in on the model's actor
  rig.actor.runPending();
  kit::settle();
  EXPECT_EQ(state.level(), StatsOverlayState::Level::full);
  EXPECT_TRUE(stats->running());
  EXPECT_TRUE(screen->statisticsShown());
  auto* panel = kit::find(*screen, "statsOverlay");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(kit::isShown(*panel));
  EXPECT_EQ(panel->geometry().right() + 1, screen->width() - 16);
  press(Qt::Key_L, "l");  // a seek note, 436 points from the trailing edge while the overlay shows
  auto* note = kit::find(*screen, "seekNote");
  EXPECT_EQ(note->geometry().right() + 1, screen->width() - 436);
  // The volume pill stands beside the panel, not over its header, and its button takes the click.
  auto* volume = kit::find(*screen, "volumePill");
  auto* speaker = kit::find(*screen, "volumeButton");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(speaker, nullptr);
  EXPECT_FALSE(volume->geometry().intersects(panel->geometry()));
  EXPECT_EQ(volume->geometry().right() + 1, screen->width() - 436);
  const bool muted = rig.model->isMuted();
  kit::click(*speaker);
  EXPECT_NE(rig.model->isMuted(), muted);
  kit::click(*speaker);
  // The cues move aside; their layer stays on the screen.
  auto* captions = dynamic_cast<captions_views::CueOverlay*>(kit::find(*screen, "captions"));
  ASSERT_NE(captions, nullptr);
  EXPECT_EQ(captions->shift().x(), -204);
  EXPECT_EQ(captions->geometry(), screen->rect());
  kit::snapshot(*screen, "player_screen", "statistics_full");
  // Over a bright picture the card's backing keeps every line readable (the snapshot's contrast check).
  screen->frameSink()(brightPicture(screen->size()));
  kit::settle();
  kit::snapshot(*screen, "player_screen", "statistics_bright_picture");

  // Escape is the overlay's first; then the screen's again.
  press(Qt::Key_Escape);
  EXPECT_EQ(state.level(), StatsOverlayState::Level::off);
  EXPECT_FALSE(stats->running());
  rig.clock.advance(platform::Clock::durationOf(0.2));  // the panel fades out on the model's actor
  rig.actor.runPending();
  EXPECT_EQ(kit::find(*screen, "statsOverlay"), nullptr);
  EXPECT_EQ(note->geometry().right() + 1, screen->width() - 28);
  EXPECT_EQ(volume->geometry().right() + 1, screen->width() - 32);
  EXPECT_EQ(captions->shift().x(), 0);

  screen->showStatistics(nullptr, nullptr);  // before the state and the sampler go
  EXPECT_EQ(screen->statistics(), nullptr);
  stats.reset();
  rig.actor.runPending();
}

}  // namespace
}  // namespace tamsel::player::screen
