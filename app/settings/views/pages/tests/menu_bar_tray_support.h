#pragma once
// The tray item's controller with the menu-bar view as its panel's content, as the program builds
// it: "Open Tamsel" opens the fixture's main window.
#include <memory>

#include "app/settings/views/pages/menu_bar_view.h"
#include "app/windows/status_bar_controller.h"
#include "app/windows/tests/windows_test_support.h"
#include "platform/ui/tray_item.h"

namespace tamsel::app::settings_pages {

class TrayPanelFixture : public windows::WindowsFixture {
 protected:
  void SetUp() override {
    state = makeState();
    windows.setAppState(state);
  }
  void TearDown() override {
    bar.reset();
    WindowsFixture::TearDown();
  }
  windows::StatusBarController& make() {
    bar = std::make_unique<windows::StatusBarController>(windows::StatusBarController::Surroundings{
        .appState = state,
        .center = notifications,
        .main = driven.queue,
        .clock = clock,
        .standard = *standard,
        .windows = windows,
        .tray = tray,
        .textLog = [this](std::string_view line) { log.emplace_back(line); },
        .workspace = nullptr,
        .panelContent =
            [this](AppState& shown) -> QWidget* {
              return new MenuBarView(shown, {.openMainWindow = [this](std::string_view reason) { windows.open(reason); },
                                             .quit = [this](std::string_view source) { quits.emplace_back(source); },
                                             .readSummary = [] { return ModelSummary{.model = "Vesk", .mods = {}, .available = 0}; },
                                             .textLog = [this](std::string_view line) { log.emplace_back(line); }});
            },
        .markName = "MenuBarIcon"});
    return *bar;
  }

  std::shared_ptr<AppState> state;
  platform::ui::TrayItem tray;
  std::unique_ptr<windows::StatusBarController> bar;
  std::vector<std::string> quits;
};

}  // namespace tamsel::app::settings_pages
