#include "app/debug/debug_panel.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "app/debug/debug_overlay.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::debug {
namespace {

namespace kit = platform::ui::testing;
using S = ModelStatus;

TEST(DebugOverlayTexts, TheModelLabelAndTheLevel) {
  const std::string fortyFive(45, 'e');
  struct Case {
    ModelStatus status;
    std::string label;
  } cases[] = {
      {S::downloading(0, 0, "Vesk"), "downloading Vesk"},
      {S::downloading(1, 3, "Vesk"), "Vesk 33%"},
      {S::downloading(2, 3, "Vesk"), "Vesk 66%"},
      {S::waitingForNetwork(1, 3, "Vesk"), "Vesk waiting for network"},
      {S::error(fortyFive), "error: " + std::string(30, 'e')},
      {S::error("ten chars!"), "error: ten chars!"},
      {S::error("ééééééééééééééééééééééééééééééé"), "error: " + std::string("éééééééééééééééééééééééééééééé")},
      {S::notLoaded(), "not loaded"},
      {S::loading(), "loading"},
      {S::warmingUp(), "warming"},
      {S::loaded(), "ready"},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugOverlay::modelLabel(c.status), c.label) << c.label;
  EXPECT_EQ(DebugOverlay::levelText(0.1234f), "12.3%");
  EXPECT_EQ(DebugOverlay::levelText(0.125f), "12.5%");
  EXPECT_EQ(DebugOverlay::levelText(0), "0.0%");
}

class DebugPanelTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }
  void TearDown() override { panel.close(); }
  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  DebugPanel panel;
};

TEST_F(DebugPanelTest, TheOverlayRowsFollowTheState) {
  DebugOverlay overlay(*state);
  EXPECT_EQ(overlay.shown("ui"), "Idle");
  EXPECT_EQ(overlay.shown("ime"), "Disconnected");
  EXPECT_EQ(overlay.shown("mic"), "unavailable");
  EXPECT_EQ(overlay.shown("access"), "unavailable");
  EXPECT_EQ(overlay.shown("device"), "default");
  EXPECT_EQ(overlay.shown("devices"), "0 available");
  EXPECT_EQ(overlay.shown("level"), "0.0%");
  EXPECT_EQ(overlay.shown("sessions"), "0");
  EXPECT_EQ(overlay.shown("dictations"), "0");

  state->setHotkeyState(AppState::HotkeyState::locked);
  state->setIMEReady(true);
  state->setServiceReadiness({.microphoneAuthorization = MicrophoneAuthorization::authorized,
                              .accessibilityTrust = AccessibilityTrust::trusted});
  state->setActiveInputDeviceName(std::string(80, 'm'));
  state->setServiceAudioLevel(0.1234f);
  state->setModelStatus(S::downloading(1, 3, "Vesk"));
  state->setUsageStats({.dictations = 7, .words = 42});
  EXPECT_EQ(overlay.shown("ui"), "Listening");
  EXPECT_EQ(overlay.shown("ime"), "Connected");
  state->setIMESessionState(AppState::IMESessionState::active);
  EXPECT_EQ(overlay.shown("ime"), "Active");
  EXPECT_EQ(overlay.shown("mic"), "authorized");
  EXPECT_EQ(overlay.shown("access"), "trusted");
  EXPECT_EQ(overlay.shown("level"), "12.3%");
  EXPECT_EQ(overlay.shown("model"), "Vesk 33%");
  EXPECT_EQ(overlay.shown("words"), "42");
  overlay.show();
  kit::settle();
  // A long value is cut to one line with an ellipsis; the overlay keeps its width.
  auto* device = kit::find<QLabel>(overlay, "device");
  EXPECT_TRUE(device->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(overlay.width(), DebugOverlay::overlayWidth);
  kit::snapshot(overlay, "debug_overlay", "listening");
}

TEST_F(DebugPanelTest, ShowTwiceOpensOneAndClosingTheWindowTurnsTheSettingOff) {
  state->setDebugEnabled(true);
  panel.show(*state);
  QWidget* first = panel.panel();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowTitle(), "Tamsel Debug");
  EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(first->pos(), QPoint(area.right() + 1 - 270, area.top() + 10));
  first->move(5, 5);
  panel.show(*state);
  EXPECT_EQ(panel.panel(), first);
  EXPECT_EQ(first->pos(), QPoint(5, 5)) << "neither moved";
  kit::snapshot(*first, "debug_panel", "open");

  first->close();  // the close button
  kit::settle();
  EXPECT_FALSE(panel.panel());
  EXPECT_FALSE(state->debugEnabled());
  EXPECT_FALSE(standard->boolForKey(AppState::Keys::debugEnabled));

  // Opened again by the toggle, closed by it: a new panel each time.
  state->setDebugEnabled(true);
  panel.show(*state);
  ASSERT_TRUE(panel.panel());
  panel.close();
  EXPECT_FALSE(panel.panel());
  panel.close();  // nothing open: nothing happens
  EXPECT_FALSE(state->debugEnabled());
}

// Brought forward, the panel closes on Escape and on Ctrl+W as by its close button.
TEST_F(DebugPanelTest, EscapeAndCtrlWCloseThePanel) {
  kit::expectClosesOnEscapeAndCtrlW([&]() -> QWidget* {
    state->setDebugEnabled(true);
    panel.show(*state);
    return panel.panel();
  });
  kit::settle();
  EXPECT_FALSE(panel.panel());
  EXPECT_FALSE(state->debugEnabled());
}

TEST_F(DebugPanelTest, StartUpReopensThePanelWhileTheSettingIsOn) {
  panel.showIfEnabled(*state);
  EXPECT_FALSE(panel.panel());
  ASSERT_TRUE(standard->set(platform::DefaultsValue(true), AppState::Keys::debugEnabled));
  auto next = makeState();  // the next start reads the setting back
  ASSERT_TRUE(next->debugEnabled());
  panel.showIfEnabled(*next);
  ASSERT_TRUE(panel.panel());
  panel.panel()->close();
  kit::settle();
  auto third = makeState();
  EXPECT_FALSE(third->debugEnabled()) << "a panel the user closed stays closed";
  panel.showIfEnabled(*third);
  EXPECT_FALSE(panel.panel());
}

TEST_F(DebugPanelTest, AStateGoneBeforeTheCloseOnlyForgetsThePanel) {
  panel.show(*state);
  QPointer<QWidget> window = panel.panel();
  state.reset();
  window->close();
  kit::settle();
  EXPECT_FALSE(panel.panel());
}

}  // namespace
}  // namespace tamsel::app::debug
