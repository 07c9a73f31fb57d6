#pragma once
// Sets the colour a label's (or a control's) text is drawn in.
#include <QColor>

class QWidget;

namespace tamsel::app::views {

void setTextColour(QWidget& widget, const QColor& colour);

}  // namespace tamsel::app::views
