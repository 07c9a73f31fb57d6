// The status notice: message alone or with its button (which runs the action), the 560-point cap, a
// long message wrapped whole at any width, and RemoteClick's decision table.
#include "player/chrome/player_status_notice.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/chrome/remote_click.h"

namespace tamsel::player::chrome {
namespace {

namespace kit = platform::ui::testing;
struct PlayerStatusNoticeTest : kit::ViewTest {};

TEST_F(PlayerStatusNoticeTest, MessageAloneOrWithButtonCappedAt560AndWrappedWhole) {
  QWidget page;
  brand::brandPage(page);
  page.resize(1200, 200);
  PlayerStatusNotice plain("Preparing to Cast Video…", std::nullopt, {}, &page);
  int pressed = 0;
  std::string longText = "Captions need the speech model.";
  for (int i = 0; i < 4; ++i)
    longText += " Captions are unavailable for this source. Video will continue without them.";
  PlayerStatusNotice withButton(longText, "Download", [&] { ++pressed; }, &page);
  withButton.move(0, 80);
  plain.adjustSize();
  withButton.resize(PlayerStatusNotice::maxWidth, withButton.heightForWidth(PlayerStatusNotice::maxWidth));
  page.show();
  kit::settle();
  EXPECT_EQ(plain.button(), nullptr);
  EXPECT_EQ(kit::shownText(*plain.message()), "Preparing to Cast Video…");
  EXPECT_EQ(plain.layout()->contentsMargins(), QMargins(12, 8, 12, 8));
  ASSERT_NE(withButton.button(), nullptr);
  EXPECT_LE(withButton.width(), PlayerStatusNotice::maxWidth);
  EXPECT_EQ(withButton.button()->text(), "Download");
  EXPECT_GE(withButton.button()->width(), withButton.button()->sizeHint().width());  // never squeezed
  // Every line of a long message shows, none cut: as tall as its wrapped lines, no ellipsis.
  const QFontMetrics metrics(withButton.message()->font());
  EXPECT_GT(withButton.message()->height(), metrics.lineSpacing() * 3);
  EXPECT_EQ(withButton.message()->text().toStdString(), longText);
  EXPECT_EQ(withButton.message()->heightForWidth(withButton.message()->width()), withButton.message()->height());
  EXPECT_EQ(plain.message()->toolTip(), "");
  kit::click(*withButton.button());
  EXPECT_EQ(pressed, 1);
  kit::snapshot(page, "player_chrome", "status_notices");
}

TEST(RemoteClickTest, SeeksTenOrMovesThePreview) {
  using K = RemoteClick::Kind;
  struct Case {
    int sign;
    bool shown, previewing, playing, precision;
    RemoteClick want;
  } cases[] = {
      {+1, false, true, false, true, {K::seek, 10}},    // hidden: always a seek
      {-1, false, false, true, false, {K::seek, -10}},
      {+1, true, false, true, true, {K::seek, 10}},     // shown while playing: a seek, precision or not
      {-1, true, false, false, false, {K::movePreview, -10}},
      {-1, true, false, false, true, {K::movePreview, -1}},
      {+1, true, true, true, true, {K::movePreview, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoteClick::action(c.sign, c.shown, c.previewing, c.playing, c.precision), c.want)
        << c.sign << c.shown << c.previewing << c.playing << c.precision;
}

}  // namespace
}  // namespace tamsel::player::chrome
