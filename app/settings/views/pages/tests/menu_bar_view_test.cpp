#include "app/settings/views/pages/menu_bar_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/settings/views/pages/tests/menu_bar_tray_support.h"
#include "app/state/tests/state_test_support.h"
#include "app/views/kit/tamsel_font.h"
#include "app/windows/menu_bar_panel.h"
#include "app/windows/menu_commands.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_pages {
namespace {

namespace kit = platform::ui::testing;
using engine::adapter::PackActivity;
using S = ModelStatus;

PackActivity activity(PackActivity::Phase phase) { return {"Vesk", std::move(phase), true}; }

TEST(MenuBarViewDetail, TheActivityLineThenTheModelStatus) {
  const ModelSummary plain{.model = "M", .mods = {}, .available = 0};
  const ModelSummary modded{.model = "M", .mods = {"A"}, .available = 1};
  struct Case {
    const char* name;
    std::optional<PackActivity> activity;
    ModelStatus status;
    ModelSummary summary;
    const char* detail;
  } cases[] = {
      {"download, size unknown", {}, S::downloading(5, 0, "M"), plain, "Downloading…"},
      {"download, 1 byte total", {}, S::downloading(0, 1, "M"), plain, "Downloading · 0%"},
      {"1,999 of 4,000 is 49", {}, S::downloading(1999, 4000, "M"), plain, "Downloading · 49%"},
      {"network, size unknown", {}, S::waitingForNetwork(5, 0, "M"), plain, "Waiting for the network"},
      {"network, 1,999 of 4,000", {}, S::waitingForNetwork(1999, 4000, "M"), plain, "Waiting for the network · 49%"},
      {"error", {}, S::error("bad header"), plain, "Didn't load: bad header"},
      {"not loaded", {}, S::notLoaded(), plain, "Not loaded"},
      {"loading", {}, S::loading(), plain, "Loading…"},
      {"warming up", {}, S::warmingUp(), plain, "Warming up…"},
      {"loaded, no mod", {}, S::loaded(), plain, "M · no mods"},
      {"loaded with a mod", {}, S::loaded(), modded, "M · A"},
      {"an activity hides loaded", activity(PackActivity::Downloading{0.4}), S::loaded(), modded, "Downloading Vesk · 40%"},
      {"a notice's own text", activity(PackActivity::Notice{"Checking Vesk"}), S::error("x"), plain, "Checking Vesk"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MenuBarView::modelDetail(c.activity, c.status, c.summary), c.detail) << c.name;
}

class MenuBarViewTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }

  std::unique_ptr<MenuBarView> view() {
    return std::make_unique<MenuBarView>(
        *state, MenuBarView::Actions{.openMainWindow = [this](std::string_view reason) { opened.emplace_back(reason); },
                                     .openPlayer = [this] { ++players; },
                                     .quit = [this](std::string_view source) { quits.emplace_back(source); },
                                     .readSummary =
                                         [this] {
                                           ++reads;
                                           return summary;
                                         },
                                     .textLog = [this](std::string_view line) { log.emplace_back(line); }});
  }
  static QString text(QWidget& root, const char* name) { return kit::find<QLabel>(root, name)->text(); }
  int count(const std::string& line) const { return static_cast<int>(std::ranges::count(log, line)); }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  ModelSummary summary{.model = "Vesk", .mods = {}, .available = 0};
  int reads = 0, players = 0;
  std::vector<std::string> opened, quits, log;
};

