#pragma once
// ApplicationWindows: everything of the user interface the application object builds, behind one
// header free of Qt: the activation policy, the main window, the settings window (the pages opener
// the state is given), the tray item with its status bar controller, the menu commands and the window
// presence, and the symbol font. The program makes it once the process's Qt application exists.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/state/pages_opener.h"
#include "platform/accessibility/workspace.h"
#include "platform/async/main_queue.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/session/notification_center.h"
#include "platform/session/software_updater.h"

class QWidget;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::windows {

class ApplicationWindows {
 public:
  struct Surroundings {
    platform::MainQueue& main;
    platform::session::NotificationCenter& center;
    // The busy pulse's clock.
    platform::Clock& clock;
    platform::UserDefaults& standard;
    // The clicks in other applications that close the menu-bar panel; none: only its deactivation.
    platform::accessibility::Workspace* workspace;
    std::function<void(std::string_view)> textLog;
    // Where "bee-symbols.ttf" is looked for.
    std::filesystem::path shareFolder;
    // "Quit Tamsel", with how it was asked (a click, a shortcut); "Report a dictation issue…" after its log line.
    std::function<void(std::string_view source)> quit;
    std::function<void()> openReport;
    // "Tamsel Player": the media player in a process of its own.
    std::function<void()> openPlayer;
    // The product's web site (the changelog is under it).
    std::string website;
  };

  // Registers the symbol font and makes the windows' factory and the settings window's opener.
  explicit ApplicationWindows(Surroundings surroundings);
  ~ApplicationWindows();
  ApplicationWindows(const ApplicationWindows&) = delete;
  ApplicationWindows& operator=(const ApplicationWindows&) = delete;

  // The settings window, as the application state opens it.
  PagesOpener& pages();
  // Where each view registers its builder (until then a placeholder shows): the overview in the main
  // window, the settings window's view, and the menu-bar panel's view (before start()).
  void setOverviewBuilder(std::function<QWidget*(AppState&)> builder);
  void setSettingsBuilder(std::function<QWidget*(AppState&, platform::session::SoftwareUpdater&)> builder);
  void setPanelContent(std::function<QWidget*(AppState&)> builder);
  // After the state's start-up: the tray item and its controller, the state and the updater for
  // the windows.
  void start(const std::shared_ptr<AppState>& state, platform::session::SoftwareUpdater& updater);
  // Launch: the activation policy from "general.showInDock", then the window-presence rule from now on.
  void launch();
  bool anyOrdinaryWindowVisible() const;
  // Opens or fronts the main window.
  void openMainWindow(std::string_view reason);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tamsel::app::windows
