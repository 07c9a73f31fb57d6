#include "app/views/kit/appearance.h"

#include <QApplication>
#include <QWidget>

#include "platform/ui/floating_panel.h"

namespace tamsel::app::views {

bool Appearance::showInMenuBar(const platform::UserDefaults& standard) {
  const auto stored = standard.objectForKey(showInMenuBarKey);
  if (!stored) return true;
  if (const bool* flag = std::get_if<bool>(&stored->storage)) return *flag;
  if (const auto* number = std::get_if<std::int64_t>(&stored->storage); number && (*number == 0 || *number == 1))
    return *number == 1;
  return true;
}

bool Appearance::showInDock(const platform::UserDefaults& standard) { return standard.boolForKey(showInDockKey); }

Appearance::Appearance(Surroundings surroundings) : s_(std::move(surroundings)) {
  if (!s_.ordinaryWindowShown) s_.ordinaryWindowShown = [] { return views::ordinaryWindowShown(); };
}

void Appearance::setShowInMenuBar(bool value) {
  (void)s_.standard.set(value, showInMenuBarKey);
  s_.center.post(changedNotification);
}

void Appearance::setShowInDock(bool value) {
  (void)s_.standard.set(value, showInDockKey);
  // Off while a regular window is open keeps the taskbar entry until that window closes.
  if (value || !s_.ordinaryWindowShown()) s_.setPolicy(showInDock(s_.standard));
  s_.center.post(changedNotification);
}

bool ordinaryWindowShown() {
  for (const QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && platform::ui::isOrdinaryWindow(*window)) return true;
  return false;
}

}  // namespace tamsel::app::views
