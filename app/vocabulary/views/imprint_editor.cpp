#include "app/vocabulary/views/imprint_editor.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/views/kit/palette.h"

namespace tamsel::app::vocabulary {

using views::Ov;

namespace {

QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

}  // namespace

ImprintEditor::ImprintEditor(Inputs inputs, std::shared_ptr<ClipPlayer> player, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), player_(std::move(player)) {
  setAccessibleName("Take");
  setMinimumHeight(static_cast<int>(boxHeight + rowSpacing + stripHeight));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);  // the column-resize cursor over the handles
  if (player_) listener_ = player_->addListener([this] { update(); });
}

ImprintEditor::~ImprintEditor() {
  if (player_) player_->removeListener(listener_);
}

double ImprintEditor::widthW() const { return std::max(static_cast<double>(width()), 1.0); }

std::int64_t ImprintEditor::total() const { return count() < 2 ? 1 : count(); }

double ImprintEditor::xOf(std::int64_t index) const {
  return widthW() * static_cast<double>(index) / static_cast<double>(total());
}

std::pair<double, double> ImprintEditor::marker(std::size_t index) const {
  const auto& range = inputs_.heard.at(index).range;
  const double x = xOf(range.lower);
  return {x, std::max(x + minMarkerWidth, xOf(range.upper)) - x};
}

std::optional<double> ImprintEditor::playbackX() const {
  if (!player_) return std::nullopt;
  const auto progress = player_->progress(inputs_.url);
  if (!progress) return std::nullopt;
  return widthW() * *progress - 1;
}

void ImprintEditor::setSelection(SampleRange selection) {
  inputs_.selection = selection;
  if (inputs_.selectionChanged) inputs_.selectionChanged(selection);
  update();
}

void ImprintEditor::gestureChanged(double startX, double currentX) {
  if (!dragging_) {
    const double dS = std::abs(startX - this->startX());
    const double dE = std::abs(startX - endX());
    if (std::min(dS, dE) <= grabDistance)
      dragging_ = dS > dE ? Grip::end : Grip::start;  // a tie goes to the start handle
    else
      dragging_ = Grip::nothing;
  }
  const double W = widthW();
  const auto s = static_cast<std::int64_t>(static_cast<double>(total()) * std::clamp(currentX, 0.0, W) / W);
  const auto& selection = inputs_.selection;
  if (*dragging_ == Grip::start) {
    setSelection({std::max(std::min(selection.upper - inputs_.minGap, s), std::int64_t{0}), selection.upper});
  } else if (*dragging_ == Grip::end) {
    setSelection({selection.lower, std::min(std::max(s, selection.lower + inputs_.minGap), count())});
  }
}

void ImprintEditor::gestureEnded() {
  if (dragging_ && *dragging_ != Grip::nothing && inputs_.committed) inputs_.committed(inputs_.selection);
  dragging_.reset();
  pressX_.reset();
  play();
}

void ImprintEditor::play() {
  if (!player_) return;
  player_->play(inputs_.url, ClipPlayer::Range{static_cast<double>(inputs_.selection.lower) / 16000,
                                               static_cast<double>(inputs_.selection.upper) / 16000});
}

void ImprintEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressX_ = event->position().x();
  gestureChanged(*pressX_, *pressX_);  // the gesture starts at the first press
}

void ImprintEditor::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (pressX_) {
    gestureChanged(*pressX_, x);
    return;
  }
  const bool overHandle = event->position().y() < boxHeight &&
                          (std::abs(x - startX()) <= 7 || std::abs(x - endX()) <= 7);
  setCursor(overHandle ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void ImprintEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressX_) gestureEnded();
}

void ImprintEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const QRectF box(0, 0, w, boxHeight);
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  painter.fillPath(shape, Ov::sheet().resolve(*this));
  painter.save();
  painter.setClipPath(shape);
  const QColor accent = Ov::accent().resolve(*this);
  painter.fillRect(QRectF(startX(), 0, std::max(endX() - startX(), 0.0), boxHeight), withOpacity(accent, 0.13));
  paintWaveform(painter, w, boxHeight);
  paintHandle(painter, startX());
  paintHandle(painter, endX());
  if (const auto x = playbackX()) painter.fillRect(QRectF(*x, 0, 2, boxHeight), withOpacity(Ov::inkSolid().resolve(*this), 0.85));
  painter.restore();
  // The border, stroked inside the edge.
  const double border = inputs_.highlighted ? 2 : 1;
  QPainterPath edge;
  edge.addRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), 10 - border / 2, 10 - border / 2);
  painter.strokePath(edge, QPen(inputs_.highlighted ? accent : Ov::ink(0.12).resolve(*this), border));
  paintHeard(painter);
}

void ImprintEditor::paintWaveform(QPainter& painter, double w, double H) const {
  if (count() == 0 || w <= 1) return;
  const auto columns = static_cast<std::int64_t>(std::floor(w));
  const auto envelope = WaveformEnvelope::of(inputs_.samples, columns);
  const double k = (H / 2 - 4) / std::max(static_cast<double>(envelope->peak), 0.0001);
  QPainterPath plain, voiced;
  for (std::int64_t i = 0; i < columns; ++i) {
    const auto s = static_cast<std::int64_t>(static_cast<double>(i) / static_cast<double>(columns) * static_cast<double>(count()));
    const double top = H / 2 - k * std::max(static_cast<double>(envelope->max[static_cast<std::size_t>(i)]), 0.002);
    const double bottom = H / 2 - k * std::min(static_cast<double>(envelope->min[static_cast<std::size_t>(i)]), -0.002);
    const QRectF column(static_cast<double>(i), top, 1, std::max(bottom - top, 1.0));
    const bool inVoice = inputs_.voice && inputs_.voice->lower <= s && s < inputs_.voice->upper;
    (inVoice ? voiced : plain).addRect(column);
  }
  painter.fillPath(plain, Ov::ink(0.25).resolve(*this));
  painter.fillPath(voiced, Ov::ink(0.78).resolve(*this));
}

void ImprintEditor::paintHandle(QPainter& painter, double x) const {
  const QColor accent = Ov::accent().resolve(*this);
  painter.fillRect(QRectF(x - 1.5, 0, 3, boxHeight), accent);
  QPainterPath grip;
  grip.addRoundedRect(QRectF(x - 5.5, boxHeight / 2 - 12, 11, 24), 4, 4);
  painter.fillPath(grip, accent);
}

void ImprintEditor::paintHeard(QPainter& painter) const {
  const double top = boxHeight + rowSpacing;
  QFont font = this->font();
  font.setPixelSize(12);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  for (std::size_t i = 0; i < inputs_.heard.size(); ++i) {
    const auto [x, width] = marker(i);
    // An open-topped bracket: the rounded box's top 1.5 points are masked away.
    painter.save();
    painter.setClipRect(QRectF(x, top + 1.5, width, 6));
    QPainterPath bracket;
    bracket.moveTo(x + 0.75, top);
    bracket.lineTo(x + 0.75, top + 6 - 0.75 - 3);
    bracket.quadTo(x + 0.75, top + 6 - 0.75, x + 3.75, top + 6 - 0.75);
    bracket.lineTo(x + width - 3.75, top + 6 - 0.75);
    bracket.quadTo(x + width - 0.75, top + 6 - 0.75, x + width - 0.75, top + 6 - 0.75 - 3);
    bracket.lineTo(x + width - 0.75, top);
    painter.strokePath(bracket, QPen(blue(), 1.5));
    painter.restore();
    const QString word = QString::fromStdString(inputs_.heard[i].word);
    const double wordWidth = metrics.horizontalAdvance(word);
    painter.setPen(blue());
    painter.drawText(QPointF(x + (width - wordWidth) / 2, top + 6 + 2 + metrics.ascent()), word);  // never cut
  }
}

}  // namespace tamsel::app::vocabulary
