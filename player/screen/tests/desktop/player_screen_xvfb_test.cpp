// The player screen as a real X11 window under Xvfb: a double click on the picture enters full
// screen, Escape leaves it, and neither toggles playback.
#include <QTest>

#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/player_screen.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;

struct PlayerScreenWindowTest : kit::ViewTest {
  testing::ModelRig rig;
};

TEST_F(PlayerScreenWindowTest, DoubleClickEntersFullScreenAndEscapeLeaves) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  PlayerScreen screen(rig.model, rig.clock);
  screen.resize(960, 540);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  screen.activateWindow();
  kit::settle();
  const int toggles = rig.model->toggles().count;
  QTest::mouseDClick(&screen, Qt::LeftButton, {}, QPoint(480, 270));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isFullScreen(); }, 5000));
  rig.clock.advance(platform::Clock::durationOf(1));
  kit::settle();
  EXPECT_EQ(rig.model->toggles().count, toggles);  // the double click's first click did not toggle play
  QTest::keyClick(&screen, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isFullScreen(); }, 5000));
  kit::snapshot(screen, "player_screen", "window_after_full_screen");
}

}  // namespace
}  // namespace tamsel::player::screen
