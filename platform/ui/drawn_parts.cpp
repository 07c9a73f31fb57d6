#include "platform/ui/drawn_parts.h"

#include <QRect>
#include <QVariant>
#include <QWidget>

namespace tamsel::platform::ui {

void markDrawnEdge(QWidget& widget) { widget.setProperty(drawnEdgeProperty, true); }

void markDrawnGraphic(QWidget& widget) { widget.setProperty(drawnGraphicProperty, true); }

void markDrawnText(QWidget& widget, QMargins inset, bool informs) {
  // Kept as a rectangle of the four insets: QMargins is no type a property carries.
  widget.setProperty(drawnTextProperty, QRect(inset.left(), inset.top(), inset.right(), inset.bottom()));
  widget.setProperty(drawnTextInformsProperty, informs);
}

}  // namespace tamsel::platform::ui
