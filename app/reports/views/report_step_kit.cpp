#include "app/reports/views/report_step_kit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>

#include "app/reports/views/report_paint.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "platform/ui/wrapped_lines.h"
#include "platform/ui/focus_ring.h"

namespace tamsel::app::reports_views {

using views::Ov;
using views::TamselTheme;

void setColour(QWidget& widget, const platform::ui::DynamicColor& colour) {
  QPalette palette = widget.palette();
  const QColor resolved = colour.resolve(widget);
  palette.setColor(QPalette::WindowText, resolved);
  palette.setColor(QPalette::Text, resolved);
  palette.setColor(QPalette::ButtonText, resolved);
  widget.setPalette(palette);
}

QLabel* typefaceLabel(const QString& text, double size, double weight, QWidget* parent, const platform::ui::DynamicColor* colour) {
  auto* label = new QLabel(text, parent);
  label->setFont(views::TamselFont::ctFont(size, weight));
  if (colour) setColour(*label, *colour);
  return label;
}

InputBox::InputBox(QWidget* parent) : QWidget(parent) {
  setFixedHeight(38);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  field_ = new QLineEdit(this);
  field_->setFrame(false);
  field_->setFont(systemFont(14));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setStyleSheet("background: transparent;");
  field_->installEventFilter(this);
  row->addWidget(field_);
}

bool InputBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

void InputBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), 8, Ov::sheet().resolve(*this));
  // The field's focus shows on the box around it, as the style's fields show theirs.
  if (field_->hasFocus()) platform::ui::paintFocusRing(painter, palette(), QRectF(rect()), 8);
  else strokeInside(painter, QRectF(rect()), 8, Ov::ink(0.35).resolve(*this), 1);
}

FieldFrame::FieldFrame(double radius, double lineWidth, const platform::ui::DynamicColor& line, QWidget* parent)
    : QWidget(parent), radius_(radius), lineWidth_(lineWidth), line_(line) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
}

void FieldFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), radius_, Ov::sheet().resolve(*this));
  strokeInside(painter, QRectF(rect()), radius_, line_.resolve(*this), lineWidth_);
}

QLabel* errorLine(const QString& text, QWidget* parent) {
  auto* label = typefaceLabel(text, 13.5, 400, parent, &views::TamselTheme::danger());
  label->setObjectName("errorLine");
  // Every line of it: a cut error leaves the user guessing what went wrong.
  platform::ui::keepLinesTall(*label);
  return label;
}

}  // namespace tamsel::app::reports_views
