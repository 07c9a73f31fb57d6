// The acknowledgements page: paragraphs split at blank lines (runs of line feeds and a trailing one
// give no empty paragraph, single line feeds stay), files that are missing or not UTF-8 give an
// empty page, and the page shows its title over the paragraphs, selectable and verbatim.
#include "player/chrome/acknowledgements_screen.h"

#include <fstream>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::player::chrome {
namespace {

namespace kit = platform::ui::testing;
using Paragraphs = std::vector<std::string>;

TEST(AcknowledgementParagraphs, SplitAtBlankLines) {
  struct Case {
    std::string text;
    Paragraphs paragraphs;
  };
  for (const auto& [text, paragraphs] : std::vector<Case>{
           {"Qt - LGPL\nBoost - BSL\n\nFFmpeg - LGPL", {"Qt - LGPL\nBoost - BSL", "FFmpeg - LGPL"}},
           {"\n\n\nA\n\n\n\n\nB\n\n\n", {"A", "B"}},
           {"  indented <b>not markup</b>  \n\n", {"  indented <b>not markup</b>  "}},
           {"", {}},
           {"\n\n", {}},
           {"one\r\n\r\ntwo\r\n", {"one\r\n\r\ntwo"}}})  // only two line feeds in a row split
    EXPECT_EQ(acknowledgementParagraphs(std::string_view(text)), paragraphs) << text;

  platform::testing::TempFolder folder("acknowledgements");
  EXPECT_EQ(acknowledgementParagraphs(std::optional<std::filesystem::path>{}), Paragraphs{});
  EXPECT_EQ(acknowledgementParagraphs(folder.path() / "missing.txt"), Paragraphs{});
  std::ofstream(folder.path() / "latin1.txt") << "Caf\xe9\n\nok";
  EXPECT_EQ(acknowledgementParagraphs(folder.path() / "latin1.txt"), Paragraphs{});
  std::ofstream(folder.path() / "good.txt") << "Caf\u00e9\n\nok\n";
  EXPECT_EQ(acknowledgementParagraphs(folder.path() / "good.txt"), (Paragraphs{"Caf\u00e9", "ok"}));
}

struct AcknowledgementsScreenTest : kit::ViewTest {};

TEST_F(AcknowledgementsScreenTest, TitleOverSelectableParagraphs) {
  AcknowledgementsScreen empty(Paragraphs{}, nullptr);
  empty.resize(520, 400);
  empty.show();
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(empty, "acknowledgementsTitle")->text(), "Acknowledgements");
  EXPECT_TRUE(empty.findChildren<QLabel*>("acknowledgement").isEmpty());

  Paragraphs many;
  for (int i = 0; i < 40; ++i) many.push_back("Library " + std::to_string(i) + " - Licence\nline two <i>as is</i>");
  AcknowledgementsScreen page(many, nullptr);
  page.resize(520, 400);
  page.show();
  kit::settle();
  const auto shown = page.findChildren<QLabel*>("acknowledgement");
  ASSERT_EQ(shown.size(), 40);
  EXPECT_EQ(shown[3]->text().toStdString(), many[3]);
  EXPECT_EQ(shown[3]->textFormat(), Qt::PlainText);
  EXPECT_TRUE(shown[3]->textInteractionFlags() & Qt::TextSelectableByMouse);
  auto* scroll = kit::find<QScrollArea>(page, "acknowledgementsScroll");
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(kit::isShown(*scroll->verticalScrollBar()));
  kit::snapshot(page, "player_chrome", "acknowledgements");

  // A page shorter than its window: each paragraph as tall as its lines, 12 points apart (the intro
  // stood over a gap as tall again as itself).
  const Paragraphs two{std::string(30, 'x') + " is built on the work of these projects, each used under its own licence; the "
                       "full texts are in each package's copyright file.",
                       "Qt 6 - GNU LGPL version 3\nICU - Unicode License"};
  AcknowledgementsScreen short_(two, nullptr);
  short_.resize(1000, 600);
  short_.show();
  kit::settle();
  const auto lines = short_.findChildren<QLabel*>("acknowledgement");
  ASSERT_EQ(lines.size(), 2);
  EXPECT_LE(lines[0]->height(), lines[0]->heightForWidth(lines[0]->width()) + 2);
  EXPECT_LE(lines[1]->y() - lines[0]->geometry().bottom() - 1, 12 + 2);
}

}  // namespace
}  // namespace tamsel::player::chrome
