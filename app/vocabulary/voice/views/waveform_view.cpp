#include "app/vocabulary/voice/views/waveform_view.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace tamsel::app::vocabulary {

WaveformView::WaveformView(std::vector<float> samples, platform::ui::DynamicColor color, std::int64_t bars,
                           double highlightStart, double highlightEnd, double sampleRate, QWidget* parent)
    : QWidget(parent),
      buckets_(buckets(samples, bars)),
      color_(std::move(color)),
      highlightStart_(highlightStart),
      highlightEnd_(highlightEnd),
      startIndex_(static_cast<std::int64_t>(highlightStart * sampleRate)),
      endIndex_(static_cast<std::int64_t>(highlightEnd * sampleRate)) {
  setObjectName("waveformView");
  setAttribute(Qt::WA_TranslucentBackground);
}

std::vector<WaveformView::Bucket> WaveformView::buckets(const std::vector<float>& samples, std::int64_t bars) {
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<Bucket> made;
  if (count == 0) return made;
  const std::int64_t step = std::max<std::int64_t>(count / std::max<std::int64_t>(bars, 1), 1);
  for (std::int64_t lo = 0; lo < count; lo += step) {
    const std::int64_t hi = std::min(lo + step, count);
    double peak = 0;
    for (std::int64_t i = lo; i < hi; ++i) peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
    made.push_back({std::min(peak, 1.0), lo, hi});
  }
  return made;
}

bool WaveformView::lit(std::size_t index) const {
  if (!(highlightEnd_ > highlightStart_)) return true;
  const Bucket& bucket = buckets_.at(index);
  return bucket.hi > startIndex_ && bucket.lo < endIndex_;
}

QRectF WaveformView::bar(std::size_t index, QSizeF canvas) const {
  const double count = static_cast<double>(buckets_.size());
  const double width = (canvas.width() - (count - 1) * gap) / count;
  const double height = std::max(canvas.height() * buckets_.at(index).peak, gap);
  return {static_cast<double>(index) * (width + gap), canvas.height() / 2 - height / 2, std::max(width, 1.0), height};
}

void WaveformView::paintEvent(QPaintEvent*) {
  if (buckets_.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QColor full = color_.resolve(*this);
  QColor dim = full;
  dim.setAlphaF(full.alphaF() * faded);
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    const QRectF rect = bar(i, size());
    const double radius = std::max(rect.width() / 2, 0.5);
    painter.setBrush(lit(i) ? full : dim);
    painter.drawRoundedRect(rect, radius, radius);
  }
}

}  // namespace tamsel::app::vocabulary
