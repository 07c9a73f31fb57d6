#include <chrono>

#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/views/kit/appearance.h"
#include "app/windows/status_bar_controller.h"
#include "app/windows/tests/windows_test_support.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/sim/desk_world.h"

namespace tamsel::app::windows {
namespace {

using namespace std::chrono_literals;
using Kind = ModelStatus::Kind;

DictationSession listening() {
  DictationSession session;
  session.state.kind = DictationSessionState::Kind::listening;
  return session;
}

class StatusBarTest : public WindowsFixture {
 protected:
  void SetUp() override {
    canary = true;  // recordings can be switched on
    state = makeState();
    windows.setAppState(state);
    QCursor::setPos(500, 10);
    settle();
  }
  void TearDown() override {
    controller.reset();
    WindowsFixture::TearDown();
  }
  StatusBarController& make(std::function<QWidget*(AppState&)> content = {}) {
    controller = std::make_unique<StatusBarController>(StatusBarController::Surroundings{
        .appState = state,
        .center = notifications,
        .main = driven.queue,
        .clock = pulseClock,
        .standard = *standard,
        .windows = windows,
        .tray = tray,
        .textLog = [this](std::string_view line) { log.emplace_back(line); },
        .workspace = &workspace,
        .panelContent = std::move(content),
        .markName = "MenuBarIcon"});
    settle();
    return *controller;
  }
  void frame() {
    pulseClock.advance(platform::Clock::durationOf(StatusBarController::pulseStep));
    settle();
  }

