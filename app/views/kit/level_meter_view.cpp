#include "app/views/kit/level_meter_view.h"

#include <QEvent>
#include <QPainter>

namespace tamsel::app::views {

LevelMeterView::LevelMeterView(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QString());
  setAccessibleDescription(QString::fromStdString(accessibilityValue()));
}

LevelMeterView::~LevelMeterView() {
  if (listening_ != nullptr) listening_->removeListener(listener_);
}

void LevelMeterView::setDraw(Draw draw) { draw_ = std::move(draw); }

void LevelMeterView::setLabel(const std::string& label) { setAccessibleName(QString::fromStdString(label)); }

void LevelMeterView::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  update();
}

void LevelMeterView::setLevel(InputLevel* level) {
  if (level == level_) return;
  level_ = level;
  syncListener();
}

LevelMeterView::Reading LevelMeterView::reading() const {
  return shown_ && level_ != nullptr ? level_->reading() : capture::MeterBallistics::silent;
}

std::string LevelMeterView::accessibilityValue() const {
  return capture::InputLevelMeter::lufsText(reading().loudness) + " LUFS";
}

void LevelMeterView::paintEvent(QPaintEvent*) {
  ++paints_;
  setAccessibleDescription(QString::fromStdString(accessibilityValue()));
  if (!draw_) return;
  QPainter painter(this);
  draw_(painter, reading(), QRectF(rect()));
}

void LevelMeterView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncListener();
}

void LevelMeterView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncListener();
}

void LevelMeterView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A light or dark change redraws at once.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

void LevelMeterView::syncListener() {
  InputLevel* wanted = isVisible() ? level_ : nullptr;
  if (wanted == listening_) return;
  if (listening_ != nullptr) listening_->removeListener(listener_);
  listening_ = wanted;
  if (wanted == nullptr) return;
  listener_ = wanted->addListener([this] { update(); });
  update();
}

}  // namespace tamsel::app::views
