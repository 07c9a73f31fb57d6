// The playhead's and scrubber's rules as tables (the clock text, the duration label's cycle and
// readings, chapter titles, the pointer's time, the callout's place, the thumbnail bucket, the track's
// segments), and the scrubber's band on the offscreen platform: a press and drag report times and
// end once, a hover floats the callout above the band, a still probe keeps it, the adjustment clamps.
#include <cmath>
#include <limits>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/screen/scrub/scrub_track.h"
#include "player/model/thumbnail_source.h"
#include "player/screen/playhead.h"
#include "player/screen/scrub/scrubber.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ScrubClockTest, MinutesBelowAnHourAndHoursFromOne) {
  const std::pair<double, const char*> cases[] = {{0, "0:00"},       {7.9, "0:07"},       {59.9, "0:59"},
                                                  {3599, "59:59"},   {3600, "1:00:00"},   {3725, "1:02:05"},
                                                  {-5, "0:00"},      {nan, "0:00"},       {36000, "10:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(chrome::defaultClock(seconds), text) << seconds;
}

TEST(DurationLabelTest, StoredTextsCycleAndReadings) {
  for (auto label : {DurationLabel::total, DurationLabel::remaining, DurationLabel::endsAt})
    EXPECT_EQ(parseDurationLabel(durationLabelText(label)), label);
  EXPECT_EQ(parseDurationLabel("Total"), std::nullopt);
  EXPECT_EQ(nextDurationLabel(DurationLabel::total), DurationLabel::remaining);
  EXPECT_EQ(nextDurationLabel(DurationLabel::endsAt), DurationLabel::total);

  using L = DurationLabel;
  EXPECT_EQ(durationReading(L::total, 5, std::nullopt, 1).text, "--:--");
  EXPECT_EQ(durationReading(L::endsAt, 5, std::nullopt, 1), (DurationReading{"--:--", std::nullopt}));
  EXPECT_EQ(durationReading(L::total, 5, 3599, 1).text, "59:59");
  EXPECT_EQ(durationReading(L::total, 5, 3600, 1).text, "1:00:00");
  EXPECT_EQ(durationReading(L::remaining, 65, 3600, 1).text, "-58:55");
  EXPECT_EQ(durationReading(L::remaining, 4000, 3600, 1).text, "-0:00");  // past the known end
  EXPECT_EQ(durationReading(L::endsAt, 600, 3600, 1).endsInSeconds, 3000);
  EXPECT_EQ(durationReading(L::endsAt, 600, 3600, 2).endsInSeconds, 1500);  // double speed: half as far
  EXPECT_EQ(durationReading(L::endsAt, 600, 3600, 0).endsInSeconds, 300000);  // 0 counts as 0.01
  EXPECT_EQ(endsAtText(0, 1e12).rfind("Ends at ", 0), 0U);  // a distant end still reads as a time
}

TEST(ScrubberRulesTest, ChapterTitlesPointerTimesAndTheCalloutsPlace) {
  const std::vector<Chapter> chapters{{0, "Intro"}, {30, std::nullopt}, {60, std::nullopt}};
  EXPECT_EQ(chapterTitle({}, 10), std::nullopt);
  EXPECT_EQ(chapterTitle({{5, "Late"}}, 4), std::nullopt);
  EXPECT_EQ(chapterTitle(chapters, 29.998), "Intro");
  EXPECT_EQ(chapterTitle(chapters, 29.9995), "Chapter 2");  // within 0.001 s of the start
  EXPECT_EQ(chapterTitle(chapters, 61), "Chapter 3");
  EXPECT_EQ(scrubAccessibleValue(chapters, 42), "0:42, Chapter 2");
  EXPECT_EQ(scrubAccessibleValue({}, 42), "0:42");

  EXPECT_EQ(scrubTime(0, 200, 0, 100), 0);
  EXPECT_EQ(scrubTime(100, 200, 0, 100), 50);
  EXPECT_EQ(scrubTime(200, 200, 0, 100), 100);
  EXPECT_EQ(scrubTime(-40, 200, 0, 100), 0);    // left of the bar
  EXPECT_EQ(scrubTime(900, 200, 0, 100), 100);  // beyond its end
  EXPECT_EQ(scrubTime(0.5, 0, 0, 100), 50);     // a band of 1 point or less counts as 1
  EXPECT_EQ(scrubTime(150, 200, 7, 7), 7);      // an empty range maps to its bound

  EXPECT_EQ(calloutLeft(600, 0, 0, 100), -8);          // overhangs the start by 8 points
  EXPECT_EQ(calloutLeft(600, 100, 0, 100), 600 - 180);  // and the end by 8
  EXPECT_EQ(calloutLeft(600, 50, 0, 100), 300 - 94);   // centred over the probe
  EXPECT_EQ(calloutLeft(600, 50, 7, 7), -8);           // an empty range places it as at the start
  EXPECT_EQ(calloutLeft(150, 0, 0, 100), -30);         // under 172 points the right-hand limit wins
}

TEST(ScrubTrackTest, ChapterCutsAreThreePointsApartAndSkipTheEnds) {
  const std::vector<Chapter> chapters{{0.3, {}}, {30, {}}, {60, {}}, {99.7, {}}};
  EXPECT_EQ(chrome::trackSegments(100, 100, chapters),
            (std::vector<chrome::TrackSegment>{{0, 28.5}, {31.5, 58.5}, {61.5, 100}}));
  EXPECT_EQ(chrome::trackSegments(100, 100, {}), (std::vector<chrome::TrackSegment>{{0, 100}}));
  EXPECT_EQ(chrome::trackFraction(150, 100), 1);
  EXPECT_EQ(chrome::trackFraction(0, 0), 1);  // not a number
  EXPECT_EQ(chrome::trackFraction(-10, 100), -0.1);
}

// A source that records what it is asked and answers at once: `nearby` for nearest, `made` for a
// requested picture (or `maker`'s picture for the time when it is set).
class RecordingSource final : public ThumbnailSource {
 public:
  double interval() const override { return 10; }
  platform::async::Async<std::optional<ThumbnailImage>> thumbnail(double seconds) override {
    asked.push_back(seconds);
    co_return maker ? maker(seconds) : made;
  }
  std::optional<ThumbnailImage> nearest(double seconds) const override {
    nearestAsked.push_back(seconds);
    return nearby;
  }
  void prefetch(double, Playhead) override {}
  void stop() override {}

  std::optional<ThumbnailImage> nearby, made;
  std::function<std::optional<ThumbnailImage>(double)> maker;
  std::vector<double> asked;
  mutable std::vector<double> nearestAsked;
};

ThumbnailImage plain(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ThumbnailImage picture{.width = 32, .height = 18, .rgba = {}};
  for (int i = 0; i < 32 * 18; ++i) picture.rgba.insert(picture.rgba.end(), {r, g, b, 255});
  return picture;
}

struct ScrubberTest : kit::ViewTest {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  QWidget page;
  std::vector<double> changes;
  int ends = 0;
  Scrubber* make(std::optional<ScrubStill> still = {}) {
    page.resize(640, 300);
    auto* column = new QVBoxLayout(&page);
    column->addStretch();
    auto* scrubber = new Scrubber([this](double t) { changes.push_back(t); }, [this] { ++ends; }, still, &page);
    column->addWidget(scrubber);
    scrubber->set({.value = 30, .buffered = std::nullopt, .lower = 0, .upper = 100, .chapters = {{0, "Intro"}, {50, std::nullopt}}, .thumbnails = {}});
    page.show();
    kit::settle();
    return scrubber;
  }
};

TEST_F(ScrubberTest, ADragReportsTimesAndEndsOnceAndAHoverFloatsTheCallout) {
  Scrubber* scrubber = make();
  const int w = scrubber->width();
  EXPECT_EQ(scrubber->height(), 44);
  EXPECT_EQ(scrubber->accessibleName(), "Playback position");
  EXPECT_EQ(scrubber->accessibleDescription(), "0:30, Intro");
  EXPECT_FALSE(scrubber->calloutShown());
  EXPECT_EQ(scrubber->thickness(), 4);

  kit::move(*scrubber, QPoint(w / 4 + 2, 22));  // just past a quarter: 0:25
  ASSERT_TRUE(scrubber->calloutShown());  // hovering shows it and reports nothing
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(scrubber->thickness(), 8);
  ScrubCallout* callout = scrubber->callout();
  EXPECT_EQ(callout->width(), 188);
  EXPECT_EQ(kit::find<QLabel>(*callout, "scrubCalloutClock")->text(), "0:25");
  EXPECT_EQ(kit::find<QLabel>(*callout, "scrubCalloutChapter")->text(), "Intro");
  EXPECT_FALSE(kit::isShown(*kit::find(*callout, "scrubCalloutPicture")));  // no source: texts only
  const QPoint bandTop = scrubber->mapTo(&page, QPoint(0, 0));
  EXPECT_EQ(callout->geometry().bottom() + 1, bandTop.y() - 18);
  kit::snapshot(page, "player_screen", "scrub_callout");

  QTest::mousePress(scrubber, Qt::LeftButton, {}, QPoint(w / 2, 22));
  kit::move(*scrubber, QPoint(w + 200, 22), Qt::LeftButton);  // beyond the end: the upper bound
  QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(w + 200, 22));
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_NEAR(changes[0], 50, 0.5);
  EXPECT_EQ(changes[1], 100);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(scrubber->calloutShown());  // released outside the band

  scrubber->set({.value = 95, .buffered = std::nullopt, .lower = 0, .upper = 100, .chapters = {}, .thumbnails = {}});
  scrubber->increment();
  EXPECT_EQ(changes.back(), 100);  // clamped to the range
  EXPECT_EQ(ends, 2);
  QTest::keyClick(scrubber, Qt::Key_Left);
  EXPECT_EQ(changes.back(), 85);
  EXPECT_EQ(ends, 3);
}

