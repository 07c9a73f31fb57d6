#include "app/views/kit/level_meter_view.h"

#include <QEvent>
#include <QPainter>

#include "app/views/kit/meter_labels.h"

namespace tamsel::app::views {

LevelMeterView::LevelMeterView(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QString());
  setAccessibleDescription(QString::fromStdString(accessibilityValue()));
}

LevelMeterView::~LevelMeterView() {
  if (listening_.model != nullptr) listening_.unsubscribe(listener_);
}

void LevelMeterView::setDraw(Draw draw) { draw_ = std::move(draw); }

void LevelMeterView::setLabel(const std::string& label) { setAccessibleName(QString::fromStdString(label)); }

void LevelMeterView::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  update();
}

void LevelMeterView::setLevel(Level level) {
  if (level.model == level_.model) return;
  level_ = std::move(level);
  syncListener();
}

LevelMeterView::Reading LevelMeterView::reading() const {
  return shown_ && level_.model != nullptr ? level_.reading() : silent;
}

std::string LevelMeterView::accessibilityValue() const {
  return InputLevelMeter::lufsText(reading().loudness) + " LUFS";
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
  const Level wanted = isVisible() ? level_ : Level{};
  if (wanted.model == listening_.model) return;
  if (listening_.model != nullptr) listening_.unsubscribe(listener_);
  listening_ = wanted;
  if (wanted.model == nullptr) return;
  listener_ = wanted.subscribe([this] { update(); });
  update();
}

}  // namespace tamsel::app::views
