#pragma once
// What the views share to draw the models' text: UTF-8 into Qt's strings, and the system font at a
// pixel size and weight.
#include <string_view>

#include <QFont>
#include <QString>

namespace tamsel::app::views {

QString qt(std::string_view text);
// The application font at `size` pixels (rounded, at least 1) and `weight`.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);

}  // namespace tamsel::app::views
