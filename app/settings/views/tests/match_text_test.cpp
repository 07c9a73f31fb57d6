#include "app/settings/views/match_text.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "app/views/kit/query_text.h"
#include "app/views/kit/setting_line.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;

struct MatchTextTest : kit::ViewTest {};

TEST_F(MatchTextTest, ShowsTheTextExactlyOrWithItsWordsHighlighted) {
  SettingsHighlight::setAccent(platform::ui::DynamicColor::fixed(QColor(238, 175, 34)));
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* title = new MatchText("Microphone <access> & more", &window);
  auto* detail = new MatchText("Écran de l'ordinateur", &window);
  layout->addWidget(title);
  layout->addWidget(detail);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->text(), "Microphone <access> & more");

  applySettingsQuery(window, {"mic", "ecran"});
  const QString span = "<span style=\"background-color: rgba(238, 175, 34, 0.35); font-weight: bold;\">";
  EXPECT_EQ(title->textFormat(), Qt::RichText);
  EXPECT_EQ(title->text(), span + "Mic</span>rophone &lt;access&gt; &amp; more");
  EXPECT_EQ(detail->text(), span + "Écran</span> de l'ordinateur");

  window.resize(320, window.sizeHint().height());
  window.show();
  kit::settle();
  kit::snapshot(window, "match_text", "highlighted");

  applySettingsQuery(window, {});
  EXPECT_EQ(title->text(), "Microphone <access> & more");
}

TEST(SettingsHighlightHTML, OverlappingRangesStyleOnce) {
  SettingsHighlight::Highlighted text{"microphone", {{0, 5}, {4, 7}}};
  EXPECT_EQ(SettingsHighlight::html(text, QColor(0, 0, 255)),
            "<span style=\"background-color: rgba(0, 0, 255, 0.35); font-weight: bold;\">microph</span>one");
}

TEST_F(MatchTextTest, ASettingLinesTitleLightsUpTheSearchWords) {
  views::SettingLine line({.icon = std::nullopt, .title = "Microphone priority", .detail = "Drag to reorder"});
  applySettingsQuery(line, {"micro"});
  EXPECT_TRUE(line.title().text().contains("<")) << "rich text with the highlighted span";
  EXPECT_EQ(line.title().source(), "Microphone priority");
}

}  // namespace
}  // namespace tamsel::app
