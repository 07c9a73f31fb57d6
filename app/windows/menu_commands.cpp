#include "app/windows/menu_commands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QObject>

#include "app/views/kit/qt_text.h"
#include "platform/ui/floating_panel.h"

namespace tamsel::app::windows {

namespace {
using views::qt;
}  // namespace

MenuCommands::MenuCommands(Actions actions)
    : actions_(std::move(actions)), owner_(std::make_unique<QObject>()), menu_(std::make_unique<QMenu>()) {
  enum class Via { shortcut, menu };
  // Each command twice: the windows' action with its shortcut, and the tray menu's copy.
  auto add = [this](std::string_view title, QKeySequence shortcut, std::function<void(Via)> run) {
    for (Via via : {Via::shortcut, Via::menu}) {
      auto* action = new QAction(qt(title), owner_.get());
      action->setObjectName(qt(title));
      if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(via == Via::shortcut ? Qt::WindowShortcut : Qt::WidgetShortcut);
      }
      QObject::connect(action, &QAction::triggered, owner_.get(), [run, via] { run(via); });
      (via == Via::shortcut ? list_ : menuItems_).append(action);
    }
  };
  add(settingsTitle, QKeySequence(Qt::CTRL | Qt::Key_Comma), [this](Via) {
    if (actions_.openSettings) actions_.openSettings();
  });
  add(whatsNewTitle, {}, [this](Via) {
    if (actions_.openURL) actions_.openURL(changelogURL());
  });
  add(reportTitle, {}, [this](Via) {
    actions_.textLog("REPORT: opening the report window");
    if (actions_.openReport) actions_.openReport();
  });
  add(quitTitle, QKeySequence(Qt::CTRL | Qt::Key_Q), [this](Via via) {
    if (actions_.quit) actions_.quit(via == Via::menu ? quitByClick : quitByKey);
  });
  add(closeTitle, QKeySequence(Qt::CTRL | Qt::Key_W), [this](Via) { closeFrontmostWindow(); });
  add(playerTitle, {}, [this](Via) {
    actions_.textLog("PLAYER: opening the player");
    if (actions_.openPlayer) actions_.openPlayer();
  });

  menu_->setObjectName("trayMenu");
  menu_->addAction(menuItems_[0]);
  menu_->addAction(menuItems_[5]);
  menu_->addAction(menuItems_[1]);
  menu_->addSeparator();
  menu_->addAction(menuItems_[2]);
  // No "Close Window": the tray's menu belongs to no window.
  menu_->addSeparator();
  menu_->addAction(menuItems_[3]);
}

MenuCommands::~MenuCommands() = default;

void MenuCommands::addUpdateCheck(platform::session::SoftwareUpdater& updater) {
  if (updates_) return;
  updates_ = std::make_unique<CheckForUpdatesView>(updater, owner_.get());
  // Right after What's New.
  const QList<QAction*> listed = menu_->actions();
  const auto at = listed.indexOf(menuItems_[1]);
  menu_->insertAction(at + 1 < listed.size() ? listed[at + 1] : nullptr, &updates_->action());
}

QList<QAction*> MenuCommands::actions() const { return list_; }

QAction* MenuCommands::action(std::string_view title) const {
  for (QAction* action : list_)
    if (action->text() == qt(title)) return action;
  return nullptr;
}

QUrl MenuCommands::changelogURL() const { return QUrl(QString::fromStdString(actions_.website + "/changelog/")); }

void MenuCommands::closeFrontmostWindow() const {
  QWidget* key = QApplication::activeWindow();
  if (key != nullptr && platform::ui::isOrdinaryWindow(*key)) {
    key->close();
    return;
  }
  if (!actions_.windowsFrontToBack) return;
  for (QWidget* window : actions_.windowsFrontToBack()) {
    if (window->isVisible() && platform::ui::isOrdinaryWindow(*window)) {
      window->close();
      return;
    }
  }
}

}  // namespace tamsel::app::windows
