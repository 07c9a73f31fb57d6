// The statistics overlay over a real X11 window under Xvfb, typed into through XTest as a keyboard
// would: "i" shows it, Alt with the key of a digit folds a section, and Ctrl+C puts the report on the
// X clipboard, which another program (xclip) reads back as the sampler's report of its sample.
#include <X11/keysym.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "platform/testing/desktop/xtest_keyboard.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/player_screen.h"
#include "player/stats/stats_overlay_state.h"
#include "player/stats/stats_text.h"
#include "player/stats/tests/sampler_rig.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;
using platform::testing::desktop::XTestKeyboard;
using Level = StatsOverlayState::Level;

constexpr int bound = 5000;  // ms: how long the server and the event loop get for one step

// A key chord as the keyboard types it: the modifier down, the key tapped, the modifier up.
void chord(XTestKeyboard& keyboard, unsigned long modifier, unsigned long key) {
  keyboard.key(modifier, true);
  keyboard.tap(key);
  keyboard.key(modifier, false);
}

// The X clipboard as another client reads it; this process's event loop runs meanwhile, since it
// owns the selection and must answer xclip's request.
QString xclipClipboard() {
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  if (!xclip.waitForStarted(bound)) return "(xclip did not start)";
  if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, bound)) {
    xclip.kill();
    xclip.waitForFinished();
    return "(xclip did not end)";
  }
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

struct StatisticsWindowTest : kit::ViewTest {
  testing::SamplerRig sampler;
  testing::ModelRig& rig = sampler.rig;
};

TEST_F(StatisticsWindowTest, RealKeysShowFoldAndCopyTheReportOntoTheXClipboard) {
  XTestKeyboard keyboard(qEnvironmentVariable("DISPLAY").toStdString());
  ASSERT_TRUE(keyboard.open());
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  StatsOverlayState state(*rig.defaults, "player.statsLevel");
  {
    PlayerScreen screen(rig.model, rig.clock);
    screen.showStatistics(sampler.stats.get(), &state);
    screen.resize(960, 540);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen, bound));  // the server sends our keys here

    keyboard.tap(XK_i);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.level() != Level::off; }, bound));
    EXPECT_EQ(state.level(), Level::full);
    sampler.advance(0.2);  // the first sample, and the panel's fade in
    kit::settle();
    EXPECT_TRUE(sampler.stats->running());
    ASSERT_NE(kit::find(screen, "statsOverlay"), nullptr);

    // Alt+2 types no "2" on this layout's Alt level: the fold goes by the key code.
    chord(keyboard, XK_Alt_L, XK_2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.folded().contains(2); }, bound));
    EXPECT_EQ(state.folded(), std::set<int>{2});
    keyboard.tap(XK_3);  // without Alt a digit folds nothing
    chord(keyboard, XK_Alt_L, XK_2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.folded().empty(); }, bound));

    QGuiApplication::clipboard()->clear();
    chord(keyboard, XK_Control_L, XK_c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }, bound));
    // Nothing advances the manual clock or runs the main queue from here on, so the sample stays.
    const QString expected = QString::fromStdString(
        StatsText::render(sampler.stats->sample(), JellyfinCache::Stats{}, std::chrono::system_clock::now()));
    EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n'), expected.split('\n'));
    const QString read = xclipClipboard();
    EXPECT_EQ(read.split('\n'), expected.split('\n'));
    EXPECT_TRUE(read.contains("\nLocation         two-tracks.mp4\n")) << "the playing title's report";

    screen.showStatistics(nullptr, nullptr);  // before the state and the sampler go
  }
  sampler.end();
}

}  // namespace
}  // namespace tamsel::player::screen
