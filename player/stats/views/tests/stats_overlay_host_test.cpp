// The overlay host over a plain view on Qt's offscreen platform, with a real sampler on the model
// rig's manual clock: the keys as the view receives them (accepted exactly when the overlay took
// them), the panel's coming, going and place, Alt through the application's filter, and Ctrl+C onto
// the in-process clipboard.
#include "player/stats/views/stats_overlay_host.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>

#include "platform/ui/testing/view_test_kit.h"
#include "player/stats/tests/sampler_rig.h"
#include "player/stats/views/stats_overlay_panel.h"

namespace tamsel::player::stats_views {
namespace {
using Level = StatsOverlayState::Level;
namespace kit = platform::ui::testing;

constexpr const char* levelKey = "player.stats.level";

// Sends one key event to `to` (through the application's filters); whether someone took it.
bool send(QWidget& to, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
          const QString& text = {}, bool repeat = false) {
  QKeyEvent event(type, key, modifiers, text, repeat);
  QCoreApplication::sendEvent(&to, &event);
  return event.isAccepted();
}

struct HostTest : kit::ViewTest {
  testing::SamplerRig r;
  StatsOverlayState state{*r.rig.defaults, levelKey};
  QWidget content;
  int panelsMade = 0;
  std::unique_ptr<StatsOverlayHost> host;

