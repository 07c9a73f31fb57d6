#include "player/screen/caption_status.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace tamsel::player::screen {

std::optional<CaptionNotice> captionStatusNotice(const std::optional<std::string>& note,
                                                 const std::optional<std::string>& offerTitle,
                                                 std::optional<double> downloadFraction, bool stalledInOtherApp) {
  if (note && offerTitle) return CaptionNotice{*note, *offerTitle};
  if (downloadFraction)
    return CaptionNotice{"Downloading captions model\u2026 " +
                         std::to_string(static_cast<long long>(std::trunc(*downloadFraction * 100))) + "%"};
  if (stalledInOtherApp) return CaptionNotice{"Downloading in Tamsel, will finish when it runs"};
  if (note) return CaptionNotice{*note};
  return std::nullopt;
}

CaptionsGlyph::CaptionsGlyph(bool on, QWidget* parent) : QWidget(parent), on_(on) {
  setObjectName("captionsGlyph");
  setFixedSize(28, 24);
  setAccessibleName(on ? "Captions on" : "Captions off");
}

void CaptionsGlyph::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  setAccessibleName(on ? "Captions on" : "Captions off");
  update();
}

void CaptionsGlyph::paintEvent(QPaintEvent*) {
  // Drawn into its own layer, so the "on" cut-outs show what lies behind the glyph.
  QImage layer(size(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  QPainter painter(&layer);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().color(foregroundRole());
  const QRectF r((width() - 23) * 0.5, (height() - 17) * 0.5, 23, 17);
  QPainterPath frame;
  frame.addRoundedRect(r.adjusted(0.85, 0.85, -0.85, -0.85), 3.6, 3.6);
  QPainterPath lines;
  lines.moveTo(r.left() + 5, r.bottom() - 8.5);
  lines.lineTo(r.right() - 5, r.bottom() - 8.5);
  lines.moveTo(r.left() + 7.5, r.bottom() - 4.6);
  lines.lineTo(r.right() - 7.5, r.bottom() - 4.6);
  QPen stroke(ink, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  stroke.setMiterLimit(10);
  if (on_) {
    painter.fillPath(frame, ink);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    stroke.setColor(Qt::black);
    painter.strokePath(lines, stroke);
  } else {
    painter.strokePath(frame, stroke);
    painter.strokePath(lines, stroke);
  }
  painter.end();
  QPainter(this).drawImage(0, 0, layer);
}

}  // namespace tamsel::player::screen
