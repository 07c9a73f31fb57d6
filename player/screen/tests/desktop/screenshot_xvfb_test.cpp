// The player screen's screenshot pass on a real X11 display (Xvfb): the window as the X server holds
// it, read back by GDK (platform/testing/desktop/screen.py, not by Qt), against what the same widget
// tree draws offscreen, with the layout check run on the real window's tree. Three states: playing
// with the transport up, Audio & Subtitles open, and the Cast consent sheet. The panel's card and
// the sheet are opaque on the display: their rectangles on the X server's screen are what they draw,
// whatever lies under them (a see-through panel shows the picture there instead).
#include <QAbstractButton>
#include <QGraphicsEffect>
#include <QImage>
#include <QTest>

#include "platform/cast/cast_player_memory.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/reference_image.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/audio_subtitles_panel.h"
#include "player/screen/cast_controls.h"
#include "player/screen/player_screen.h"
#include "player/session/player_cloud_store.h"
#include "player/session/player_preferences.h"
#include "platform/cloud_kv/cloud_kv_memory.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;

struct ScreenshotPass : kit::ViewTest {
  // The window's client area as the X server shows it.
  QImage onDisplay(QWidget& window, const std::string& name) {
    const auto shot = (folder.path() / (name + ".png")).string();
    const auto taken = platform::testing::runProgram(
        {TAMSEL_PYTHON, platform::testing::sourcePath("platform/testing/desktop/screen.py"), "shot", shot});
    EXPECT_EQ(taken.status, 0) << taken.output;
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    QImage whole(QString::fromStdString(shot));
    whole.copy(area).save(QString::fromStdString(kit::snapshotFile("player_screen_x11", name).string()));
    return whole.copy(area).convertToFormat(QImage::Format_RGB32);
  }
  // The display against the offscreen drawing of the same tree, and the layout check on it.
  void expectDisplayMatches(QWidget& window, const std::string& name) {
    kit::settle();
    kit::expectSoundLayout(window, "player_screen_x11/" + name);
    const QImage drawn = kit::image(window).convertToFormat(QImage::Format_RGB32);
    const QImage shown = onDisplay(window, name);
    ASSERT_EQ(shown.size(), drawn.size()) << name;
    QImage difference;
    const auto changed = kit::changedPixels(shown, drawn, &difference);
    ASSERT_TRUE(changed) << name;
    // The buffering spinner turns with the real clock; anything more is a fault of what the display shows.
    EXPECT_LE(*changed, drawn.width() * drawn.height() / 200) << name << ": see "
        << kit::snapshotFile("player_screen_x11", name + ".diff").string();
    difference.save(QString::fromStdString(kit::snapshotFile("player_screen_x11", name + ".diff").string()));
  }
  // How many pixels of `area` (in the window) differ between two of its display images.
  static long differing(const QImage& a, const QImage& b, QRect area) {
    long count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    return count;
  }

  platform::testing::TempFolder folder{"player-screenshots"};
  platform::cast::MemoryCastPlayer player;  // outlives the model
  testing::ModelRig rig;
  platform::MemoryCloudNetwork network{rig.clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud = network.addDevice("A");
  std::shared_ptr<PlayerCloudStore> store =
      PlayerCloudStore::make(rig.defaults, [this] { return cloud; }, [] { return platform::Date{}; });
  PlayerPreferences preferences{store, [] { return std::vector<std::string>{"en-GB"}; }};
  ScreenshotPass() {
    rig.castPlayer = &player;
    rig.makeModel();
  }
  ~ScreenshotPass() override {
    rig.closeModel();
    platform::async::spawn(platform::async::Executor::pool(), store->prepare()).wait();
  }
};

TEST_F(ScreenshotPass, TheDisplayShowsWhatTheScreenDrawsWithItsPanelAndSheetOpaque) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  PlayerScreen screen(rig.model, rig.clock);
  screen.enableAudioSubtitles({preferences, rig.actor, rig.overrides});
  screen.resize(960, 540);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  screen.activateWindow();
  rig.clock.advance(1s);
  kit::settle();
  QTest::qWait(200);  // the X server has the window's last frame
  expectDisplayMatches(screen, "playing");

  // Audio & Subtitles: the card is opaque over whatever the picture shows.
  kit::click(*kit::find<QAbstractButton>(screen, "captionsButton"));
  rig.clock.advance(1s);  // faded in
  kit::settle();
  AudioSubtitlesPanel* panel = screen.audioSubtitlesPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->graphicsEffect() && panel->graphicsEffect()->isEnabled()) << "the fade's effect stayed on";
  QTest::qWait(200);
  expectDisplayMatches(screen, "audio_subtitles");
  QWidget& card = panel->card();
  const QRect cardArea(card.mapTo(&screen, QPoint(0, 0)), card.size());
  const QImage withPanel = onDisplay(screen, "audio_subtitles_again");
  {
    QWidget under(&screen);  // magenta under the panel, in place of the picture
    under.setAutoFillBackground(true);
    QPalette magenta = under.palette();
    magenta.setColor(QPalette::Window, QColor(255, 0, 255));
    under.setPalette(magenta);
    under.setGeometry(screen.rect());
    under.show();
    under.stackUnder(panel);
    kit::settle();
    QTest::qWait(200);
    const QImage overMagenta = onDisplay(screen, "audio_subtitles_over_magenta");
    EXPECT_EQ(differing(withPanel, overMagenta, cardArea.adjusted(20, 20, -20, -20)), 0) << "the card lets the picture through";
    EXPECT_NE(differing(withPanel, overMagenta, QRect(0, 0, 40, 40)), 0) << "nothing changed under the panel";
  }
  kit::press(screen, Qt::Key_Escape);
  rig.clock.advance(1s);
  kit::settle();
  ASSERT_EQ(screen.audioSubtitlesPanel(), nullptr);

  // The Cast consent sheet.
  screen.airPlay().askVideoAirPlay();
  kit::settle();
  ASSERT_NE(screen.airPlay().consentSheet(), nullptr);
  QTest::qWait(200);
  expectDisplayMatches(screen, "cast_consent");

  // Continue: the Cast sheet, whose controls carry the transport.
  player.script.itemDuration = 60;
  rig.model->setPrepareVideoAirPlaySource(
      [](std::optional<int>) -> platform::async::Async<std::expected<VideoAirPlayInput, VideoCastFailure>> {
        co_return VideoAirPlayInput{"http://127.0.0.1:9/road/index.m3u8", {}};
      });
  kit::click(*kit::find<QAbstractButton>(screen, "consentProceed"));
  for (int i = 0; i < 100 && screen.airPlay().airPlaySheet() == nullptr; ++i) {
    rig.clock.advance(20ms);
    rig.queue.runPending();
    kit::settle();
  }
  ASSERT_NE(screen.airPlay().airPlaySheet(), nullptr) << rig.model->videoAirPlayError().value_or("");
  player.mediaTime = 12;
  rig.clock.advance(1s);  // the sheet's refresh
  rig.queue.runPending();
  kit::settle();
  QTest::qWait(200);
  expectDisplayMatches(screen, "cast_sheet");
  kit::click(*kit::find<QAbstractButton>(*screen.airPlay().airPlaySheet(), "returnToPlayer"));
  for (int i = 0; i < 20; ++i) {
    rig.queue.runPending();
    kit::settle();
  }
}

}  // namespace
}  // namespace tamsel::player::screen
