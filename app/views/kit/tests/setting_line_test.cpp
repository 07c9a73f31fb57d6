#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/setting_line.h"
#include "app/views/kit/palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;

class SettingRows : public kit::ViewTest {
 protected:
  void show(QWidget& widget, int width = 420) {
    widget.setFixedWidth(width);
    widget.show();
    kit::settle();
    widget.setFixedHeight(widget.heightForWidth(width) > 0 ? widget.heightForWidth(width) : widget.sizeHint().height());
    kit::settle();
  }
};

TEST_F(SettingRows, ALineLaysOutTileTextAndAccessory) {
  auto* toggle = new QPushButton("On");
  SettingLine plain({.icon = std::nullopt, .title = "Sound effects"});
  SettingLine full({.icon = "mic", .title = "Microphone", .detail = "Used when you dictate"}, toggle);
  show(plain);
  show(full);
  EXPECT_EQ(kit::find<SettingIcon>(plain, "settingIcon"), nullptr) << "no icon: no tile";
  EXPECT_EQ(plain.detail(), nullptr);
  EXPECT_EQ(plain.title().font().pointSizeF(), 14);
  EXPECT_EQ(plain.title().geometry().left(), 0);
  auto* tile = kit::find<SettingIcon>(full, "settingIcon");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->size(), QSize(26, 26));
  EXPECT_EQ(full.textColumn()->geometry().left(), 26 + 11) << "the text 11 points after the tile";
  EXPECT_EQ(full.detail()->font().pointSizeF(), 12);
  EXPECT_EQ(full.detail()->palette().color(QPalette::WindowText), views::Ov::secondary().resolve(full));
  EXPECT_GE(toggle->geometry().left() - full.textColumn()->geometry().right(), 8);
  EXPECT_EQ(toggle->geometry().right(), full.width() - 1) << "the accessory trails";
  kit::snapshot(full, "setting_line", "icon_detail_accessory");

  // A symbol nothing draws leaves no empty tile, only its place.
  SettingLine unknown({.icon = "no.such.symbol", .title = "Microphone"});
  show(unknown);
  const QImage drawn = kit::find<SettingIcon>(unknown, "settingIcon")->grab().toImage();
  bool blank = true;
  for (int y = 0; y < drawn.height() && blank; ++y)
    for (int x = 0; x < drawn.width() && blank; ++x) blank = drawn.pixelColor(x, y) == drawn.pixelColor(0, 0);
  EXPECT_TRUE(blank);
  EXPECT_EQ(unknown.textColumn()->geometry().left(), 26 + 11) << "in line with its neighbours";
}

TEST_F(SettingRows, DimQuietsTheTitleAndALongDetailWraps) {
  auto* button = new QPushButton("Open");
  const std::string detail(
      "A long detail that explains what this setting does in several clauses, which cannot fit on "
      "one line of a narrow settings window and so has to wrap onto the next lines.");
  SettingLine line({.icon = "mic", .title = "Dimmed", .detail = detail, .dim = true}, button);
  show(line, 300);
  const QColor secondary = views::Ov::secondary().resolve(line);
  EXPECT_EQ(line.title().palette().color(QPalette::WindowText), secondary) << "the title in the detail's ink";
  EXPECT_EQ(line.detail()->palette().color(QPalette::WindowText), secondary);
  const QFontMetrics metrics(line.detail()->font());
  EXPECT_GE(line.detail()->height(), 3 * metrics.lineSpacing()) << "wrapped onto several lines";
  EXPECT_GE(line.detail()->height(), line.detail()->heightForWidth(line.detail()->width())) << "and never cut";
  EXPECT_EQ(line.detail()->text().toStdString(), detail);
  kit::snapshot(line, "setting_line", "dim_wrapping");
  const SettingLine plain({.icon = std::nullopt, .title = "x"});
  EXPECT_NE(plain.title().palette().color(QPalette::WindowText), secondary);
}

TEST_F(SettingRows, AnAnswerIsQuietUntilTheWindowMakesItProminent) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* answer = new SettingAnswer("Why is nothing typed?", "Check *the input method* in `Settings`, or read [the guide](https://tamsel.org/help).");
  layout->addWidget(answer);
  show(window);
  EXPECT_FALSE(kit::isShown(*answer->tile()));
  EXPECT_EQ(answer->title().font().pointSizeF(), 13);
  EXPECT_EQ(answer->title().font().weight(), QFont::DemiBold);
  EXPECT_EQ(answer->body().font().pointSizeF(), 13);
  EXPECT_EQ(answer->lineSpacing(), 2);
  const QString html = answer->body().text();
  EXPECT_TRUE(html.contains("href=\"https://tamsel.org/help\"")) << "the link stays a link";
  EXPECT_TRUE(html.contains(views::Ov::accentDeep().resolve(*answer).name(), Qt::CaseInsensitive)) << "in the deep accent";
  EXPECT_TRUE(answer->body().openExternalLinks());
  kit::snapshot(window, "setting_line", "answer");
  const int quietHeight = window.height();
  applyAnswerProminence(window, true);
  kit::settle();
  // Its larger type asks for more height, which the window's own layout gives it (this fixed-height
  // host is sized again, as a scrolled settings page grows by itself).
  window.setMinimumHeight(0);
  window.setMaximumHeight(QWIDGETSIZE_MAX);
  show(window);
  EXPECT_GT(window.height(), quietHeight);
  EXPECT_LE(answer->title().geometry().bottom(), answer->body().geometry().top()) << "the body under the title, not over it";
  EXPECT_TRUE(kit::isShown(*answer->tile()));
  EXPECT_EQ(answer->tile()->systemName(), "questionmark.circle");
  EXPECT_EQ(answer->title().font().pointSizeF(), 16);
  EXPECT_EQ(answer->body().font().pointSizeF(), 15);
  EXPECT_EQ(answer->lineSpacing(), 4);
  kit::snapshot(window, "setting_line", "answer_prominent");
}

}  // namespace
}  // namespace tamsel::app::views
