#include "app/settings/views/rows/device_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "app/state/input_device_info.h"
#include "platform/ui/symbols.h"

namespace tamsel::app {

namespace {

// The audio interface's glyph in a 24-unit square: a rounded body (filled at the secondary level of
// hierarchical rendering) with two input knobs and a meter strip (at the primary level).
void paintFocusrite(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body(1.5, 6.5, 21, 11);
  QColor faint = colour;
  faint.setAlphaF(colour.alphaF() * 0.35);
  painter.setPen(Qt::NoPen);
  painter.setBrush(faint);
  painter.drawRoundedRect(body, 2.5, 2.5);
  painter.setPen(QPen(colour, 1.6));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(body, 2.5, 2.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(6.5, 12), 2.4, 2.4);
  painter.drawEllipse(QPointF(12.5, 12), 2.4, 2.4);
  painter.drawRoundedRect(QRectF(16.5, 10, 3.5, 4), 0.8, 0.8);
  painter.restore();
}

}  // namespace

DeviceIcon::Shown DeviceIcon::shown(const capture::InputDeviceInfo& device) {
  if (device.manufacturer && device.manufacturer->find("Focusrite") != std::string::npos)
    return Image{focusriteImage};
  if (auto symbol = iconName(device)) return Symbol{std::move(*symbol)};
  return std::monostate{};
}

DeviceIcon::DeviceIcon(const capture::InputDeviceInfo& device, QWidget* parent)
    : QWidget(parent), shown_(shown(device)) {
  setObjectName("deviceIcon");
  setAttribute(Qt::WA_TranslucentBackground);
}

QSize DeviceIcon::sizeHint() const {
  if (std::holds_alternative<std::monostate>(shown_)) return {0, 0};
  const int side = fontMetrics().height();
  return {side, side};
}

void DeviceIcon::paintEvent(QPaintEvent*) {
  const int side = std::min(width(), height());
  if (side <= 0) return;
  const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  const QColor colour = palette().color(foregroundRole());
  QPainter painter(this);
  if (std::holds_alternative<Image>(shown_)) {
    paintFocusrite(painter, box, colour);
  } else if (const auto* symbol = std::get_if<Symbol>(&shown_)) {
    QPixmap pixmap = platform::ui::symbolPixmap(symbol->name, side, colour, devicePixelRatioF());
    // An icon theme without the device's kind: the bundled microphone rather than an empty tile.
    if (pixmap.isNull()) pixmap = platform::ui::symbolPixmap("mic", side, colour, devicePixelRatioF());
    painter.drawPixmap(box.topLeft(), pixmap);
  }
}

}  // namespace tamsel::app
