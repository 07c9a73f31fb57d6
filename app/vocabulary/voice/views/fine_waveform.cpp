#include "app/vocabulary/voice/views/fine_waveform.h"

#include <cmath>

#include <QPainter>

#include "app/views/kit/palette.h"

namespace tamsel::app::vocabulary {

FineWaveform::FineWaveform(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FineWaveform::setSamples(SampleBuffer samples) {
  samples_ = std::move(samples);
  update();
}

void FineWaveform::setColor(platform::ui::DynamicColor color) {
  color_ = std::move(color);
  update();
}

void FineWaveform::setProgress(std::optional<double> progress) {
  if (progress == progress_) return;
  progress_ = progress;
  update();
}

QPainterPath FineWaveform::outline(const WaveformEnvelope& envelope, double height) {
  const double mid = height / 2;
  const double scale = mid / envelope.peak;
  const float floor = 0.002f * envelope.peak;
  const auto columns = envelope.max.size();
  QPainterPath path;
  for (std::size_t i = 0; i < columns; ++i) {
    const QPointF top(static_cast<double>(i) + 0.5, mid - scale * std::max(envelope.max[i], floor));
    if (i == 0)
      path.moveTo(top);
    else
      path.lineTo(top);
  }
  for (std::size_t i = columns; i-- > 0;)
    path.lineTo(static_cast<double>(i) + 0.5, mid - scale * std::min(envelope.min[i], -floor));
  path.closeSubpath();
  return path;
}

void FineWaveform::paintEvent(QPaintEvent*) {
  const double width = this->width();
  const double height = this->height();
  if (!samples_ || samples_->empty() || width <= 1) return;
  const auto envelope = WaveformEnvelope::of(samples_, static_cast<std::int64_t>(std::floor(width)));
  QPainterPath path = outline(*envelope, height);
  path.setFillRule(Qt::WindingFill);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = color_.resolve(*this);
  if (!progress_) {
    painter.fillPath(path, colour);
    return;
  }
  const double p = *progress_;
  QColor faded = colour;
  faded.setAlphaF(colour.alphaF() * 0.3f);
  painter.fillPath(path, faded);
  painter.save();
  painter.setClipRect(QRectF(0, 0, width * p, height));
  painter.fillPath(path, colour);
  painter.restore();
  painter.fillRect(QRectF(width * p - 0.75, 0, 1.5, height), views::TamselTheme::text().resolve(*this));
}

}  // namespace tamsel::app::vocabulary
