#include "app/settings/views/rows/meter_readout.h"

namespace tamsel::app {

MeterReadout::MeterReadout(InputLevel& level, platform::Clock& clock, platform::MainQueue& main,
                           std::function<void(const Reading&)> show, QWidget* parent)
    : QWidget(parent), level_(level), show_(std::move(show)), ticker_(clock, main, platform::Clock::durationOf(interval)) {
  show_(reading_);
}

void MeterReadout::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  sample();
  ticker_.start([this] { sample(); });
}

void MeterReadout::hideEvent(QHideEvent* event) {
  ticker_.stop();
  QWidget::hideEvent(event);
}

void MeterReadout::sample() {
  const Reading& now = level_.reading();
  if (now == reading_) return;
  reading_ = now;
  ++updates_;
  show_(reading_);
}

}  // namespace tamsel::app
