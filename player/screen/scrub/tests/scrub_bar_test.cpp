// The scrub bar's geometry as tables (positions at the ends and the middle, the card's place, the
// thickness, the fine ruler's ticks and its finer step, the card's precision time, the time row), the
// chaptered track's buffered range in pixels, and one snapshot: the card carrying a thumbnail over the
// fine ruler in precision mode, read back through the widget tree.
#include "player/screen/scrub/scrub_bar.h"

#include <cmath>
#include <limits>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/screen/thumbnails/thumbnail_image.h"
#include "player/screen/scrub/scrub_fine_ruler.h"
#include "player/screen/scrub/scrub_preview_card.h"

namespace tamsel::player::chrome {
namespace {

namespace kit = platform::ui::testing;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ScrubBarGeometryTest, PositionsCardPlaceAndThickness) {
  struct Case {
    double t, duration, width, position;
  } positions[] = {{0, 600, 400, 0},   {300, 600, 400, 200},  {600, 600, 400, 400},
                   {900, 600, 400, 400},  // past the end: exactly to the end
                   {-60, 600, 400, -40},  // no lower bound
                   {0, 0, 400, 400},      // zero duration: every fraction is 1
                   {nan, 600, 400, 400}};
  for (const auto& c : positions) EXPECT_EQ(c.width * trackFraction(c.t, c.duration), c.position) << c.t << " of " << c.duration;

  struct Card {
    double width, preview, duration, left;
  } cards[] = {{1000, 300, 600, 288},  // centred: 500 − 212
               {1000, 0, 600, 0},      // kept inside the left edge
               {1000, 600, 600, 576},  // and the right one
               {300, 150, 600, -124},  // a track under 424 points: the right edge wins
               {1000, 50, 0, 576}};    // zero duration: at the right end
  for (const auto& c : cards) EXPECT_EQ(ScrubBar::previewCardLeft(c.width, c.preview, c.duration), c.left) << c.width << " " << c.preview;

