// The caption overlay and cue view on Qt's offscreen platform: a two-line cue over a letterboxed
// 2.39:1 picture (placed in the bar) and over a 4:3 one (over the picture), drawn at the engine's
// time; the stacked and single modes of the cue view.
#include "player/captions/views/caption_overlay.h"

#include <QPainter>

#include "platform/ui/testing/view_test_kit.h"
#include <unicode/locid.h>

#include "player/brand/brand.h"
#include "player/captions/views/tests/caption_views_test_support.h"

namespace tamsel::player::captions_views {
namespace {

namespace kit = platform::ui::testing;
using engine::CaptionedSegment;
using engine::Cue;
using Region = CaptionPlacement::Region;

using testing::said;

// A player area: black, with the picture drawn grey where the overlay says it lies.
struct Stage : QWidget {
  std::optional<PictureSize> display;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const Rect picture = CaptionPlacement::picture(width(), height(), display);
    painter.fillRect(QRectF(picture.x, picture.y, picture.width, picture.height), QColor(70, 90, 110));
  }
};

struct CaptionOverlayTest : kit::ViewTest {};

TEST_F(CaptionOverlayTest, DrawsTwoLinesInTheBarOrOverThePictureAtTheEnginesTime) {
  auto timeline = std::make_shared<CaptionTimeline>();
  timeline->add(said(1, 4, {"The night is dark and full", "of things we cannot name"}));
  struct Case {
    PictureSize display;
    Region region;
    const char* name;
  } cases[] = {{{2390, 1000}, Region::bar, "overlay_scope"}, {{1440, 1080}, Region::picture, "overlay_4x3"}};
  for (const auto& c : cases) {
    double now = 0.5;
    Stage stage;
    stage.display = c.display;
    stage.resize(1280, 800);
    auto* overlay = new CaptionOverlay({[&] { return now; }, [&] { return std::optional(c.display); }}, timeline,
                                       CaptionChoice{CaptionChoice::Source{}}, CaptionStyle::tamsel(), nullptr, false,
                                       CaptionMetrics::standard(), &stage);
    overlay->setGeometry(stage.rect());
    stage.show();
    kit::settle();
    EXPECT_TRUE(overlay->cueViews().empty()) << c.name;  // before the cue
    now = 2;
    overlay->refresh();
    ASSERT_EQ(overlay->cueViews().size(), 1u) << c.name;
    const auto* cue = overlay->cueViews()[0];
    EXPECT_EQ(cue->texts(), (std::vector<std::string>{"The night is dark and full\nof things we cannot name"}));
    ASSERT_TRUE(overlay->lastLayout());
    const auto& layout = *overlay->lastLayout();
    EXPECT_EQ(layout.region, c.region) << c.name;
    // The cue's bottom edge sits on the block's bottom, centred on the picture, within its column.
    EXPECT_NEAR(cue->geometry().bottom() + 1, layout.block.bottom(), 1.0) << c.name;
    EXPECT_NEAR(cue->geometry().center().x(), layout.picture.midX(), 1.0) << c.name;
    EXPECT_LE(cue->width(), layout.block.width + 1);
    if (c.region == Region::bar) {
      EXPECT_GT(cue->y(), layout.picture.bottom());  // wholly in the bar under the picture
    } else {
      EXPECT_LT(cue->geometry().bottom(), layout.picture.bottom());
    }
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    kit::snapshot(stage, "player_caption_views", c.name);
    now = 5;
    overlay->refresh();
    EXPECT_TRUE(overlay->cueViews().empty()) << c.name;
  }
}

TEST_F(CaptionOverlayTest, CueViewStacksBalancedLinesOrKeepsTheCuesOwn) {
  DisplayCue cue{.id = "7",
                 .lines = {"I never thought we would", "come this far together"},
                 .original = std::vector<std::string>{"Je n'aurais jamais cru", "que nous irions si loin"}};
  CaptionStyle style = CaptionStyle::tamsel();
  const CaptionCueView stacked(cue, style, 28, 0, 1280);
  EXPECT_TRUE(stacked.stacked());
  ASSERT_EQ(stacked.texts().size(), 2u);
  // Wide enough for one line each: the cue's own breaks are gone.
  EXPECT_EQ(stacked.texts()[0], "Je n'aurais jamais cru que nous irions si loin");
  EXPECT_EQ(stacked.texts()[1], "I never thought we would come this far together");
  // Narrow: each re-flowed into two balanced lines.
  const CaptionCueView narrow(cue, style, 28, 0, 500);
  EXPECT_NE(narrow.texts()[1].find('\n'), std::string::npos);
  // No picture width: single mode, one box with the cue's own lines.
  const CaptionCueView single(cue, style, 28, 0, 0);
  EXPECT_FALSE(single.stacked());
  EXPECT_EQ(single.texts()[1], "I never thought we would\ncome this far together");
  QWidget page;
  brand::brandPage(page);
  page.resize(1000, 260);
  auto* a = new CaptionCueView(cue, style, 28, 0, 1000, &page);
  auto* b = new CaptionCueView(cue, style, 28, 0, 0, &page);
  a->move((1000 - a->width()) / 2, 10);
  b->move((1000 - b->width()) / 2, 30 + a->height());
  page.show();
  kit::settle();
  kit::snapshot(page, "player_caption_views", "cue_modes");
}

}  // namespace
}  // namespace tamsel::player::captions_views

