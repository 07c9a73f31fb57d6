#include "player/screen/caption_status.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/screen_points.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/brand/brand_motion_view.h"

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

CaptionStatusPill::CaptionStatusPill(const std::string& text, std::optional<double> stillAt, QWidget* parent)
    : QWidget(parent) {
  setObjectName("captionStatusPill");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(9, 6, 14, 6);
  row->setSpacing(8);
  row->setAlignment(Qt::AlignVCenter);
  if (stillAt)
    row->addWidget(brand::BrandMotionView::still(*stillAt, 22, brand::honey(), this).release());
  else
    row->addWidget(new brand::BrandMotionView(22, brand::honey(), {}, false, this));
  auto* label = new QLabel(QString::fromStdString(text), this);
  label->setObjectName("captionStatusText");
  QFont callout = label->font();
  callout.setPointSizeF(platform::ui::qtPoints(12));
  label->setFont(callout);
  QColor colour = brand::text();
  colour.setAlphaF(0.9f);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  row->addWidget(label);
}

void CaptionStatusPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = capsule.height() / 2;
  QColor fill = brand::ink();
  fill.setAlphaF(0.72f);
  painter.setPen(QPen(brand::inkLine(), 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(capsule, radius, radius);
}

}  // namespace tamsel::player::screen
