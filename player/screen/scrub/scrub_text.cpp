#include "player/screen/scrub/scrub_text.h"

#include <QApplication>
#include <QLabel>

#include "platform/ui/screen_points.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

QFont scrubFont(double points, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPointSizeF(platform::ui::qtPoints(points));
  font.setWeight(weight);
  return font;
}

QLabel* scrubLabel(const char* objectName, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setFont(scrubFont(points, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace tamsel::player::chrome
