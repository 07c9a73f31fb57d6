#include "app/windows/menu_bar_panel.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace tamsel::app::windows {

MenuBarPanel::MenuBarPanel(QWidget* content) : FloatingPanel(Kind::keyTaking), content_(content) {
  setObjectName("menuBarPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // the panel is as large as its content asks
  if (content_ != nullptr) layout->addWidget(content_);
  else setFixedSize(emptySize);
}

// The layout's hint honours the content's fixed, minimum and maximum sizes (a content without a
// layout of its own has no size hint).
QSize MenuBarPanel::fittingSize() const { return content_ != nullptr ? layout()->totalSizeHint() : emptySize; }

bool MenuBarPanel::event(QEvent* event) {
  const bool handled = FloatingPanel::event(event);
  if (event->type() == QEvent::LayoutRequest && onContentResized) onContentResized();
  return handled;
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  painter.fillPath(shape, palette().color(QPalette::Window));
}

void MenuBarPanel::resizeEvent(QResizeEvent* event) {
  FloatingPanel::resizeEvent(event);
  // The content is clipped to the rounded shape too (a window manager without compositing shows the mask).
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

}  // namespace tamsel::app::windows
