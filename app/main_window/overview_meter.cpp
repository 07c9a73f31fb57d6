#include "app/main_window/overview_meter.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "app/views/kit/palette.h"
#include "platform/ui/drawn_parts.h"

namespace tamsel::app::main_window {

using views::Ov;

namespace {

constexpr double trackTop = 8.5, trackHeight = 7;

// The zones as colours at scale positions: green to 0.7, yellow to 0.9, red to the end.
QLinearGradient zones(const QRectF& span, platform::ui::Appearance appearance) {
  QLinearGradient gradient(span.left(), 0, span.right(), 0);
  const QColor green = Ov::green().resolve(appearance), yellow = Ov::yellow().resolve(appearance),
               red = Ov::red().resolve(appearance);
  gradient.setColorAt(0, green);
  gradient.setColorAt(0.7, green);
  gradient.setColorAt(0.7 + 1e-9, yellow);
  gradient.setColorAt(0.9, yellow);
  gradient.setColorAt(0.9 + 1e-9, red);
  gradient.setColorAt(1, red);
  return gradient;
}

QPainterPath bar(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect.left(), rect.top() + trackTop, rect.width(), trackHeight), 2, 2);
  return path;
}

QFont smallFont(QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(9);
  font.setWeight(weight);
  return font;
}

}  // namespace

double LoudnessBar::fraction(double lufs) { return std::clamp((lufs + 60) / 60, 0.0, 1.0); }

QRectF LoudnessBar::holdMarker(double holdLufs, const QRectF& rect) {
  if (!(holdLufs > -60)) return {};
  return QRectF(rect.left() + rect.width() * fraction(holdLufs) - 1, rect.top() + 6.5, 2, 11);
}

void LoudnessBar::draw(QPainter& painter, const views::LevelMeterView::Reading& reading, const QRectF& rect) {
  const auto* widget = dynamic_cast<const QWidget*>(painter.device());
  const auto appearance = widget ? platform::ui::appearanceOf(*widget) : platform::ui::Appearance::light;
  const double w = fillWidth(reading.loudness, rect);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (w > 0) {
    painter.save();
    painter.setClipRect(QRectF(rect.left(), rect.top(), w, rect.height()));
    painter.fillPath(bar(rect), zones(rect, appearance));
    painter.restore();
  }
  const QRectF marker = holdMarker(reading.holdLoudness, rect);
  if (!marker.isNull()) {
    QColor ink = Ov::inkSolid().resolve(appearance);
    ink.setAlphaF(0.6f);
    painter.fillRect(marker, ink);
  }
  painter.restore();
}

OverviewMeter::OverviewMeter(InputLevel* level, bool shown, QWidget* parent) : QWidget(parent) {
  setObjectName("overviewMeter");
  // As tall as its scale needs (a caller's height once cut the labels through): callers set the width.
  setMinimumWidth(minimumSizeHint().width());
  setFixedHeight(minimumSizeHint().height());
  live_ = new views::LevelMeterView(this);
  live_->setObjectName("overviewMeterLive");
  live_->setDraw([](QPainter& painter, const views::LevelMeterView::Reading& reading, const QRectF& bounds) {
    LoudnessBar::draw(painter, reading, bounds);
  });
  live_->setLabel("Input loudness");
  live_->setShown(shown);
  live_->setLevel(level);
}

void OverviewMeter::setShown(bool shown) { live_->setShown(shown); }

namespace {
constexpr double tickCentre = 22;  // the scale's labels are centred this far below the top

QFont tickFont() {
  QFont ticks = smallFont(QFont::Normal);
  ticks.setStyleHint(QFont::Monospace);
  return ticks;
}

QFont captionFont() {
  QFont caption = smallFont(QFont::Medium);
  caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  return caption;
}
}  // namespace

QSize OverviewMeter::minimumSizeHint() const {
  return {80, static_cast<int>(std::ceil(tickCentre + QFontMetricsF(tickFont()).height() / 2))};
}

std::vector<std::pair<QString, QRectF>> OverviewMeter::texts() const {
  std::vector<std::pair<QString, QRectF>> placed;
  const QFontMetricsF ticks(tickFont());
  for (int value : {-40, -18, -6}) {
    const QString text = QString::fromUtf8("−") + QString::number(-value);
    const QSizeF box(ticks.horizontalAdvance(text), ticks.height());
    placed.emplace_back(text, QRectF(width() * LoudnessBar::fraction(value) - box.width() / 2, tickCentre - box.height() / 2,
                                     box.width(), box.height()));
  }
  const QFontMetricsF caption(captionFont());
  const QSizeF box(caption.horizontalAdvance("LUFS"), caption.height());
  placed.emplace_back("LUFS", QRectF(width() - box.width(), 0, box.width(), box.height()));
  return placed;
}

void OverviewMeter::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  live_->setGeometry(rect());
  // The scale's figures are text a user reads, measured as text: the row under the bar.
  platform::ui::markDrawnText(*this, QMargins(0, static_cast<int>(std::floor(tickCentre - QFontMetricsF(tickFont()).height() / 2)), 0, 0));
}

void OverviewMeter::paintEvent(QPaintEvent*) {
  // The parts that do not move with the level: track, ticks and caption.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto appearance = platform::ui::appearanceOf(*this);
  const QRectF all(rect());
  painter.save();
  painter.setOpacity(0.18);
  painter.fillPath(bar(all), zones(all, appearance));
  painter.restore();

  // Solid ink: on a card's tint the secondary ink fell under text's 4.5:1 (3.3:1 on a real screen).
  painter.setPen(Ov::inkSolid().resolve(appearance));
  const auto placed = texts();
  painter.setFont(tickFont());
  for (std::size_t i = 0; i + 1 < placed.size(); ++i) painter.drawText(placed[i].second, Qt::AlignCenter, placed[i].first);
  painter.setFont(captionFont());
  painter.drawText(placed.back().second, Qt::AlignRight | Qt::AlignTop, placed.back().first);
}

}  // namespace tamsel::app::main_window