  std::shared_ptr<AppState> state;
  platform::ManualClock pulseClock;
  platform::sim::DeskWorld world{clock};
  platform::accessibility::WorkspaceMemory workspace{world};
  platform::ui::TrayItem tray;
  std::unique_ptr<StatusBarController> controller;
};

TEST_F(StatusBarTest, TheGlyphOpacityAndPulseFollowTheState) {
  struct Case {
    const char* name;
    ModelStatus status;
    bool imeReady;
    bool recordDictations;
    bool dictating;
    StatusDrawing drawing;
    QColor colour;  // the badge's, when it is one
    double opacity;
    bool pulsing;
  } cases[] = {
      {"not loaded, input method away", ModelStatus::notLoaded(), false, false, false, StatusDrawing::plain, {}, 0.4, false},
      {"loaded, input method away", ModelStatus::loaded(), false, false, false, StatusDrawing::plain, {}, 0.4, false},
      {"ready", ModelStatus::loaded(), true, false, false, StatusDrawing::plain, {}, 1.0, false},
      {"downloading half", ModelStatus::downloading(500, 1000, "m"), false, false, false, StatusDrawing::badge, SystemColour::orange, 1.0, true},
      {"downloading, unknown total", ModelStatus::downloading(5, 0, "m"), false, false, false, StatusDrawing::badge, SystemColour::orange, 1.0, true},
      {"warming up", ModelStatus::warmingUp(), true, false, false, StatusDrawing::badge, SystemColour::purple, 1.0, true},
      {"loading", ModelStatus::loading(), true, false, false, StatusDrawing::badge, SystemColour::blue, 1.0, true},
      {"failed", ModelStatus::error("gone"), false, false, false, StatusDrawing::badge, SystemColour::red, 1.0, false},
      {"dictating while busy and recording", ModelStatus::loading(), true, true, true, StatusDrawing::dictating, {}, 1.0, true},
      {"recording while idle", ModelStatus::loaded(), true, true, false, StatusDrawing::recording, {}, 1.0, false},
  };
  auto& bar = make();
  for (const Case& c : cases) {
    state->setModelStatus(c.status);
    state->setIMEReady(c.imeReady);
    state->setRecordDictations(c.recordDictations);
    state->setServiceSessions(c.dictating ? std::vector{listening()} : std::vector<DictationSession>{});
    bar.updateIcon();  // the service sessions post nothing of their own
    settle();
    EXPECT_EQ(bar.glyph().drawing, c.drawing) << c.name;
    if (c.drawing == StatusDrawing::badge) {
      EXPECT_EQ(bar.glyph().badge.colour, c.colour) << c.name;
    }
    EXPECT_DOUBLE_EQ(tray.opacity(), c.opacity) << c.name;
    EXPECT_EQ(bar.pulsing(), c.pulsing) << c.name;
    EXPECT_DOUBLE_EQ(bar.animationProgress(), c.dictating ? 1 : 0) << c.name;
  }
}

TEST_F(StatusBarTest, ThePulseTicksThirtyTimesASecondAndStopsWithOneRenderAtPhaseZero) {
  auto& bar = make();
  state->setModelStatus(ModelStatus::loading());
  settle();
  ASSERT_TRUE(bar.pulsing());
  const int before = bar.renders();
  for (int tick = 0; tick < 3; ++tick) frame();
  EXPECT_EQ(bar.renders() - before, 3);
  EXPECT_NEAR(bar.busyPulsePhase(), 3.0 / 30, 1e-12);
  EXPECT_NEAR(bar.glyph().badge.alpha, 0.55 + 0.45 * std::sin(2.4 * 0.1), 1e-12);

  const int ticking = bar.renders();
  state->setModelStatus(ModelStatus::loaded());
  settle();
  EXPECT_FALSE(bar.pulsing());
  EXPECT_EQ(bar.busyPulsePhase(), 0);
  EXPECT_EQ(bar.renders() - ticking, 1) << "drawn once more at once";
  frame();
  EXPECT_EQ(bar.renders() - ticking, 1) << "and not again";
  EXPECT_EQ(tray.shownImage().isNull(), false);
}

TEST_F(StatusBarTest, AClickOpensThePanelUnderTheItemAndTheSecondClickClosesIt) {
  make();
  tray.click();
  settle();
  MenuBarPanel* panel = controller->panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  const QRect item = tray.geometry();
  EXPECT_EQ(panel->geometry().top(), item.bottom() + 1 + 4);
  EXPECT_NEAR(panel->geometry().center().x(), item.center().x(), 1);
  EXPECT_NE(kit::find(*panel, "placeholder"), nullptr) << "until the menu-bar view registers its own";
  kit::snapshot(*panel, "app_windows", "menu_bar_panel_placeholder");
  tray.click();
  settle();
  EXPECT_EQ(controller->panel(), nullptr);
  EXPECT_EQ(lines("MENUBAR: "), (std::vector<std::string>{"MENUBAR: click → opening panel", "MENUBAR: panel created, making visible",
                                                         "MENUBAR: click → closing panel"}));
}

TEST_F(StatusBarTest, EscapeClosesThePanelAndOtherKeysReachItsContent) {
  QPointer<QLabel> content;
  make([&](AppState&) -> QWidget* {
    content = new QLabel("Panel");
    content->setObjectName("panelContent");
    content->setFixedSize(300, 120);
    return content;
  });
  controller->showPanel();
  settle();
  ASSERT_NE(controller->panel(), nullptr);
  kit::key(*controller->panel(), Qt::Key_A);
  settle();
  EXPECT_NE(controller->panel(), nullptr);
  kit::key(*controller->panel(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(controller->panel(), nullptr);
  EXPECT_FALSE(content) << "the panel and its content are released";
}

TEST_F(StatusBarTest, AClickInAnotherApplicationClosesThePanel) {
  make();
  controller->showPanel();
  settle();
  ASSERT_NE(controller->panel(), nullptr);
  world.click({50, 50});
  settle();
  EXPECT_EQ(controller->panel(), nullptr);
  world.click({60, 60});  // the monitor went with the panel
  settle();
}

TEST_F(StatusBarTest, TheOpenWindowRequestClosesThePanelAndOpensTheMainWindow) {
  make();
  controller->showPanel();
  settle();
  notifications.post(AppState::openMainWindowRequest);
  settle();
  EXPECT_EQ(controller->panel(), nullptr);
  ASSERT_NE(windows.window(), nullptr);
  EXPECT_TRUE(windows.window()->isVisible());
  EXPECT_EQ(lines("MAIN WINDOW: "), std::vector<std::string>{"MAIN WINDOW: open request"});
}

TEST_F(StatusBarTest, AGrowingContentReCentresThePanelFourPointsUnderTheItem) {
  QPointer<QWidget> content;
  make([&](AppState&) -> QWidget* {
    content = new QWidget;
    content->setFixedSize(200, 100);
    return content;
  });
  controller->showPanel();
  settle();
  MenuBarPanel* panel = controller->panel();
  const QRect item = tray.geometry();
  EXPECT_EQ(panel->size(), QSize(200, 100));
  content->setFixedSize(360, 180);
  settle();
  EXPECT_EQ(panel->size(), QSize(360, 180));
  EXPECT_NEAR(panel->geometry().center().x(), item.center().x(), 1);
  EXPECT_EQ(panel->geometry().top(), item.bottom() + 1 + 4);
}

TEST_F(StatusBarTest, TheShowInMenuBarSettingHidesAndShowsTheItem) {
  make();
  EXPECT_TRUE(tray.isVisible()) << "absent: shown";
  // The appearance row's switch: stored and announced.
  views::Appearance appearance({.standard = *standard, .center = notifications, .setPolicy = [](bool) {}});
  appearance.setShowInMenuBar(false);
  settle();
  EXPECT_FALSE(tray.isVisible());
  (void)standard->set(true, views::Appearance::showInMenuBarKey);
  settle();
  EXPECT_FALSE(tray.isVisible()) << "read again only on the appearance notification";
  notifications.post(views::Appearance::changedNotification);
  settle();
  EXPECT_TRUE(tray.isVisible());
}

TEST_F(StatusBarTest, WithoutTheStateThePanelStaysClosedAndSaysWhy) {
  make();
  state.reset();
  windows.setAppState({});
  // The fixture's facade holds nothing of the state; the controller's weak reference is empty now.
  controller->showPanel();
  EXPECT_EQ(controller->panel(), nullptr);
  EXPECT_EQ(lines("MENUBAR: showPanel"), std::vector<std::string>{"MENUBAR: showPanel guard failed (appState=false, button=true)"});
}

}  // namespace
}  // namespace tamsel::app::windows
