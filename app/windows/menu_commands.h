#pragma once
// The application's menu commands: "Settings…" (Ctrl+comma), "What’s New in Tamsel", "Report a
// dictation issue…", "Quit Tamsel" (Ctrl+Q), "Close Window" (Ctrl+W) and "Tamsel Player". Every ordinary window
// carries them (their shortcuts work in each) and the tray item's context menu lists them, but "Close
// Window", which names no window there.
// "Close Window" closes the key window when it is an ordinary one, else the frontmost visible
// ordinary window; with only panels open it does nothing. The tray menu's items are copies of the
// windows' (the same titles and actions), so a quit knows whether a click or a shortcut asked.
// Once the updater is known the tray menu also lists "Check for Updates…" after What's New.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QList>
#include <QPointer>
#include <QUrl>

#include "app/windows/check_for_updates.h"

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace tamsel::app::windows {

class MenuCommands {
 public:
  static constexpr std::string_view settingsTitle = "Settings…";
  static constexpr std::string_view whatsNewTitle = "What’s New in Tamsel";
  static constexpr std::string_view reportTitle = "Report a dictation issue…";
  static constexpr std::string_view quitTitle = "Quit Tamsel";
  static constexpr std::string_view closeTitle = "Close Window";
  static constexpr std::string_view playerTitle = "Tamsel Player";
  // How a quit was asked, as its log line names it.
  static constexpr std::string_view quitByClick = "click (a Quit item in a menu or the tray panel)";
  static constexpr std::string_view quitByKey = "key Ctrl+Q (a Quit item's shortcut)";

  struct Actions {
    std::function<void()> openSettings;
    // QDesktopServices::openUrl in the program.
    std::function<void(const QUrl&)> openURL;
    // Until the report window exists: after the log line, this hook.
    std::function<void()> openReport;
    // Opens the media player in a process of its own.
    std::function<void()> openPlayer;
    // With quitByClick or quitByKey.
    std::function<void(std::string_view source)> quit;
    // The application's windows, front to back (WindowPresence::orderedWindows).
    std::function<std::vector<QWidget*>()> windowsFrontToBack;
    std::function<void(std::string_view)> textLog;
    // The product's web site, without a trailing slash.
    std::string website;
  };

  explicit MenuCommands(Actions actions);
  ~MenuCommands();
  MenuCommands(const MenuCommands&) = delete;
  MenuCommands& operator=(const MenuCommands&) = delete;

  // The six commands, in the order above, as the windows carry them (with their shortcuts).
  QList<QAction*> actions() const;
  QAction* action(std::string_view title) const;
  // The tray item's menu: the same commands, clicked.
  QMenu& trayMenu() const { return *menu_; }
  // The changelog page the What's New command opens.
  QUrl changelogURL() const;
  void closeFrontmostWindow() const;
  // Lists "Check for Updates…" over `updater` in the tray menu; once.
  void addUpdateCheck(platform::session::SoftwareUpdater& updater);
  const CheckForUpdatesView* updateCheck() const { return updates_.get(); }

 private:
  Actions actions_;
  std::unique_ptr<QObject> owner_;  // parents the actions
  std::unique_ptr<QMenu> menu_;
  QList<QAction*> list_;
  QList<QAction*> menuItems_;
  std::unique_ptr<CheckForUpdatesView> updates_;
};

}  // namespace tamsel::app::windows
