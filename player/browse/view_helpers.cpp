#include "player/browse/view_helpers.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"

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

QLabel* textLabel(const std::string& text, TextStyle style, const QColor& colour, const char* objectName,
                  std::optional<QFont::Weight> weight) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setObjectName(objectName);
  label->setTextFormat(Qt::PlainText);
  label->setFont(styleFont(style, weight));
  setTextColour(*label, colour);
  return label;
}

QScrollArea* pageScrollArea(QWidget& page) {
  auto* layout = new QVBoxLayout(&page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea;
  area->setObjectName("pageScroll");
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  platform::ui::showFocusRingOn(*area, 0);  // it takes the keyboard to scroll the page
  layout->addWidget(area);
  return area;
}

void replaceContent(QScrollArea& area, QWidget* content) {
  QWidget* old = area.takeWidget();
  area.setWidget(content);
  if (old) old->deleteLater();  // a button of it may be what asked for the rebuild
}

QScrollArea* horizontalStrip(QHBoxLayout*& row) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  // Its cells take the focus, and the strip scrolls to the focused one: the strip itself takes none.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* strip = new QWidget;
  row = new QHBoxLayout(strip);
  row->setContentsMargins(standardPadding, 0, standardPadding, 0);
  row->setSpacing(14);
  scroll->setWidget(strip);
  return scroll;
}

void setStripHeight(QScrollArea& strip, int cellsHeight) {
  strip.setFixedHeight(cellsHeight + strip.horizontalScrollBar()->sizeHint().height());
}

void fadeHover(QGraphicsOpacityEffect& effect, bool in, QObject& owner) {
  auto* animation = new QPropertyAnimation(&effect, "opacity", &owner);
  animation->setDuration(150);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setEndValue(in ? 1.0 : 0.0);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

ClickArea::ClickArea(std::function<void()> action, QWidget* parent) : QWidget(parent), action_(std::move(action)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Its picture or lines cover it: the ring lies on a layer above them.
  platform::ui::showFocusRingOn(*this, 6);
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