TEST_F(ScrubberTest, AStillProbeKeepsTheCalloutAndTheThickBar) {
  QImage frame(160, 90, QImage::Format_RGB32);
  frame.fill(Qt::red);
  Scrubber* scrubber = make(ScrubStill{75, frame});
  ASSERT_TRUE(scrubber->calloutShown());
  EXPECT_EQ(scrubber->thickness(), 8);
  ScrubCallout* callout = scrubber->callout();
  EXPECT_EQ(kit::find<QLabel>(*callout, "scrubCalloutClock")->text(), "1:15");
  EXPECT_EQ(kit::find<QLabel>(*callout, "scrubCalloutChapter")->text(), "Chapter 2");
  QWidget* picture = kit::find(*callout, "scrubCalloutPicture");
  ASSERT_TRUE(kit::isShown(*picture));
  EXPECT_EQ(kit::colourFamily(kit::image(*picture).pixelColor(picture->width() / 2, picture->height() / 2)),
            kit::ColourFamily::red);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(scrubber, &leave);
  EXPECT_TRUE(scrubber->calloutShown());
  kit::snapshot(page, "player_screen", "scrub_still");
}

TEST_F(ScrubberTest, TheActiveFlagEasesOutOverAnEighthOfASecondOnTheClock) {
  platform::ManualClock clock;
  Scrubber* scrubber = make();
  scrubber->animateOn(clock);
  auto advance = [&](double seconds) {
    for (double left = seconds; left > 1e-9; left -= 1.0 / 120) {
      clock.advance(platform::Clock::durationOf(std::min(1.0 / 120, left)));
      kit::settle();
    }
  };
  kit::move(*scrubber, QPoint(scrubber->width() / 2, 22));
  EXPECT_EQ(scrubber->thickness(), 8);
  EXPECT_EQ(scrubber->drawnThickness(), 4);
  QPointer<ScrubCallout> callout = scrubber->callout();
  ASSERT_TRUE(callout);
  auto opacity = [&] {
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(callout->graphicsEffect());
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
  };
  EXPECT_LT(opacity(), 0.2);
  advance(0.06);  // halfway in time, three quarters of the way eased out
  EXPECT_NEAR(scrubber->drawnThickness(), 7, 0.35);
  EXPECT_GT(opacity(), 0.5);
  EXPECT_LT(opacity(), 0.95);
  advance(0.09);  // past the end, and the fade's last frame
  EXPECT_EQ(scrubber->drawnThickness(), 8);
  EXPECT_EQ(opacity(), 1.0);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(scrubber, &leave);
  EXPECT_FALSE(scrubber->calloutShown());  // gone for the screen at once
  EXPECT_TRUE(callout && kit::isShown(*callout));  // still fading out
  advance(0.06);
  EXPECT_GT(scrubber->drawnThickness(), 4);
  EXPECT_LT(scrubber->drawnThickness(), 8);
  advance(0.3);
  EXPECT_EQ(scrubber->drawnThickness(), 4);
  EXPECT_FALSE(callout);  // faded out and deleted
}

