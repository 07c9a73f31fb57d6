// The feedback views: the toggle flash's curve, the hold rule as a table (tap, hold, travel), the
// hold button driven by a manual clock, the toggle feedback's glyph over time, and the frame sizes;
// the fade on the clock; the caption status pill.
#include "player/screen/feedback.h"
#include "player/screen/caption_status.h"
#include "player/chrome/fade.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;

TEST(ToggleFlashTest, AppearsWholeThenFadesAndGrowsWithinTheDuration) {
  EXPECT_EQ(ToggleFlash::progress(0), 0);
  EXPECT_EQ(ToggleFlash::opacity(ToggleFlash::progress(0)), 1);
  EXPECT_EQ(ToggleFlash::scale(0, false), 1);
  EXPECT_GT(ToggleFlash::progress(0.1), 0.1 / 0.45);  // ease-out: ahead of linear early on
  EXPECT_EQ(ToggleFlash::progress(0.45), 1);
  EXPECT_EQ(ToggleFlash::scale(1, false), 1.5);
  EXPECT_EQ(ToggleFlash::scale(1, true), 1);  // reduce motion fades without growing
}

TEST(HoldPressTest, TapHoldAndTravel) {
  using O = HoldPress::Outcome;
  HoldPress tap;
  tap.press(0, 0, 0);
  EXPECT_EQ(tap.tick(0.2), O::none);
  EXPECT_EQ(tap.release(), O::tap);

  HoldPress hold;
  hold.press(0, 0, 0);
  EXPECT_EQ(hold.tick(0.35), O::holdBegin);
  EXPECT_EQ(hold.tick(1.0), O::none);  // once
  EXPECT_EQ(hold.move(100, 0), O::none);  // travel after the hold keeps it
  EXPECT_EQ(hold.release(), O::holdEnd);
  EXPECT_EQ(hold.release(), O::none);

  HoldPress moved;
  moved.press(0, 0, 0);
  EXPECT_EQ(moved.move(30, 30), O::tap);  // 42 points before the hold: the press ends as a tap
  EXPECT_EQ(moved.tick(0.4), O::none);
  EXPECT_EQ(moved.release(), O::none);
  HoldPress near;
  near.press(0, 0, 0);
  EXPECT_EQ(near.move(40, 0), O::none);  // 40 points exactly is within the travel
}

struct FeedbackTest : kit::ViewTest {
  platform::ManualClock clock;
  void advance(double seconds) {
    clock.advance(platform::Clock::durationOf(seconds));
    kit::settle();
  }
};

TEST_F(FeedbackTest, HoldButtonTapsOrHoldsOnTheClock) {
  int taps = 0, begins = 0, ends = 0;
  HoldSeekButton button(clock, "goforward", 22, [&] { ++taps; }, [&] { ++begins; }, [&] { ++ends; });
  EXPECT_EQ(button.size(), QSize(44, 44));
  EXPECT_EQ(HoldSeekButton(clock, "gobackward", 34, {}, {}, {}).size(), QSize(56, 56));
  button.show();
  kit::settle();
  QTest::mousePress(&button, Qt::LeftButton);
  advance(0.2);
  QTest::mouseRelease(&button, Qt::LeftButton);
  advance(0.5);  // the pending hold wake of the tap finds a newer press token
  EXPECT_EQ((std::array{taps, begins, ends}), (std::array{1, 0, 0}));
  QTest::mousePress(&button, Qt::LeftButton);
  advance(0.35);
  EXPECT_TRUE(button.ramping());
  advance(1.65);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_EQ((std::array{taps, begins, ends}), (std::array{1, 1, 1}));
}

