#pragma once
// actionButton: the settings rows' plain push button titled `title`, named `objectName` for tests and
// accessibility, that runs `action` (if any) on each click.
#include <functional>

#include <QPushButton>
#include <QString>

namespace tamsel::app::views {

QPushButton* actionButton(const QString& title, const char* objectName, std::function<void()> action);

}  // namespace tamsel::app::views