  StatsOverlayHost::Environment environment() {
    return {{&r.rig.clock, &r.rig.actor, r.rig.defaults.get()}, [this](PlayerStats& stats, StatsOverlayState& s, QWidget* parent) {
              ++panelsMade;
              return makeStatsPanel(stats, s, parent);
            }};
  }
  HostTest() {
    content.resize(1280, 800);
    content.show();
    host = statsOverlay(content, r.stats.get(), &state, environment());
  }
  ~HostTest() override {
    host.reset();
    r.end();
  }
  bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    return send(content, QEvent::KeyPress, key, modifiers, text);
  }
  bool release(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    return send(content, QEvent::KeyRelease, key, modifiers, text);
  }
  void tapI() {
    EXPECT_TRUE(press(Qt::Key_I, Qt::NoModifier, "i"));
    r.advance(0.1);
    EXPECT_TRUE(release(Qt::Key_I, Qt::NoModifier, "i"));
  }
};

TEST_F(HostTest, AbsentUnlessBothAreHandedIn) {
  host.reset();
  EXPECT_EQ(statsOverlay(content, nullptr, &state, environment()), nullptr);
  EXPECT_EQ(statsOverlay(content, r.stats.get(), nullptr, environment()), nullptr);
  EXPECT_FALSE(press(Qt::Key_I, Qt::NoModifier, "i"));
  EXPECT_FALSE(press(Qt::Key_Alt, Qt::AltModifier));
  EXPECT_FALSE(state.sources());
  EXPECT_EQ(state.level(), Level::off);
  EXPECT_EQ(panelsMade, 0);
}

TEST_F(HostTest, KeysPanelAndPlace) {
  EXPECT_EQ(host->panel(), nullptr);
  tapI();
  EXPECT_EQ(state.level(), Level::full);
  EXPECT_TRUE(r.stats->running());
  EXPECT_EQ(r.rig.defaults->stringForKey(levelKey), "full");
  ASSERT_NE(host->panel(), nullptr);
  EXPECT_EQ(host->panel()->objectName(), "statsOverlay");
  // It fades in from 6 points lower over 0.18 s.
  auto opacity = [](QWidget* panel) {
    auto* fade = dynamic_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
    return fade ? fade->opacity() : 1.0;
  };
  EXPECT_EQ(host->panel()->y(), 54 + 6);
  EXPECT_EQ(opacity(host->panel()), 0);
  r.advance(0.09);
  EXPECT_GT(opacity(host->panel()), 0.5);  // ease-out: past half at half time
  EXPECT_LT(opacity(host->panel()), 1);
  r.advance(0.1);
  EXPECT_FALSE(host->moving());
  EXPECT_EQ(host->panel()->graphicsEffect(), nullptr);
  // Full: 54 from the top, 16 from the trailing edge, the height offered less the insets and 70.
  EXPECT_EQ(host->panel()->geometry(), QRect(1280 - 16 - 392, 54, 392, 800 - 54 - 16 - 70));
  content.resize(1000, 600);
  EXPECT_EQ(host->panel()->geometry(), QRect(1000 - 16 - 392, 54, 392, 600 - 54 - 16 - 70));

  // Shift-i: compact, as tall as its content; the shifted release and repeats are left alone.
  EXPECT_TRUE(press(Qt::Key_I, Qt::ShiftModifier, "I"));
  EXPECT_FALSE(release(Qt::Key_I, Qt::ShiftModifier, "I"));
  EXPECT_FALSE(send(content, QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, "i", true));
  EXPECT_EQ(state.level(), Level::compact);
  kit::settle();  // the panel lays out its compact content
  // The height moves from full to compact over 0.18 s.
  EXPECT_GT(host->panel()->height(), host->panel()->sizeHint().height());
  r.advance(0.09);
  EXPECT_GT(host->panel()->height(), host->panel()->sizeHint().height());
  EXPECT_LT(host->panel()->height(), 600 - 54 - 16 - 70);
  r.advance(0.1);
  EXPECT_FALSE(host->moving());
  EXPECT_EQ(host->panel()->height(), host->panel()->sizeHint().height());
  EXPECT_LT(host->panel()->height(), 600 - 54 - 16 - 70);
  EXPECT_EQ(panelsMade, 1);  // the same panel across levels

  // Folding: Alt with the key of a digit at full only; a plain digit is the screen's.
  EXPECT_FALSE(press(Qt::Key_3, Qt::AltModifier));
  EXPECT_TRUE(press(Qt::Key_I, Qt::ShiftModifier, "I"));
  EXPECT_EQ(state.level(), Level::full);
  EXPECT_TRUE(press(Qt::Key_3, Qt::AltModifier));
  EXPECT_EQ(state.folded(), std::set<int>{3});
  EXPECT_TRUE(press(Qt::Key_sterling, Qt::AltModifier, "£"));  // Option-3 on a Mac layout
  EXPECT_TRUE(state.folded().empty());
  EXPECT_FALSE(press(Qt::Key_3, Qt::NoModifier, "3"));
  EXPECT_FALSE(press(Qt::Key_8, Qt::AltModifier));
  EXPECT_TRUE(state.folded().empty());

  // Ctrl+C: the report of the current sample; nothing while off.
  r.advance(0.5);
  QGuiApplication::clipboard()->setText("before");
  EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier, "\x03"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), r.stats->text());

  // Escape hides it (the panel goes, sampling stops); again it is left to the screen.
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_EQ(state.level(), Level::off);
  EXPECT_EQ(host->panel(), nullptr);
  EXPECT_FALSE(r.stats->running());
  // The panel fades out, taking no clicks, then goes.
  auto* leaving = kit::find(content, "statsOverlay");
  ASSERT_NE(leaving, nullptr);
  EXPECT_TRUE(leaving->testAttribute(Qt::WA_TransparentForMouseEvents));
  r.advance(0.2);
  EXPECT_EQ(kit::find(content, "statsOverlay"), nullptr);
  EXPECT_FALSE(press(Qt::Key_Escape));
  QGuiApplication::clipboard()->setText("before");
  EXPECT_FALSE(press(Qt::Key_C, Qt::ControlModifier, "\x03"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

  // A hold peeks at compact; the release hides it and keeps "off".
  EXPECT_TRUE(press(Qt::Key_I, Qt::NoModifier, "i"));
  r.advance(0.3);
  EXPECT_EQ(state.level(), Level::compact);
  EXPECT_TRUE(state.peeking());
  EXPECT_NE(host->panel(), nullptr);
  EXPECT_EQ(r.rig.defaults->stringForKey(levelKey), "off");
  EXPECT_TRUE(release(Qt::Key_I, Qt::NoModifier, "i"));
  EXPECT_EQ(host->panel(), nullptr);
  EXPECT_FALSE(r.stats->running());
  // Shown again before the old one has gone: a new panel enters while the old one leaves.
  tapI();
  EXPECT_NE(host->panel(), nullptr);
  EXPECT_EQ(content.findChildren<QWidget*>("statsOverlay").size(), 2);
  r.advance(0.2);
  EXPECT_EQ(content.findChildren<QWidget*>("statsOverlay").size(), 1);
}

TEST_F(HostTest, AltSetsSourcesWhileHeld) {
  EXPECT_FALSE(press(Qt::Key_Alt, Qt::AltModifier));  // observed, never consumed
  EXPECT_TRUE(state.sources());
  EXPECT_FALSE(release(Qt::Key_Alt, Qt::AltModifier));  // Alt's release carries Alt still
  EXPECT_FALSE(state.sources());
  press(Qt::Key_X, Qt::AltModifier, "x");  // any key with Alt held
  EXPECT_TRUE(state.sources());
  QEvent away(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(qApp, &away);
  EXPECT_FALSE(state.sources());
}

TEST_F(HostTest, ScaleOfEachLevel) {
  EXPECT_DOUBLE_EQ(StatsOverlayHost::effectiveScale(Level::full, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(StatsOverlayHost::effectiveScale(Level::full, 2.0), 1.6);
  EXPECT_DOUBLE_EQ(StatsOverlayHost::effectiveScale(Level::compact, 2.0), 2.0);
  state.setScale(2.0);
  EXPECT_TRUE(press(Qt::Key_I, Qt::ShiftModifier, "I"));
  r.advance(0.2);
  EXPECT_EQ(host->panel()->height(), static_cast<int>((800 - 54 - 16 - 70) / 1.6));
}

TEST_F(HostTest, RestoredLevelSamplesOnAppearance) {
  host.reset();
  content.hide();
  ASSERT_TRUE(r.rig.defaults->set("compact", levelKey));
  StatsOverlayState restored(*r.rig.defaults, levelKey);
  auto shown = statsOverlay(content, r.stats.get(), &restored, environment());
  EXPECT_FALSE(r.stats->running());
  ASSERT_NE(shown->panel(), nullptr);
  content.show();
  EXPECT_TRUE(r.stats->running());
  tapI();
  EXPECT_EQ(restored.level(), Level::off);
  EXPECT_EQ(restored.lastOn(), Level::compact);
  tapI();
  EXPECT_EQ(restored.level(), Level::compact);
}

}  // namespace
}  // namespace tamsel::player::stats_views