namespace tamsel::player::captions_views {
namespace {

TEST_F(CaptionOverlayTest, EmbeddedSubtitlesStackOverlappingCuesWithTheirOwnBreaks) {
  auto timeline = std::make_shared<EmbeddedSubtitleTimeline>(std::vector<EmbeddedSubtitleCue>{
      *EmbeddedSubtitleCue::make(1, 5, "[door slams]"), *EmbeddedSubtitleCue::make(2, 4, "Who's there?\nShow yourself\n")});
  const auto cues = EmbeddedSubtitleOverlay::displayCues(*timeline, 3);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].id, "embedded-0");
  EXPECT_EQ(cues[1].lines, (std::vector<std::string>{"Who's there?", "Show yourself", ""}));
  double now = 3;
  Stage stage;
  stage.display = PictureSize{1920, 1080};
  stage.resize(1280, 800);
  auto* overlay = new EmbeddedSubtitleOverlay({[&] { return now; }, [&] { return stage.display; }}, timeline,
                                              CaptionMetrics::standard(), CaptionStyle::tamsel(), &stage);
  overlay->setGeometry(stage.rect());
  stage.show();
  kit::settle();
  ASSERT_EQ(overlay->cueViews().size(), 2u);
  EXPECT_EQ(overlay->cueViews()[0]->objectName(), "cue:embedded-0");
  EXPECT_LT(overlay->cueViews()[0]->geometry().bottom(), overlay->cueViews()[1]->y());  // the first on top
  EXPECT_FALSE(overlay->cueViews()[1]->stacked());
  kit::snapshot(stage, "player_caption_views", "embedded_subtitles");

  // A shift moves the cues, not the overlay; one that would leave it stops at its edge.
  const QRect lower = overlay->cueViews()[1]->geometry();
  overlay->setShift({-204, -80});
  EXPECT_EQ(overlay->geometry(), stage.rect());
  EXPECT_EQ(overlay->cueViews()[1]->geometry(), lower.translated(-204, -80));
  overlay->setShift({-5000, -5000});
  for (const auto* cue : overlay->cueViews()) {
    EXPECT_EQ(cue->x(), 0);
    EXPECT_EQ(cue->y(), 0);
  }
  overlay->setShift({});
  EXPECT_EQ(overlay->cueViews()[1]->geometry(), lower);
  now = 6;
  overlay->refresh();
  EXPECT_TRUE(overlay->cueViews().empty());
}

TEST(EmbeddedSubtitleTrackLabel, NamesTheLanguageTitleAndIndex) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en", "US"), status);
  auto stream = [](std::optional<std::string> language, std::optional<std::string> title, int index) {
    return StreamInfo{.index = index, .kind = StreamInfo::Kind::subtitle, .language = language, .title = title};
  };
  EXPECT_EQ(EmbeddedSubtitleTrackLabel::title(stream("fre", "SDH", 3)), "French \u2014 SDH (#3)");
  EXPECT_EQ(EmbeddedSubtitleTrackLabel::title(stream("und", std::nullopt, 5)), "Unknown language (#5)");
  EXPECT_EQ(EmbeddedSubtitleTrackLabel::title(stream("   ", "  ", 2)), "Unknown language (#2)");
  EXPECT_EQ(EmbeddedSubtitleTrackLabel::title(stream(std::nullopt, std::nullopt, 1)), "Unknown language (#1)");
  EXPECT_EQ(EmbeddedSubtitleTrackLabel::title(stream("qqq", std::nullopt, 4)), "qqq (#4)");
}

}  // namespace
}  // namespace tamsel::player::captions_views