TEST_F(MenuBarViewTest, AccessoriesHelpAndMicrophoneFollowTheState) {
  struct Case {
    const char* name;
    std::optional<PackActivity> activity;
    std::optional<std::string> device;
    bool tryAgain;
    std::optional<int> progress;  // thousandths
    const char* help;
  } cases[] = {
      {"no activity, no microphone", {}, {}, false, {}, ""},
      {"failed", activity(PackActivity::Failed{"disk full"}), "Desk mic", true, {}, "disk full"},
      {"downloading", activity(PackActivity::Downloading{0.25}), "Desk mic", false, 250, ""},
      {"waiting below 0", activity(PackActivity::WaitingForNetwork{-0.5}), "Desk mic", false, 0, ""},
      {"downloading above 1", activity(PackActivity::Downloading{1.5}), "Desk mic", false, 1000, ""},
      {"notice", activity(PackActivity::Notice{"Checking Vesk"}), "Desk mic", false, {}, ""},
      {"switching", activity(PackActivity::Switching{}), "Desk mic", false, {}, ""},
  };
  auto shown = view();
  shown->show();
  for (const auto& c : cases) {
    state->setPackActivity(c.activity);
    state->setActiveInputDeviceName(c.device);
    kit::settle();
    EXPECT_EQ(text(*shown, "microphoneRow.title"), c.device ? QString::fromStdString(*c.device) : "No microphone") << c.name;
    EXPECT_EQ(text(*shown, "microphoneRow.detail"), "Input in use") << c.name;
    EXPECT_EQ(kit::isShown(*kit::find(*shown, "tryAgain")), c.tryAgain) << c.name;
    auto* bar = kit::find<QProgressBar>(*shown, "packProgress");
    EXPECT_EQ(kit::isShown(*bar), c.progress.has_value()) << c.name;
    if (c.progress) {
      EXPECT_EQ(bar->value(), *c.progress) << c.name;
    }
    EXPECT_EQ(kit::find(*shown, "modelRow")->toolTip(), c.help) << c.name;
    if (c.activity) {
      EXPECT_EQ(text(*shown, "modelInfo.detail"), QString::fromStdString(c.activity->line())) << c.name;
    }
  }
}

// A download's line too long for the row beside its bar wraps, its name and figure whole.
TEST_F(MenuBarViewTest, ADownloadsLineWrapsBesideItsBar) {
  state->setPackActivity(PackActivity{"Qwen3-ASR-0.6B of the model hub at mirror.example.org", PackActivity::Downloading{0.4}, true});
  auto shown = view();
  shown->show();
  kit::settle();
  auto* line = kit::find<QLabel>(*shown, "modelInfo.detail");
  EXPECT_EQ(line->text(), "Downloading Qwen3-ASR-0.6B of the model hub at mirror.example.org · 40%");
  EXPECT_GT(line->height(), 2 * line->fontMetrics().height() - 2) << "wrapped beside the bar";
  kit::snapshot(*shown, "menu_bar_view", "downloading");
}

