#include "player/screen/text_label.h"

#include <QLabel>

#include "platform/ui/screen_points.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::screen {

QLabel* textLabel(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(platform::ui::qtPoints(points));
  font.setWeight(weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace tamsel::player::screen
