#include "app/views/kit/text_colour.h"

#include <QWidget>

namespace tamsel::app::views {

void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

}  // namespace tamsel::app::views
