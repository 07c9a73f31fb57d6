#pragma once
// The settings window ("tamsel-settings", "Tamsel Settings", 1100 × 560): the Qt form of the pages
// opener that the application state calls. It opens once the application state and the updater are
// set; its content is the settings window's view, a placeholder until that view registers its builder.
#include <functional>
#include <string_view>

#include <QSize>

#include "app/state/pages_opener.h"
#include "app/windows/main_window.h"
#include "platform/session/software_updater.h"

namespace tamsel::app::windows {

class WindowPagesOpener final : public PagesOpener {
 public:
  static constexpr std::string_view id = "tamsel-settings";
  static constexpr std::string_view title = "Tamsel Settings";
  static constexpr QSize size{1100, 560};

  using ContentBuilder = std::function<QWidget*(AppState&, platform::session::SoftwareUpdater&)>;

  WindowPagesOpener(MainWindow& windows, TaskbarPresence& policy, std::function<void(std::string_view)> textLog);

  void setUpdater(platform::session::SoftwareUpdater* updater) { updater_ = updater; }
  void setSettingsBuilder(ContentBuilder builder) { builder_ = std::move(builder); }
  // Opens or fronts the settings window; unlike the main window it neither touches `opening` nor
  // waits for anything.
  void open() override;
  HostWindow* window() const { return window_; }

 private:
  MainWindow& windows_;
  TaskbarPresence& policy_;
  std::function<void(std::string_view)> textLog_;
  platform::session::SoftwareUpdater* updater_ = nullptr;
  ContentBuilder builder_;
  HostWindow* window_ = nullptr;
};

}  // namespace tamsel::app::windows
