#include "app/settings/views/rows/row_text.h"

#include <cmath>
#include <cstdio>

#include <QLabel>

namespace tamsel::app::settings_rows {

QLabel* rowText(const std::string& text, double points, const std::optional<views::Ov::Colour>& colour, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  QFont font = label->font();
  font.setPointSizeF(points);
  label->setFont(font);
  if (colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour->resolve(*label));
    label->setPalette(palette);
  }
  return label;
}

std::string fileByteCount(int64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (std::llabs(bytes) < 1000) return std::to_string(bytes) + (std::llabs(bytes) == 1 ? " byte" : " bytes");
  struct Unit {
    double size;
    const char* name;
    int decimals;
  };
  static constexpr Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
  const Unit* unit = &units[0];
  for (const Unit& candidate : units)
    if (std::fabs(value) >= candidate.size) unit = &candidate;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", unit->decimals, value / unit->size);
  std::string number = text;
  // "1.20 GB" reads "1.2 GB", "3.0 MB" "3 MB".
  if (number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + unit->name;
}

}  // namespace tamsel::app::settings_rows
