// Chips on Qt's offscreen platform: the spoken labels, the selected and action looks, the hover,
// press and focus rings, and a flow of chips at three widths (the widget tree's rows and a snapshot).
#include "player/chrome/chip.h"

#include <map>

#include <QVBoxLayout>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/chrome/chip_wrap_layout.h"

namespace tamsel::player::chrome {
namespace {

namespace kit = platform::ui::testing;
struct ChipTest : kit::ViewTest {};

TEST_F(ChipTest, SpeaksNameSubtitlesThenDetail) {
  struct Case {
    ChipContent content;
    std::string spoken;
    std::string tooltip;  // what a pointer resting on it reads
  } cases[] = {
      {{.name = "English"}, "English", ""},
      {{.name = "English", .captionsIcon = true}, "English, same-language subtitles",
       "English audio, subtitles in the same language"},
      {{.name = "English", .captionsIcon = true, .codes = {"FR"}, .captionLanguages = {"French"}},
       "English, subtitles French", "English audio, subtitles in French"},
      {{.name = "German", .detail = "AAC 5.1", .captionsIcon = true, .codes = {"EN", "FR", "ES"},
        .captionLanguages = {"English", "French", "Spanish"}},
       "German, subtitles English, French, Spanish, AAC 5.1", "German audio, subtitles in English, French and Spanish"},
      {{.name = "Original language: from the title's tags", .custom = true, .help = "Asks the movie database."},
       "Original language: from the title's tags", "Asks the movie database."},
  };
  for (const auto& c : cases) {
    Chip chip(c.content, {});
    EXPECT_EQ(chip.accessibleName().toStdString(), c.spoken);
    EXPECT_EQ(chip.toolTip().toStdString(), c.tooltip);
  }
  EXPECT_EQ((ChipContent{.name = "German", .codes = {"EN", "FR"}}.codesText()), "EN+FR");
  Chip selected({.name = "Off", .selected = true}, {});
  EXPECT_EQ(selected.accessibleDescription(), "Active");
  EXPECT_EQ(Chip({.name = "Off"}, {}).accessibleDescription(), "Not active");
}

TEST_F(ChipTest, DrawsSelectedActionHoverPressAndFocusLooks) {
  QWidget page;
  brand::brandPage(page);
  auto* layout = new QVBoxLayout(&page);
  int pressed = 0;
  auto* plain = new Chip({.name = "German"}, [&] { ++pressed; });
  auto* selected = new Chip({.name = "English", .selected = true}, {});
  auto* custom = new Chip({.name = "Swap lines", .custom = true}, {});
  for (auto* chip : {plain, selected, custom}) layout->addWidget(chip, 0, Qt::AlignLeft);
  page.show();
  kit::settle();
  auto centre = [](Chip& chip) {
    const QImage shot = kit::image(chip);
    return shot.pixelColor(chip.width() / 2, 4 + 1);
  };
  EXPECT_EQ(centre(*selected).name(), brand::honey().name());
  EXPECT_EQ(kit::colourFamily(centre(*plain)), kit::ColourFamily::black);
  // The action chip's honey outline sits on its capsule's top edge.
  EXPECT_EQ(kit::colourFamily(kit::image(*custom).pixelColor(custom->width() / 2, Chip::ringMargin)),
            kit::ColourFamily::orange);
  kit::click(*plain);
  EXPECT_EQ(pressed, 1);
  // Pressed: a white veil over the fill; focused: a white ring outside the capsule.
  const QColor before = centre(*plain);
  plain->setDown(true);
  EXPECT_GT(centre(*plain).lightness(), before.lightness());
  plain->setDown(false);
  plain->setFocus(Qt::TabFocusReason);
  kit::settle();
  EXPECT_EQ(kit::colourFamily(kit::image(*plain).pixelColor(plain->width() / 2, 0)), kit::ColourFamily::white);
  kit::snapshot(page, "player_chrome", "chip_looks");
}

TEST_F(ChipTest, FlowsChipsIntoRowsAtThreeWidths) {
  const std::vector<ChipContent> contents{
      {.name = "English", .selected = true},
      {.name = "English", .captionsIcon = true},
      {.name = "German", .detail = "AAC 5.1", .captionsIcon = true, .codes = {"EN"}, .captionLanguages = {"English"}},
      {.name = "French"},
      {.name = "Custom captions", .custom = true},
  };
  for (int width : {900, 300, 110}) {
    QWidget page;
    brand::brandPage(page);
    auto* flow = new ChipWrapLayout(8, 8, &page);
    std::vector<Chip*> chips;
    for (const auto& content : contents) {
      chips.push_back(new Chip(content, {}));
      flow->addWidget(chips.back());
    }
    page.resize(width, flow->heightForWidth(width));
    page.show();
    kit::settle();
    // Rows by top edge; each row fits the width, and the rows follow the chips' order.
    std::map<int, std::vector<std::string>> rows;
    int lastTop = -1;
    for (auto* chip : chips) {
      EXPECT_LE(chip->geometry().right(), width) << width;
      EXPECT_GE(chip->y(), lastTop) << width;
      lastTop = chip->y();
      rows[chip->y()].push_back(chip->content().name);
    }
    if (width == 900) {
      EXPECT_EQ(rows.size(), 1u);
    }
    if (width == 300) {
      EXPECT_GE(rows.size(), 2u);
    }
    if (width == 110) {
      EXPECT_EQ(rows.size(), contents.size());
      // "Custom captions" is narrowed to the row and its name wraps: taller than one line.
      EXPECT_GT(chips[4]->height(), chips[3]->height());
      EXPECT_EQ(chips[4]->width(), 110);
      // "German" beside its symbol and codes has no room in 110: elided, its whole name in the tooltip.
      EXPECT_EQ(chips[2]->toolTip(), "German\nGerman audio, subtitles in English");
      EXPECT_EQ(chips[4]->toolTip(), "");  // wrapped whole
    }
    EXPECT_EQ(page.width(), width);
    int bottom = 0;
    for (auto* chip : chips) bottom = std::max(bottom, chip->geometry().bottom() + 1);
    EXPECT_EQ(page.height(), bottom) << width;

    kit::snapshot(page, "player_chrome", "chip_flow_" + std::to_string(width));
  }
}

}  // namespace
}  // namespace tamsel::player::chrome
