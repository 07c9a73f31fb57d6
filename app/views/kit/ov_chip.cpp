#include "app/views/kit/ov_chip.h"

#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "app/views/kit/palette.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/focus_ring.h"

namespace tamsel::app::views {

namespace {
QFont chipFont(const QWidget& widget) {
  QFont font = widget.font();
  font.setPixelSize(OvChip::fontSize);
  font.setWeight(QFont::Normal);
  return font;
}
}  // namespace

OvChip::OvChip(Config config, QWidget* parent) : QAbstractButton(parent), config_(std::move(config)) {
  setAttribute(Qt::WA_Hover);
  setFont(chipFont(*this));
  setCursor(Qt::PointingHandCursor);
  platform::ui::markDrawnEdge(*this);  // its edge is the chip's shape
  if (config_.text) {
    setText(*config_.text);
    setAccessibleName(*config_.text);
  }
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (config_.open) config_.open();
  });
  // A fixed width holds whatever the content; a natural one may be squeezed, eliding the text.
  setFixedHeight(height);
  if (config_.width) setFixedWidth(*config_.width);
  else setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  resize(sizeHint());
}

void OvChip::setQuiet(bool quiet) {
  if (quiet_ == quiet) return;
  quiet_ = quiet;
  update();
}

int OvChip::iconWidth() const {
  return config_.icon ? static_cast<int>(config_.icon->deviceIndependentSize().width()) : 0;
}

QSize OvChip::sizeHint() const {
  if (config_.width) return {*config_.width, height};
  // Rounded up, so that the natural width never elides its own text.
  const int textWidth = config_.text ? static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(*config_.text))) : 0;
  return {iconWidth() + gap() + textWidth + 2 * padding, height};
}

QString OvChip::displayedText() const {
  if (!config_.text) return {};
  const int inner = config_.width ? width() : width() - 2 * padding;
  return QFontMetrics(font()).elidedText(*config_.text, Qt::ElideRight, std::max(0, inner - iconWidth() - gap()));
}

void OvChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath fill;
  fill.addRoundedRect(QRectF(rect()), 6, 6);
  painter.fillPath(fill, Ov::ink(hovered_ ? 0.12 : quiet_ ? 0.04 : 0.07).resolve(*this));
  // The fill is too faint to show the chip on the paper (1.2:1 in dark): its edge does.
  QPainterPath edge;
  edge.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
  painter.strokePath(edge, QPen(Ov::edge().resolve(*this), 1));

  // The content, centred.
  const QString text = displayedText();
  const int contentWidth = iconWidth() + gap() + (config_.text ? QFontMetrics(font()).horizontalAdvance(text) : 0);
  int x = (width() - contentWidth) / 2;
  if (config_.icon) {
    const QSizeF size = config_.icon->deviceIndependentSize();
    painter.setOpacity(iconOpacity());
    painter.drawPixmap(QPointF(x, (height - size.height()) / 2), *config_.icon);
    painter.setOpacity(1.0);
    x += iconWidth() + gap();
  }
  if (config_.text) {
    painter.setPen((drawnQuiet() ? Ov::secondary() : Ov::ink(0.8)).resolve(*this));
    painter.drawText(QRect(x, 0, width() - x, height), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  }
  platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 6);
}

void OvChip::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void OvChip::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace tamsel::app::views