TEST_F(ScrubberTest, TheCalloutShowsTheNearestPictureAtOnceThenTheOneMadeForItsBucket) {
  auto source = std::make_shared<RecordingSource>();
  source->nearby = plain(220, 30, 30);
  source->made = plain(30, 30, 220);
  Scrubber* scrubber = make();
  scrubber->set({.value = 30, .buffered = 60, .lower = 0, .upper = 100, .chapters = {}, .thumbnails = source, .main = &main});
  const int w = scrubber->width();
  auto centreOf = [](QWidget& picture) {
    return kit::colourFamily(kit::image(picture).pixelColor(picture.width() / 2, picture.height() / 2));
  };

  kit::move(*scrubber, QPoint(w / 4 + 2, 22));  // 0:25, bucket 2
  ScrubCallout* callout = scrubber->callout();
  ASSERT_NE(callout, nullptr);
  QWidget* picture = kit::find(*callout, "scrubCalloutPicture");
  EXPECT_TRUE(callout->hasPicture());  // the nearest, before anything ran
  EXPECT_EQ(centreOf(*picture), kit::ColourFamily::red);
  EXPECT_TRUE(source->asked.empty());
  queue.runPending();
  kit::settle();
  ASSERT_EQ(source->asked.size(), 1U);
  EXPECT_NEAR(source->asked[0], 25, 0.5);
  EXPECT_EQ(centreOf(*picture), kit::ColourFamily::blue);
  // Fitted to the width at the picture's own proportion, and the callout still floats 18 above the band.
  EXPECT_EQ(picture->height(), picture->width() * 18 / 32);
  EXPECT_EQ(callout->geometry().bottom() + 1, scrubber->mapTo(&page, QPoint(0, 0)).y() - 18);
  kit::snapshot(page, "player_screen", "scrub_callout_thumbnail");

  kit::move(*scrubber, QPoint(w * 28 / 100, 22));  // the same bucket: only the texts change
  queue.runPending();
  EXPECT_EQ(source->asked.size(), 1U);
  EXPECT_EQ(source->nearestAsked.size(), 1U);

  // A bucket left before its task ran is cancelled: its green never replaces the newer bucket's
  // nearest, whose own request makes nothing.
  source->maker = [](double t) { return t < 60 ? std::optional(plain(30, 200, 30)) : std::nullopt; };
  kit::move(*scrubber, QPoint(w * 45 / 100, 22));
  kit::move(*scrubber, QPoint(w * 75 / 100, 22));
  queue.runPending();
  kit::settle();
  EXPECT_EQ(source->nearestAsked.size(), 3U);
  EXPECT_EQ(centreOf(*picture), kit::ColourFamily::red);  // nothing made: the nearest stays
}

