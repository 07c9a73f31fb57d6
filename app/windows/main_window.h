#pragma once
// MainWindow: the factory and presenter of the application's windows, and the main window itself
// ("tamsel-main", "Tamsel", 680 × 560, the overview). make() wraps a content builder in a
// HostWindow; show() restores the content at once and brings the window forward on the next turn of
// the main queue (so a caller inside a menu action or a closing sequence sees it come forward after
// the current event); open() opens or fronts the main window. The overview's builder is registered
// by its view; until then a placeholder shows. Main thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QList>
#include <QSize>

#include "app/windows/taskbar_presence.h"
#include "app/windows/host_window.h"
#include "platform/async/main_queue.h"

class QAction;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::windows {

class MainWindow {
 public:
  static constexpr std::string_view id = "tamsel-main";
  static constexpr std::string_view title = "Tamsel";
  static constexpr QSize size{680, 560};

  using ContentBuilder = std::function<QWidget*(AppState&)>;

  struct Surroundings {
    platform::MainQueue& main;
    TaskbarPresence& policy;
    // The text log's lines ("MAIN WINDOW: …", "WINDOW: …").
    std::function<void(std::string_view)> textLog;
  };
  explicit MainWindow(Surroundings surroundings);

  // Set by the application object at start; before that (or once it is gone) nothing opens.
  void setAppState(std::weak_ptr<AppState> state) { appState_ = std::move(state); }
  std::shared_ptr<AppState> appState() const { return appState_.lock(); }
  void setOverviewBuilder(ContentBuilder builder) { overview_ = std::move(builder); }
  // The menu commands every window carries (their shortcuts work in each).
  void setCommands(QList<QAction*> commands);

  // A new window around `builder`'s content (not shown): centred, titled, `size` of content.
  HostWindow* make(HostWindow::Builder builder, std::string_view windowID, std::string_view windowTitle, QSize size);
  void show(HostWindow& window, std::function<void()> then = {});
  // Opens or fronts the main window; `reason` names the caller in the log.
  void open(std::string_view reason);
  // True from the start of open() until the window has come forward.
  bool opening() const { return opening_; }
  HostWindow* window() const { return window_; }
  // Every window made, in order.
  const std::vector<HostWindow*>& windows() const { return made_; }

 private:
  Surroundings surroundings_;
  std::weak_ptr<AppState> appState_;
  ContentBuilder overview_;
  QList<QAction*> commands_;
  HostWindow* window_ = nullptr;
  bool opening_ = false;
  std::vector<HostWindow*> made_;
};

// The content shown until a window's own view registers its builder: the window's name and a line
// saying the view comes later.
QWidget* placeholderContent(std::string_view name);

}  // namespace tamsel::app::windows