  ScrubBar::Fields fields;
  EXPECT_EQ(ScrubBar::barThickness(fields), 6);
  fields.focused = true;
  EXPECT_EQ(ScrubBar::barThickness(fields), 12);
  fields.thickness = 4;
  EXPECT_EQ(ScrubBar::barThickness(fields), 4);
}

TEST(ScrubBarGeometryTest, TheFineRulerSpansAMinuteWithinTheTitle) {
  const auto ticks = fineRulerTicks(125.4, 3600, 600);
  ASSERT_EQ(ticks.size(), 62U);
  EXPECT_EQ(ticks.front().second, 95);
  EXPECT_EQ(ticks.back().second, 156);
  std::vector<double> majors;
  for (const auto& tick : ticks)
    if (tick.major) majors.push_back(tick.second);
  EXPECT_EQ(majors, (std::vector<double>{100, 110, 120, 130, 140, 150}));
  EXPECT_EQ(ticks[0].length, 18);   // 95: a five
  EXPECT_EQ(ticks[1].length, 10);   // 96
  EXPECT_EQ(ticks[5].length, 26);   // 100
  EXPECT_NEAR(ticks[5].x, 300 + 10 * (100 - 125.4), 1e-9);

  EXPECT_EQ(fineRulerTicks(10, 600, 600).front().second, 0);  // no negative seconds
  EXPECT_EQ(fineRulerTicks(590, 600.5, 600).back().second, 600);  // none past the end
  EXPECT_TRUE(fineRulerTicks(nan, 600, 600).empty());
  EXPECT_TRUE(fineRulerTicks(30, nan, 600).empty());
  EXPECT_LE(fineRulerTicks(1e17, 2e17, 600).size(), 62U);  // a huge time still ends

  // The finer step: one point on a 1200-point ruler is 0.05 s, where on the bar of an hour it is 3 s.
  const double width = 1200, center = 1800;
  EXPECT_NEAR(fineRulerSeconds(width / 2 + 1, center, width) - center, 0.05, 1e-12);
  EXPECT_NEAR(3600 * (trackFraction(1801, 3600) - trackFraction(1800, 3600)) * width / 3600, 1.0 / 3, 1e-9);
  for (double x : {0.0, 17.5, 600.0, 1200.0}) EXPECT_NEAR(fineRulerX(fineRulerSeconds(x, center, width), center, width), x, 1e-9);
  EXPECT_EQ(fineRulerSeconds(0, center, width), center - 30);
  EXPECT_EQ(fineRulerSeconds(width, center, width), center + 30);
}

TEST(ScrubBarGeometryTest, CardTimeAndTimeRowTexts) {
  EXPECT_EQ(previewCardTime(83.97, true, defaultClock), "1:23.9");  // cut off, not rounded
  EXPECT_EQ(previewCardTime(83.97, false, defaultClock), "1:23");
  EXPECT_EQ(previewCardTime(3600.05, true, defaultClock), "1:00:00.0");

  const QDateTime now(QDate(2026, 12, 20), QTime(10, 0));
  std::vector<QDateTime> asked;
  ScrubBar::Fields f{.value = 60, .duration = 600, .speed = 0};
  f.clock = [&](const QDateTime& at) {
    asked.push_back(at);
    return std::string("CLOCK");
  };
  f.now = [&] { return now; };
  EXPECT_EQ(ScrubBar::timeRow(f), (ScrubBar::TimeRow{"1:00", std::nullopt, "ends CLOCK"}));
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(now.secsTo(asked[0]), 5400);  // paused: 540 s at the rate 0.1
  f.speed = 2;
  (void)ScrubBar::timeRow(f);
  EXPECT_EQ(now.secsTo(asked[1]), 270);

  f.captionReach = 60;  // level with the playhead: no caption text
  EXPECT_EQ(ScrubBar::timeRow(f).captions, std::nullopt);
  f.captionReach = 72.9;
  EXPECT_EQ(ScrubBar::timeRow(f).captions, "captions 12 s ahead");
  f.preview = 90;
  EXPECT_EQ(ScrubBar::timeRow(f), (ScrubBar::TimeRow{"1:30", "captions 12 s ahead", "\u22128:30"}));
}

// The mean brightness of a column of the bar's middle row.
int brightnessAt(const QImage& image, int x) { return qGray(image.pixel(x, image.height() / 2)); }

TEST(ScrubBarTrackTest, TheBufferedRangeIsDrawnToItsTimeAndNeverPastTheDuration) {
  (void)kit::app();
  const auto draw = [](ScrubBar::Fields fields) {
    QImage canvas(600, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    ScrubBar::drawTrack(painter, QRectF(canvas.rect()), fields);
    return canvas;
  };
  ScrubBar::Fields f{.value = 60, .duration = 600, .showChapters = true, .showBuffered = true, .buffered = 300, .focused = true};
  const QImage half = draw(f);
  EXPECT_EQ(kit::colourFamily(half.pixelColor(30, 10)), kit::colourFamily(brand::honey()));  // played
  EXPECT_GT(brightnessAt(half, 200), brightnessAt(half, 450) + 20);  // buffered over the rest
  f.buffered = 5000;  // beyond the end: the fill stops at the track's end
  const QImage over = draw(f);
  EXPECT_EQ(brightnessAt(over, 450), brightnessAt(half, 200));
  f.showBuffered = false;  // off: the buffered time is not drawn
  EXPECT_EQ(brightnessAt(draw(f), 200), brightnessAt(half, 450));
}

QImage stripes() {
  // A picture of a thumbnail source: left half red, right half blue.
  ThumbnailImage picture{.width = 160, .height = 90, .rgba = {}};
  picture.rgba.resize(160 * 90 * 4);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      auto* p = &picture.rgba[(y * 160 + x) * 4];
      p[0] = x < 80 ? 220 : 30;
      p[1] = 30;
      p[2] = x < 80 ? 30 : 220;
      p[3] = 255;
    }
  return screen::thumbnailQImage(picture);
}

struct ScrubBarViewTest : kit::ViewTest {
  QWidget page;
  ScrubBar* bar = nullptr;
  ScrubBarViewTest() {
    page.resize(1000, 520);
    brand::brandPage(page);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(40, 0, 40, 30);
    column->addStretch();
    bar = new ScrubBar(&page);
    column->addWidget(bar);
  }
};

TEST_F(ScrubBarViewTest, ThePreviewCardCarriesTheThumbnailOverTheFineRuler) {
  const std::vector<Chapter> chapters{{0, "Cold open"}, {120, "Title"}, {400, std::nullopt}};
  bar->set({.value = 60,
            .preview = 83.97,
            .duration = 600,
            .captionReach = 150,
            .showChapters = true,
            .showBuffered = true,
            .chapters = chapters,
            .buffered = 240,
            .precision = true,
            .focused = true,
            .previewImage = stripes(),
            .showPreviewCard = true,
            .showTimeRow = true,
            .chapterTitle = [](double t) { return std::optional<std::string>(t < 120 ? "Cold open" : "Title"); }});
  page.show();
  kit::settle();

  const QWidget& track = bar->trackLayer();
  EXPECT_EQ(track.height(), 28);
  const QPoint corner = track.mapTo(&page, QPoint(0, 0));
  ScrubFineRuler* ruler = bar->fineRuler();
  ASSERT_NE(ruler, nullptr);
  EXPECT_EQ(ruler->geometry(), QRect(corner.x(), corner.y() - 78, track.width(), 64));
  EXPECT_EQ(ruler->center(), 83.97);
  ScrubPreviewCard* card = bar->previewCard();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width(), 424);
  EXPECT_EQ(card->pos(), QPoint(corner.x() + int(std::round(ScrubBar::previewCardLeft(track.width(), 83.97, 600))), corner.y() - 340));
  EXPECT_EQ(kit::find<QLabel>(*card, "scrubPreviewTime")->text(), "1:23.9");
  EXPECT_EQ(kit::find<QLabel>(*card, "scrubPreviewChapter")->text(), "Cold open");
  EXPECT_EQ(kit::find<QLabel>(*card, "scrubPreviewHint")->text(), "Precision · ↓ normal");
  EXPECT_FALSE(kit::find<QLabel>(*card, "scrubPreviewHintIcon")->pixmap().isNull());
  // The picture fills 400 × 225 with the thumbnail: red on the left, blue on the right.
  QWidget* picture = kit::find(*card, "scrubPreviewPicture");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size(), QSize(400, 225));
  const QImage drawn = kit::image(*picture);
  EXPECT_EQ(kit::colourFamily(drawn.pixelColor(100, 112)), kit::ColourFamily::red);
  EXPECT_EQ(kit::colourFamily(drawn.pixelColor(300, 112)), kit::ColourFamily::blue);
  EXPECT_EQ(kit::find<QLabel>(*bar, "scrubTimeLeading")->text(), "1:23");
  EXPECT_EQ(kit::find<QLabel>(*bar, "scrubTimeCaptions")->text(), "captions 90 s ahead");
  EXPECT_EQ(kit::find<QLabel>(*bar, "scrubTimeTrailing")->text(), "\u22128:36");
  kit::snapshot(page, "player_chrome", "scrub_bar_precision");

  // Out of precision mode the ruler goes and the card reads the plain time; without a preview both go.
  ScrubBar::Fields plain = bar->fields();
  plain.precision = false;
  plain.previewImage.reset();
  bar->set(plain);
  EXPECT_EQ(bar->fineRuler(), nullptr);
  ASSERT_NE(bar->previewCard(), nullptr);
  EXPECT_EQ(kit::find<QLabel>(*card, "scrubPreviewTime")->text(), "1:23");
  EXPECT_EQ(kit::find<QLabel>(*card, "scrubPreviewHint")->text(), "↓ precision");
  kit::snapshot(page, "player_chrome", "scrub_bar_card_plain");
  plain.preview.reset();
  bar->set(plain);
  EXPECT_EQ(bar->previewCard(), nullptr);
  EXPECT_EQ(kit::find<QLabel>(*bar, "scrubTimeTrailing")->text().left(5), "ends ");
}