TEST_F(MenuBarViewTest, TryAgainSwitchesThePackOpenAndQuitReachTheirActions) {
  state->setPackActivity(activity(PackActivity::Failed{"disk full"}));
  windows::MenuBarPanel panel(view().release());
  auto& shown = *static_cast<MenuBarView*>(panel.content());
  panel.show();
  kit::settle();
  kit::click(*kit::find<QPushButton>(shown, "tryAgain"));
  driven.settle();
  EXPECT_EQ(std::ranges::count(backend->commands, "switchPack"), 1);
  EXPECT_EQ(std::ranges::count(backend->commands, "reloadActivePack"), 0);

  kit::click(*kit::find<QPushButton>(shown, "quit"));
  EXPECT_EQ(quits, std::vector<std::string>{std::string(windows::MenuCommands::quitByClick)});

  EXPECT_TRUE(state->menuBarPanelOpen());
  kit::click(*kit::find<QPushButton>(shown, "openTamsel"));
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(state->menuBarPanelOpen());
  EXPECT_EQ(opened, std::vector<std::string>{"tray"});
  EXPECT_EQ(count("MENUBAR: panel closed"), 1);

  // The player from the panel, as from the tray's menu.
  panel.show();
  kit::settle();
  kit::click(*kit::find<QPushButton>(shown, "openPlayer"));
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(players, 1);
  EXPECT_EQ(count("PLAYER: opening the player"), 1);

  // One key to an action: Ctrl+, is Settings… (the windows' and the tray menu's), never Open Tamsel.
  panel.show();
  kit::settle();
  kit::key(shown, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(opened.size(), 1u);
  kit::key(shown, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(opened, (std::vector<std::string>{"tray", "tray"}));
  EXPECT_EQ(kit::shownText(*kit::find<QLabel>(*kit::find(shown, "openTamsel"), "shortcut")), "Ctrl+O");
  EXPECT_EQ(kit::shownText(*kit::find<QLabel>(*kit::find(shown, "openPlayer"), "shortcut")), "");
}

// A load error longer than the panel wraps, read whole; the action rows are set at the rows' size,
// not the bare X session's smaller system font.
TEST_F(MenuBarViewTest, ALongLoadErrorWrapsWhole) {
  const std::string error = "Qwen3-ASR-1.7B weights not found in HuggingFace cache";
  state->setModelStatus(ModelStatus::error(error));
  windows::MenuBarPanel panel(view().release());
  auto& shown = *static_cast<MenuBarView*>(panel.content());
  panel.show();
  kit::settle();
  auto* detail = kit::find<QLabel>(shown, "modelInfo.detail");
  EXPECT_EQ(detail->text(), QString::fromStdString("Didn't load: " + error));
  EXPECT_GT(detail->height(), 2 * detail->fontMetrics().height() - 2) << "wrapped in the panel";
  // Setup's typeface (the kit's), whatever the bare X session's system font is.
  for (const char* label : {"modelInfo.title", "modelInfo.detail"})
    EXPECT_EQ(kit::find<QLabel>(shown, label)->font().family().toStdString(), views::TamselFont::shared().family().value_or("")) << label;
  const QFont action = kit::find<QLabel>(*kit::find(shown, "quit"), "title")->font();
  EXPECT_EQ(action.family().toStdString(), views::TamselFont::shared().family().value_or(""));
  EXPECT_GE(action.pointSizeF(), 12);
  kit::snapshot(panel, "menu_bar_view", "load_failed");
}

// Without a model the row says so in words and "Download…" opens Settings → Pack and mods; a download under
// way shows instead.
TEST_F(MenuBarViewTest, WithoutAModelTheRowLeadsToSettingsModel) {
  state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  windows::MenuBarPanel panel(view().release());
  auto& shown = *static_cast<MenuBarView*>(panel.content());
  panel.show();
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(shown, "modelInfo.detail")->text(), "Not downloaded");
  EXPECT_FALSE(kit::isShown(*kit::find(shown, "tryAgain")));
  kit::snapshot(panel, "menu_bar_view", "model_missing");
  kit::expectKeyboardWalk(panel, {"downloadModel", "openTamsel", "openPlayer", "quit"});
  kit::click(*kit::find<QPushButton>(shown, "downloadModel"));
  EXPECT_EQ(navigator.target, std::string(modelDownloadItem));
  EXPECT_EQ(pages.opened, 1);

  state->setPackActivity(activity(PackActivity::Downloading{0.25}));
  kit::settle();
  EXPECT_FALSE(kit::isShown(*kit::find(shown, "downloadModel")));
  EXPECT_TRUE(kit::isShown(*kit::find(shown, "packProgress")));
}

TEST_F(MenuBarViewTest, ThePanelFlagFollowsTheScreenAndTheSummaryIsReadAgain) {
  windows::MenuBarPanel panel(view().release());
  auto& shown = *static_cast<MenuBarView*>(panel.content());
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(state->menuBarPanelOpen());
  state->setModelStatus(S::loaded());

  summary.mods = {"Legal"};
  panel.show();
  kit::settle();
  EXPECT_TRUE(state->menuBarPanelOpen());
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(text(shown, "modelInfo.title"), "Speech model") << "not the pack's name nor its placeholder";
  EXPECT_EQ(text(shown, "modelInfo.detail"), "Vesk · Legal");
  kit::snapshot(panel, "menu_bar_view", "loaded_with_mod");

  summary = {.model = "Orla", .mods = {}, .available = 0};
  state->setActivePackID("orla");
  kit::settle();
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(text(shown, "modelInfo.detail"), "Orla · no mods");

  panel.hide();
  EXPECT_FALSE(state->menuBarPanelOpen());
  state->setActivePackID("vesk");  // not shown: no read
  EXPECT_EQ(reads, 3);
  panel.show();
  EXPECT_TRUE(state->menuBarPanelOpen());
  EXPECT_EQ(count("MENUBAR: panel opened"), 2);
  EXPECT_EQ(count("MENUBAR: panel closed"), 1);
  // Monitoring runs while the panel is open.
  driven.settle();
  EXPECT_EQ(backend->commands.back(), "setInputMonitoring on");
}

}  // namespace
}  // namespace tamsel::app::settings_pages

