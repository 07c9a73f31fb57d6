#include "app/views/kit/inline_keycap.h"

#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/views/kit/palette.h"
#include "app/views/kit/qt_text.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::views {

namespace {

// The leading mark's width: the symbol at size − 2, else the glyph, else nothing.
double leadWidth(const InlineKeycap& cap) {
  if (cap.systemImage) return cap.size - 2;
  if (!cap.glyph.empty()) return QFontMetricsF(systemFont(cap.size)).horizontalAdvance(qt(cap.glyph));
  return 0;
}

}  // namespace

InlineKeycap InlineKeycap::forKey(common::DictationKey key, double size) {
  InlineKeycap cap;
  cap.word = std::string(common::label(key));
  cap.name = std::string(common::name(key));
  cap.size = size;
  return cap;
}

QSizeF InlineKeycap::idealSize() const {
  const double lead = leadWidth(*this);
  const double word = QFontMetricsF(systemFont(size)).horizontalAdvance(qt(this->word));
  return {std::ceil(padding + lead + (lead > 0 ? spacing : 0) + word + padding), height()};
}

void InlineKeycap::paint(QPainter& painter, const QRectF& rect, platform::ui::Appearance appearance) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The outline inside the bounds: a 1-point line half a point in from the edge.
  QPainterPath outline;
  outline.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.setPen(QPen(Ov::ink(0.28).resolve(appearance), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);

  const QColor ink = Ov::inkSolid().resolve(appearance);
  const QFont font = systemFont(size);
  painter.setFont(font);
  painter.setPen(ink);
  double x = rect.left() + padding;
  const double lead = leadWidth(*this);
  if (systemImage) {
    const double side = size - 2;
    const QPixmap symbol = platform::ui::symbolPixmap(*systemImage, static_cast<int>(std::lround(side)), ink,
                                                      painter.device()->devicePixelRatioF());
    painter.drawPixmap(QPointF(x, rect.center().y() - side / 2), symbol);
  } else if (!glyph.empty()) {
    painter.drawText(QRectF(x, rect.top(), lead, rect.height()), Qt::AlignCenter | Qt::TextSingleLine, qt(glyph));
  }
  if (lead > 0) x += lead + spacing;
  painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   qt(word));
  painter.restore();
}

QImage InlineKeycap::render(platform::ui::Appearance appearance, double devicePixelRatio) const {
  if (!(size > 0) || !(devicePixelRatio > 0)) return {};
  const QSizeF logical = idealSize();
  QImage image((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paint(painter, QRectF(QPointF(0, 0), logical), appearance);
  return image;
}

InlineKeycapView::InlineKeycapView(InlineKeycap keycap, QWidget* parent) : QWidget(parent), keycap_(std::move(keycap)) {
  setAccessibleName(qt(keycap_.name));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
}

QSize InlineKeycapView::sizeHint() const { return keycap_.idealSize().toSize(); }

void InlineKeycapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  keycap_.paint(painter, QRectF(rect()), platform::ui::appearanceOf(*this));
}

}  // namespace tamsel::app::views
