#include "player/screen/scrub/scrub_fine_ruler.h"

#include <cmath>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "player/brand/brand.h"
#include "player/screen/scrub/scrub_text.h"

namespace tamsel::player::chrome {

double fineRulerX(double seconds, double center, double width) {
  return width / 2 + width / fineRulerSpan * (seconds - center);
}

double fineRulerSeconds(double x, double center, double width) {
  return center + (x - width / 2) * fineRulerSpan / width;
}

std::vector<RulerTick> fineRulerTicks(double center, double duration, double width) {
  std::vector<RulerTick> ticks;
  if (!std::isfinite(center) || !(duration >= 0)) return ticks;
  const double first = std::max(std::floor(center - fineRulerSpan / 2), 0.0);
  const double last = std::min(std::ceil(center + fineRulerSpan / 2), std::floor(duration));
  // At most 61 whole seconds: counting by index also ends where a huge time can no longer step by one.
  for (int i = 0; i <= fineRulerSpan + 1 && first + i <= last; ++i) {
    const double s = first + i;
    const bool major = std::fmod(s, 10) == 0;
    ticks.push_back({s, fineRulerX(s, center, width), major ? 26.0 : std::fmod(s, 5) == 0 ? 18.0 : 10.0, major});
  }
  return ticks;
}

ScrubFineRuler::ScrubFineRuler(QWidget* parent) : QWidget(parent) {
  setObjectName("scrubFineRuler");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(rulerHeight);
}

void ScrubFineRuler::set(double center, double duration, Format format) {
  center_ = center;
  duration_ = duration;
  format_ = std::move(format);
  update();
}

void ScrubFineRuler::paintEvent(QPaintEvent*) {
  const double w = width(), h = height();
  // Drawn apart first, so that the edge fade masks the ruler alone and not what lies under it.
  QImage canvas(size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(scrubFont(17, QFont::DemiBold));
    for (const auto& tick : fineRulerTicks(center_, duration_, w)) {
      painter.setPen(QPen(brand::withOpacity(brand::mist(), tick.major ? 0.9 : 0.5), tick.major ? 2 : 1.5));
      painter.drawLine(QPointF(tick.x, h), QPointF(tick.x, h - tick.length));
      if (tick.major && format_) {
        painter.setPen(brand::textSecondary());
        const QString text = QString::fromStdString(format_(tick.second));
        const QFontMetricsF metrics(painter.font());
        const QPointF middle(tick.x, h - 26 - 14);
        const QRectF box(middle.x() - metrics.horizontalAdvance(text) / 2, middle.y() - metrics.height() / 2,
                         metrics.horizontalAdvance(text), metrics.height());
        painter.drawText(box, Qt::AlignCenter, text);
      }
    }
    QPainterPath mark;
    mark.addRoundedRect(QRectF(w / 2 - 2, 0, 4, h), 2, 2);
    painter.fillPath(mark, brand::honey());
    // Transparent at both edges, opaque from 12 % to 88 %.
    QLinearGradient fade(0, 0, w, 0);
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(0.12, Qt::black);
    fade.setColorAt(0.88, Qt::black);
    fade.setColorAt(1, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(canvas.rect(), fade);
  }
  QPainter(this).drawImage(0, 0, canvas);
}

}  // namespace tamsel::player::chrome
