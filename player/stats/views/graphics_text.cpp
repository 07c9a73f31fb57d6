#include "player/stats/views/graphics_text.h"

#include "player/brand/brand_font.h"

namespace tamsel::player::stats_views {

QFont graphicsFont(double points, bool mono) { return brand::BrandFont::system(points, QFont::Normal, mono); }

QLabel* graphicsLabel(const QString& text, QColor colour, double points, bool mono, QWidget* parent, QFont::Weight weight) {
  auto* label = new QLabel(text, parent);
  label->setFont(brand::BrandFont::system(points, weight, mono));
  label->setTextFormat(Qt::PlainText);
  // Inside the section's header button a label would otherwise take the button's text role.
  label->setForegroundRole(QPalette::WindowText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace tamsel::player::stats_views
