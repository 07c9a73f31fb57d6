#pragma once
// OverviewTitleBar: the overview's top row: the product name and version (and, during a lesson, how
// far the lessons have come) on the leading side; the Help menu ("Report a dictation issue…", "Setup
// & Help", "What’s New in Tamsel", "Acknowledgements") and the Settings button on the trailing side.
// It holds no state: refresh() reads the running lesson again. Main thread.
#include <functional>
#include <string>
#include <string_view>

#include <QUrl>
#include <QWidget>

class QLabel;
class QMenu;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::main_window {

class OverviewTitleBar : public QWidget {
 public:
  struct Surroundings {
    bool canary = false;
    // The build's version ("CFBundleShortVersionString"), empty when the build has none.
    std::string version;
    // Opens or fronts the one report window.
    std::function<void()> openReport;
    // Opens the media player in a process of its own; none: the menu has no player item.
    std::function<void()> openPlayer;
    // The user's default browser by default; the release notes are the web site's "/changelog/".
    std::function<void(const QUrl&)> openURL;
    std::string website;
    // The log's lines; by default the shared text log with the prefix "APP".
    std::function<void(std::string_view)> log;
  };

  OverviewTitleBar(AppState& state, Surroundings surroundings, QWidget* parent = nullptr);
  // The running lesson changed.
  void refresh();
  QMenu& helpMenu() const { return *help_; }
  // "· Lesson n of 7" while a lesson runs, else empty.
  QString lessonCounter() const;

 private:
  AppState& state_;
  Surroundings s_;
  QLabel* counter_;
  QMenu* help_;
};

// The running build's "CFBundleShortVersionString", read afresh; empty without one.
std::string overviewVersion();

}  // namespace tamsel::app::main_window
