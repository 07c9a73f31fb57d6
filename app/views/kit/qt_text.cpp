#include "app/views/kit/qt_text.h"

#include <algorithm>
#include <cmath>

#include <QApplication>

namespace tamsel::app::views {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont systemFont(double size, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  font.setWeight(weight);
  return font;
}

}  // namespace tamsel::app::views
