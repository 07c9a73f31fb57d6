#pragma once
// symbolButton: a plain, borderless button that shows only a symbol at `points` in one colour (the
// corrections rows, the enrollment screen's close and read-back buttons). It takes no keyboard focus.
#include <string_view>

#include <QColor>
#include <QPushButton>
#include <QString>

namespace tamsel::app::views {

QPushButton* symbolButton(std::string_view symbol, int points, const QColor& colour, const QString& tooltip,
                          const char* objectName);

}  // namespace tamsel::app::views