TEST_F(FeedbackTest, ToggleFeedbackShowsNothingUntilAToggleThenFades) {
  QWidget page;
  page.resize(200, 200);
  page.setStyleSheet("background: #556677;");
  auto* feedback = new ToggleFeedback(clock, false, &page);
  page.show();
  kit::settle();
  EXPECT_EQ(feedback->progress(), 1);
  const QColor before = kit::image(*feedback).pixelColor(66, 66);
  feedback->toggled(false);  // into pause: the pause symbol
  EXPECT_FALSE(feedback->showsPlay());
  EXPECT_EQ(feedback->progress(), 0);
  kit::snapshot(page, "player_screen", "toggle_feedback");
  EXPECT_NE(kit::image(*feedback).pixelColor(66 - 8, 66), before);  // a bar of the pause glyph
  advance(0.2);
  feedback->toggled(true);  // restarts at full opacity with the other symbol
  EXPECT_TRUE(feedback->showsPlay());
  EXPECT_EQ(feedback->progress(), 0);
  advance(0.46);
  EXPECT_EQ(feedback->progress(), 1);
  EXPECT_EQ(clock.pendingWakes(), 0u);  // the frames stop with the flash
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST_F(FeedbackTest, CaptionsGlyphFilledWithLinesCutOutOrOutlined) {
  QWidget page;
  page.setStyleSheet("background: #2050c0;");
  page.resize(80, 40);
  auto* on = new CaptionsGlyph(true, &page);
  auto* off = new CaptionsGlyph(false, &page);
  off->move(40, 0);
  for (auto* glyph : {on, off}) {
    QPalette white = glyph->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    glyph->setPalette(white);
  }
  page.show();
  kit::settle();
  EXPECT_EQ(on->size(), QSize(28, 24));
  EXPECT_EQ(on->accessibleName(), "Captions on");
  EXPECT_EQ(off->accessibleName(), "Captions off");
  const QImage shot = kit::image(page);
  kit::snapshot(page, "player_screen", "captions_glyph");
  // The upper line's middle: the page's blue shows through when on; the line is white when off.
  const int lineY = int((24 - 17) * 0.5 + 17 - 8.5);
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(14, lineY)), kit::ColourFamily::blue);
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(14, lineY + 2)), kit::ColourFamily::white);  // the fill
  EXPECT_GT(shot.pixelColor(40 + 14, lineY).lightness(), shot.pixelColor(40 + 14, lineY + 2).lightness() + 60);
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(40 + 14, lineY + 2)), kit::ColourFamily::blue);  // hollow
}

TEST_F(FeedbackTest, FadeShowsAtOnceHidesOnceFadedAndTakesNoClicksMeanwhile) {
  QWidget page;
  auto* layer = new QWidget(&page);
  page.show();
  chrome::Fade fade(*layer, clock, 0.25, true);
  EXPECT_EQ(fade.opacity(), 1);
  fade.setShown(false);
  EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));  // no clicks while it goes
  advance(0.1);
  EXPECT_TRUE(kit::isShown(*layer));
  const double going = fade.opacity();
  EXPECT_GT(going, 0);
  EXPECT_LT(going, 1 - 0.1 / 0.25);  // ease-out: ahead of linear
  fade.setShown(true);  // turned back midway: from where it is, not from nothing
  EXPECT_NEAR(fade.opacity(), going, 1e-9);
  EXPECT_FALSE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
  advance(0.3);
  EXPECT_EQ(fade.opacity(), 1);
  fade.setShown(false);
  advance(0.3);
  EXPECT_FALSE(kit::isShown(*layer));
  EXPECT_EQ(fade.opacity(), 0);
  fade.setShown(true);
  EXPECT_TRUE(kit::isShown(*layer));
  EXPECT_EQ(fade.opacity(), 0);  // from hidden it starts at nothing
}

TEST_F(FeedbackTest, CaptionStatusPillHoldsTheMarkAndTextAndAStillDrawsOneFrame) {
  QWidget page;
  auto* row = new QVBoxLayout(&page);
  auto* still = new CaptionStatusPill("Captions ready", 1.2, &page);
  row->addWidget(still);
  row->addWidget(new CaptionStatusPill("Listening…", std::nullopt, &page));
  page.show();
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(*still, "captionStatusText")->text(), "Captions ready");
  const QImage first = kit::image(*still);
  advance(0.5);
  EXPECT_EQ(kit::image(*still), first);  // frozen at 1.2 s
  kit::snapshot(page, "player_screen", "caption_status_pill");
}

}  // namespace
}  // namespace tamsel::player::screen