namespace tamsel::app::settings_pages {
namespace {

TEST_F(TrayPanelFixture, TheTraysPanelHostsTheViewAndOpenTamselOpensTheMainWindow) {
  auto& controller = make();
  state->setModelStatus(ModelStatus::loaded());
  tray.click();
  settle();
  ASSERT_TRUE(controller.panel() && controller.panel()->isVisible());
  auto* view = dynamic_cast<MenuBarView*>(controller.panel()->content());
  ASSERT_TRUE(view);
  EXPECT_TRUE(state->menuBarPanelOpen());
  EXPECT_EQ(lines("MENUBAR: panel opened").size(), 1u);
  kit::snapshot(*controller.panel(), "menu_bar_view", "tray_panel");

  kit::click(*kit::find<QPushButton>(*view, "openTamsel"));
  settle();
  EXPECT_FALSE(state->menuBarPanelOpen());
  EXPECT_EQ(lines("MAIN WINDOW: tray").size(), 1u);
  ASSERT_TRUE(windows.window());
  EXPECT_TRUE(windows.window()->isVisible());

  // The next click opens a fresh panel (the hidden one goes first).
  tray.click();
  settle();
  ASSERT_TRUE(controller.panel() && controller.panel()->isVisible());
  EXPECT_TRUE(state->menuBarPanelOpen());
  EXPECT_EQ(lines("MENUBAR: panel opened").size(), 2u);
  tray.click();
  settle();
  EXPECT_FALSE(controller.panel());
  EXPECT_FALSE(state->menuBarPanelOpen());
}

// The panel is a popup: Tab walks its rows with rings and Return chooses the one it is on; Escape
// closes it, while Ctrl+W, a window's key, closes neither the panel nor the window behind it, as with
// a desktop's tray menu.
TEST_F(TrayPanelFixture, ThePanelIsWalkedByTabAndClosesOnEscapeButNotOnCtrlW) {
  auto& controller = make();
  state->setModelStatus(ModelStatus::loaded());
  windows.open("behind the panel");
  settle();
  ASSERT_TRUE(windows.window() && windows.window()->isVisible());
  tray.click();
  settle();
  ASSERT_TRUE(controller.panel() && controller.panel()->isVisible());
  kit::expectKeyboardWalk(*controller.panel(), {"openTamsel", "openPlayer", "quit"});

  kit::press(*controller.panel(), Qt::Key_W, Qt::ControlModifier);
  settle();
  ASSERT_TRUE(controller.panel() && controller.panel()->isVisible());
  EXPECT_TRUE(windows.window()->isVisible());
  kit::press(*controller.panel(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(controller.panel());
  EXPECT_TRUE(windows.window()->isVisible());

  tray.click();
  settle();
  ASSERT_TRUE(controller.panel());
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  for (int tab = 0; tab < 3; ++tab) kit::press(*controller.panel(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), kit::find(*controller.panel(), "quit"));
  kit::press(*controller.panel(), Qt::Key_Return);
  EXPECT_EQ(quits, std::vector<std::string>{std::string(windows::MenuCommands::quitByClick)});
}

}  // namespace
}  // namespace tamsel::app::settings_pages