TEST_F(ScrubBarViewTest, GivenAClockTheFineRulerFadesInAndOutAndTurnsBackMidway) {
  platform::ManualClock clock;
  const auto advance = [&](double seconds) {
    clock.advance(platform::Clock::durationOf(seconds));
    kit::settle();
  };
  bar->animateOn(clock);
  ScrubBar::Fields fields{.value = 60, .preview = 90, .duration = 600, .precision = true, .focused = true};
  page.show();
  kit::settle();
  bar->set(fields);
  ScrubFineRuler* ruler = bar->fineRuler();
  ASSERT_NE(ruler, nullptr);
  const auto opacity = [&] {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(ruler->graphicsEffect());
    return effect && effect->isEnabled() ? effect->opacity() : (kit::isShown(*ruler) ? 1.0 : 0.0);
  };
  EXPECT_EQ(opacity(), 0);  // comes in from nothing
  advance(0.05);
  const double coming = opacity();
  EXPECT_GT(coming, 0.05 / ScrubBar::rulerFadeSeconds);  // ease-out: ahead of linear
  EXPECT_LT(coming, 1);
  advance(0.2);
  EXPECT_EQ(opacity(), 1);
  EXPECT_FALSE(ruler->graphicsEffect()->isEnabled());  // settled: painted directly

  // Out of precision mode it fades out, still there until it has; back in midway it turns back.
  fields.precision = false;
  bar->set(fields);
  advance(0.05);
  ASSERT_EQ(bar->fineRuler(), ruler);
  const double going = opacity();
  EXPECT_LT(going, 1);
  EXPECT_GT(going, 0);
  fields.precision = true;
  bar->set(fields);
  EXPECT_NEAR(opacity(), going, 0.02);
  advance(0.2);
  EXPECT_EQ(opacity(), 1);
  fields.preview.reset();
  bar->set(fields);
  advance(0.2);
  EXPECT_EQ(bar->fineRuler(), nullptr);

  // Hidden with the bar at once, and faded in again when the bar shows.
  fields.preview = 120;
  bar->set(fields);
  advance(0.2);
  ASSERT_EQ(bar->fineRuler(), ruler);
  bar->hide();
  EXPECT_EQ(bar->fineRuler(), nullptr);
  bar->show();
  kit::settle();
  ASSERT_EQ(bar->fineRuler(), ruler);
  EXPECT_LT(opacity(), 0.5);
  advance(0.2);
  EXPECT_EQ(opacity(), 1);
}

TEST_F(ScrubBarViewTest, TheCapsuleFormShowsTheCaptionReachAndThePreviewMark) {
  bar->set({.value = 150, .preview = 450, .duration = 600, .captionReach = 300, .thickness = 6, .showPreviewMark = true});
  page.resize(1000, 120);
  page.show();
  kit::settle();
  const QImage drawn = kit::image(bar->trackLayer());
  const int w = drawn.width(), mid = drawn.height() / 2;
  EXPECT_EQ(kit::colourFamily(drawn.pixelColor(w / 8, mid)), kit::colourFamily(brand::honey()));   // played
  EXPECT_GT(qGray(drawn.pixelColor(w * 3 / 8, mid).rgb()), qGray(drawn.pixelColor(w * 5 / 8, mid).rgb()));  // reach over the track
  EXPECT_EQ(kit::colourFamily(drawn.pixelColor(w * 3 / 4, mid - 10)), kit::ColourFamily::white);  // the 28-point mark
  EXPECT_EQ(bar->previewCard(), nullptr);  // the card is off
  kit::snapshot(page, "player_chrome", "scrub_bar_capsule");
}

}  // namespace
}  // namespace tamsel::player::chrome
