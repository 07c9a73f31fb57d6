#include "app/windows/status_glyph.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace tamsel::app::windows {

namespace {

using Kind = ModelStatus::Kind;

bool downloading(const ModelStatus& status) { return status.kind == Kind::downloading || status.kind == Kind::waitingForNetwork; }

// A copy of the mark whose every covered pixel is `tint`.
QImage tinted(const QImage& base, const QColor& tint) {
  QImage image = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(QRectF(QPointF(0, 0), base.deviceIndependentSize()), tint);
  return image;
}

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return colour;
}

// A canvas `statusCanvasWidth` × h points whose painter takes bottom-left coordinates.
struct Canvas {
  Canvas(double height, double ratio)
      : image(QSize(static_cast<int>(std::ceil(statusCanvasWidth * ratio)), static_cast<int>(std::ceil(height * ratio))),
              QImage::Format_ARGB32_Premultiplied),
        height(height) {
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
  }
  // A rectangle given from the bottom-left corner, in the painter's top-left space.
  QRectF flip(double x, double y, double w, double h) const { return {x, height - y - h, w, h}; }
  QImage finish() {
    painter.end();
    return image;
  }
  QImage image;
  QPainter painter;
  double height;
};

}  // namespace

bool isBusy(const ModelStatus& status) {
  return downloading(status) || status.kind == Kind::loading || status.kind == Kind::warmingUp;
}

StatusGlyph statusGlyph(const StatusInputs& inputs) {
  StatusGlyph glyph;
  if (inputs.animationProgress >= 0.01) {
    glyph.drawing = StatusDrawing::dictating;
    glyph.animationProgress = inputs.animationProgress;
    return glyph;
  }
  const bool failed = inputs.status && inputs.status->kind == Kind::error;
  if (failed || (inputs.status && isBusy(*inputs.status))) {
    glyph.drawing = StatusDrawing::badge;
    const Kind kind = inputs.status->kind;
    glyph.badge.colour = failed                 ? SystemColour::red
                         : kind == Kind::warmingUp ? SystemColour::purple
                         : downloading(*inputs.status) ? SystemColour::orange
                                                       : SystemColour::blue;
    glyph.badge.alpha = failed ? 1.0 : 0.55 + 0.45 * std::sin(2.4 * inputs.busyPulsePhase);
    if (downloading(*inputs.status) && inputs.status->totalBytes >= 1) {
      glyph.badge.fraction = std::min(static_cast<double>(inputs.status->downloadedBytes) /
                                          static_cast<double>(inputs.status->totalBytes),
                                      1.0);
    }
    return glyph;
  }
  if (inputs.recordDictations) glyph.drawing = StatusDrawing::recording;
  return glyph;
}

QImage drawStatusGlyph(const StatusGlyph& glyph, const QImage& base, const QColor& tint) {
  if (glyph.drawing == StatusDrawing::plain) return tinted(base, tint);
  const QSizeF size = base.deviceIndependentSize();
  const double w = size.width(), h = size.height();
  const QColor ink = tint.lightnessF() > 0.5 ? QColor(Qt::white) : QColor(Qt::black);
  const QImage mark = tinted(base, ink);
  Canvas canvas(h, base.devicePixelRatio());
  QPainter& painter = canvas.painter;
  const double midX = statusCanvasWidth / 2;

  if (glyph.drawing == StatusDrawing::dictating) {
    const double p = glyph.animationProgress;
    const double s = 1 - 0.2 * p;
    const QRectF g = canvas.flip(midX - 5 * p - s * w / 2, (h - s * h) / 2, s * w, s * h);
    painter.drawImage(g, mark);
    if (p > 0.1) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(SystemColour::orange, std::min((p - 0.1) * 2, 1.0)));
      painter.drawEllipse(canvas.flip(g.right() + 2, (h - 6) / 2, 6, 6));
    }
    return canvas.finish();
  }

  // The mark 3 points left of centre, filling the canvas's height; its edges place the dots.
  const double gx = midX - w / 2 - 3, gy = 0;
  painter.drawImage(canvas.flip(gx, gy, w, h), mark);
  const double maxX = gx + w, minY = gy, maxY = gy + h;
  painter.setPen(Qt::NoPen);
  if (glyph.drawing == StatusDrawing::recording) {
    painter.setBrush(SystemColour::red);
    painter.drawEllipse(canvas.flip(maxX - 1, minY + 0.5, 6, 6));
    return canvas.finish();
  }
  const QRectF badge = canvas.flip(maxX - 1.5, maxY - 7.5, 7, 7);
  const StatusBadge& b = glyph.badge;
  if (!b.fraction) {
    painter.setBrush(withAlpha(b.colour, b.alpha));
    painter.drawEllipse(badge);
    return canvas.finish();
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(b.colour, 0.3 * b.alpha), 1.6));
  painter.drawEllipse(badge);
  // Clockwise from the top: Qt's angles run counter-clockwise on screen, so the span is negative.
  QPen ring(withAlpha(b.colour, b.alpha), 1.6);
  ring.setCapStyle(Qt::RoundCap);
  painter.setPen(ring);
  const QRectF circle(badge.center() - QPointF(3.5, 3.5), QSizeF(7, 7));
  painter.drawArc(circle, 90 * 16, static_cast<int>(std::lround(-360.0 * *b.fraction * 16)));
  return canvas.finish();
}

}  // namespace tamsel::app::windows
