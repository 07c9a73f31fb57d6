#include "app/windows/application_windows.h"

#include <QDesktopServices>

#include "app/views/kit/menu_bar_mark.h"
#include "app/windows/app_fonts.h"
#include "app/windows/window_presence.h"
#include "app/windows/main_window.h"
#include "app/windows/menu_commands.h"
#include "app/windows/pages_opener.h"
#include "app/windows/status_bar_controller.h"
#include "platform/ui/floating_panel.h"
#include "platform/ui/tray_item.h"

namespace tamsel::app::windows {

struct ApplicationWindows::Parts {
  explicit Parts(Surroundings s)
      : s(std::move(s)),
        windows({.main = this->s.main, .policy = policy, .textLog = this->s.textLog}),
        pages(windows, policy, this->s.textLog) {}

  Surroundings s;
  TaskbarPresence policy;
  MainWindow windows;
  WindowPagesOpener pages;
  std::unique_ptr<WindowPresence> presence;
  std::unique_ptr<MenuCommands> commands;
  std::unique_ptr<platform::ui::TrayItem> tray;
  std::unique_ptr<StatusBarController> statusBar;
  std::function<QWidget*(AppState&)> panelContent;
};

ApplicationWindows::ApplicationWindows(Surroundings surroundings) : parts_(std::make_unique<Parts>(std::move(surroundings))) {
  (void)registerSymbolFont(parts_->s.shareFolder);
  parts_->commands = std::make_unique<MenuCommands>(MenuCommands::Actions{
      .openSettings = [this] { parts_->pages.open(); },
      .openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); },
      .openReport = parts_->s.openReport,
      .openPlayer = parts_->s.openPlayer,
      .quit = parts_->s.quit,
      .windowsFrontToBack =
          [this] {
            return parts_->presence ? parts_->presence->orderedWindows() : std::vector<QWidget*>{};
          },
      .textLog = parts_->s.textLog,
      .website = parts_->s.website});
  parts_->windows.setCommands(parts_->commands->actions());
}

ApplicationWindows::~ApplicationWindows() = default;

PagesOpener& ApplicationWindows::pages() { return parts_->pages; }

void ApplicationWindows::setOverviewBuilder(std::function<QWidget*(AppState&)> builder) {
  parts_->windows.setOverviewBuilder(std::move(builder));
}

void ApplicationWindows::setSettingsBuilder(
    std::function<QWidget*(AppState&, platform::session::SoftwareUpdater&)> builder) {
  parts_->pages.setSettingsBuilder(std::move(builder));
}

void ApplicationWindows::setPanelContent(std::function<QWidget*(AppState&)> builder) {
  parts_->panelContent = std::move(builder);
}

void ApplicationWindows::start(const std::shared_ptr<AppState>& state, platform::session::SoftwareUpdater& updater) {
  Parts& p = *parts_;
  p.tray = std::make_unique<platform::ui::TrayItem>();
  p.tray->setContextMenu(&p.commands->trayMenu());
  p.statusBar = std::make_unique<StatusBarController>(StatusBarController::Surroundings{
      .appState = state,
      .center = p.s.center,
      .main = p.s.main,
      .clock = p.s.clock,
      .standard = p.s.standard,
      .windows = p.windows,
      .tray = *p.tray,
      .textLog = p.s.textLog,
      .workspace = p.s.workspace,
      .panelContent = p.panelContent,
      .markName = views::MenuBarMark::name()});
  p.windows.setAppState(state);
  p.pages.setUpdater(&updater);
  p.commands->addUpdateCheck(updater);
}

void ApplicationWindows::launch() {
  Parts& p = *parts_;
  p.presence = std::make_unique<WindowPresence>(p.policy, p.windows, p.s.main, p.s.standard);
  p.policy.set(p.presence->settingsPolicy());
}

bool ApplicationWindows::anyOrdinaryWindowVisible() const { return platform::ui::anyOrdinaryWindowVisible(); }

void ApplicationWindows::openMainWindow(std::string_view reason) { parts_->windows.open(reason); }

}  // namespace tamsel::app::windows
