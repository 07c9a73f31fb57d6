#include "player/browse/view_helpers.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>

namespace tamsel::player::browse {

double pointSize(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::caption: return 10;
  }
  return 13;
}

QFont styleFont(TextStyle style, std::optional<QFont::Weight> weight) {
  QFont font;
  font.setPixelSize(static_cast<int>(pointSize(style)));
  font.setWeight(weight.value_or(style == TextStyle::headline ? QFont::DemiBold : QFont::Normal));
  return font;
}

void setTextColour(QLabel& label, const QColor& colour) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, colour);
  label.setPalette(palette);
}

ClickArea::ClickArea(std::function<void()> action, QWidget* parent) : QWidget(parent), action_(std::move(action)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void ClickArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_) action_();
}

void ClickArea::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && action_) {
    action_();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamsel::player::browse