TEST_F(ScrubberTest, ASourceWithoutPicturesShowsThePlaceholderAndAStillLoadsNothing) {
  auto source = std::make_shared<RecordingSource>();
  Scrubber* scrubber = make();
  scrubber->set({.value = 30, .buffered = std::nullopt, .lower = 0, .upper = 100, .chapters = {}, .thumbnails = source, .main = &main});
  kit::move(*scrubber, QPoint(scrubber->width() / 2, 22));
  queue.runPending();
  kit::settle();
  ASSERT_NE(scrubber->callout(), nullptr);
  QWidget* picture = kit::find(*scrubber->callout(), "scrubCalloutPicture");
  EXPECT_TRUE(kit::isShown(*picture));  // the 16:9 placeholder
  EXPECT_FALSE(scrubber->callout()->hasPicture());
  EXPECT_EQ(picture->height(), picture->width() * 9 / 16);
  EXPECT_EQ(source->asked.size(), 1U);

  QImage frame(160, 90, QImage::Format_RGB32);
  frame.fill(Qt::green);
  QWidget other;
  other.resize(640, 300);
  auto* column = new QVBoxLayout(&other);
  column->addStretch();
  auto* still = new Scrubber({}, {}, ScrubStill{50, frame}, &other);
  column->addWidget(still);
  still->set({.value = 0, .buffered = std::nullopt, .lower = 0, .upper = 100, .chapters = {}, .thumbnails = source, .main = &main});
  other.show();
  kit::settle();
  queue.runPending();
  EXPECT_EQ(source->asked.size(), 1U);  // the still takes precedence: nothing asked
  EXPECT_EQ(source->nearestAsked.size(), 1U);
}

}  // namespace
}  // namespace tamsel::player::screen
