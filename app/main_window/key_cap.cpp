#include "app/main_window/key_cap.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/views/kit/palette.h"
#include "common/linux_keys.h"
#include "app/views/kit/qt_text.h"
#include "platform/ui/drawn_parts.h"
#include "app/views/kit/tamsel_font.h"

namespace tamsel::app::main_window {

using platform::ui::rgb;
using views::Ov;

namespace {

using views::systemFont;

QColor ink(Appearance appearance) {
  return appearance == Appearance::dark ? rgb(0xF2F2F7, 0.86) : rgb(0x1D1D1F, 0.72);
}

struct Legends {
  std::string_view word;  // the key's legend from the Linux key table
  bool leading;           // at the leading edge (else trailing)
};

Legends legendsOf(RowKey cap) {
  namespace Keys = common::LinuxKeys;
  switch (cap) {
    case RowKey::fn: return {"fn", true};
    case RowKey::control: return {Keys::ctrl, false};
    case RowKey::leftOption: return {Keys::alt, false};
    case RowKey::leftCommand: return {Keys::super, false};
    case RowKey::space: return {"", false};
    case RowKey::rightCommand: return {Keys::super, true};
    case RowKey::rightOption: return {Keys::altGr, true};
    case RowKey::rightControl: return {Keys::ctrl, true};
  }
  return {"", false};
}

// The word's font: the kit's key caps' size (ShortcutKeycap's 12 points, semibold) in the kit's
// typeface, shrunk down to 0.75 of it when the word would not fit `room`.
constexpr double legendSize = 12;
QFont wordFont(const QString& word, double room) {
  for (double size = legendSize; size > legendSize * 0.75; size -= 0.25) {
    QFont font = views::TamselFont::ctFont(size, 600);
    if (QFontMetricsF(font).horizontalAdvance(word) <= room) return font;
  }
  return views::TamselFont::ctFont(legendSize * 0.75, 600);
}

void drawText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, Qt::Alignment alignment) {
  painter.setFont(font);
  const QString line = QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width());
  painter.drawText(box, static_cast<int>(alignment | Qt::TextSingleLine), line);
}

}  // namespace

std::optional<double> keyWidth(RowKey key) {
  switch (key) {
    case RowKey::fn: return 34;
    case RowKey::space: return std::nullopt;
    // A PC's modifiers are wider than a letter's key, room for their words at the legends' size.
    default: return 46;
  }
}

QColor legend(KeyState state, Appearance appearance) {
  switch (state) {
    case KeyState::off: return ink(appearance);
    case KeyState::on: return Ov::onAccent().resolve(appearance);
    case KeyState::bad: return Qt::white;
  }
  return ink(appearance);
}

CapColours capColours(KeyState state, Appearance appearance) {
  const bool dark = appearance == Appearance::dark;
  const QColor accent = Ov::accent().resolve(appearance);
  const QColor deep = Ov::accentDeep().resolve(appearance);
  auto withAlpha = [](QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
  };
  switch (state) {
    case KeyState::off:
      // An unlit cap's face is within 1.7:1 of the card it sits on: its edge is what shows the key.
      if (dark) return {rgb(0x3A3A3D), rgb(0xFFFFFF, 0.14), rgb(0x1C1C1E), Ov::edge().resolve(appearance), rgb(0x000000, 0.5)};
      return {rgb(0xFFFFFF), rgb(0xFFFFFF), rgb(0xC7C7CC), Ov::edge().resolve(appearance), rgb(0x1D1D1F, 0.16)};
    case KeyState::on:
      if (dark) return {accent, rgb(0xFFFFFF, 0.35), withAlpha(deep, 0.7), rgb(0x000000, 0.65), rgb(0x000000, 0.5)};
      return {accent, rgb(0xFFFFFF, 0.35), withAlpha(deep, 0.55), deep, rgb(0x1D1D1F, 0.28)};
    case KeyState::bad:
      // The dark red is 2.6:1 on the dark paper: a lighter red edge shows the key there.
      return {Ov::red().resolve(appearance), Qt::transparent, rgb(0x8A2A1F),
              dark ? views::TamselTheme::danger().resolve(appearance) : rgb(0x8A2A1F), rgb(0x1D1D1F, 0.28)};
  }
  return {};
}

void CapShape::paint(QPainter& painter, const QRectF& rect, Appearance appearance) const {
  const CapColours colours = capColours(state, appearance);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, radius, radius);
  // The shadow: the shape 1.5 down, its soft edge approximated by a faint wider pass under a solid one.
  QColor soft = colours.shadow;
  soft.setAlphaF(soft.alphaF() * 0.5f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(soft);
  painter.drawPath(shape.translated(0, 1.5 + 0.75));
  painter.setBrush(colours.shadow);
  painter.drawPath(shape.translated(0, 1.5));

  painter.setClipPath(shape);
  painter.setBrush(colours.face);
  painter.drawPath(shape);
  painter.fillRect(QRectF(rect.left() + radius / 2, rect.top(), rect.width() - radius, 0.5), colours.highlight);
  painter.fillRect(QRectF(rect.left(), rect.bottom() - 1.5, rect.width(), 1.5), colours.lowerEdge);
  painter.setClipping(false);

  // A whole pixel inside the shape, so that the edge's colour covers the pixels at the cap's sides.
  QPainterPath inner;
  inner.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colours.border, 1));
  painter.drawPath(inner);
  painter.restore();
}

void KeyFace::paint(QPainter& painter, const QRectF& rect, Appearance appearance) const {
  CapShape{state, 4.5}.paint(painter, rect, appearance);
  paintLegend(painter, rect, appearance);
}

void KeyFace::paintLegend(QPainter& painter, const QRectF& rect, Appearance appearance) const {
  const Legends legends = legendsOf(cap);
  const QColor colour = legend(state, appearance);
  const QRectF box = rect.adjusted(3.5, 4, -3.5, -4);
  const QString word = QString::fromUtf8(legends.word.data(), static_cast<int>(legends.word.size()));
  painter.save();
  painter.setPen(colour);
  const Qt::Alignment side = legends.leading ? Qt::AlignLeft : Qt::AlignRight;
  // A PC's Fn key carries its word alone (no globe).
  if (!word.isEmpty()) {
    drawText(painter, box, word, wordFont(word, box.width()), Qt::AlignBottom | side);
  }
  painter.restore();
}

void ArrowLegend::paint(QPainter& painter, const QRectF& rect, Appearance appearance) const {
  painter.save();
  painter.setPen(ink(appearance));
  // As large as the 16-point cell leaves room for (the arrows' keys are half height).
  drawText(painter, rect, QString::fromUtf8(glyph.data(), static_cast<int>(glyph.size())), systemFont(11), Qt::AlignCenter);
  painter.restore();
}

KeyFaceView::KeyFaceView(RowKey cap, QWidget* parent) : QAbstractButton(parent), face_{cap, KeyState::off} {
  setFocusPolicy(Qt::NoFocus);
  const double w = keyWidth(cap).value_or(keyHeight);
  setMinimumSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(keyHeight + shadowRoom)));
  if (keyWidth(cap)) setMaximumWidth(static_cast<int>(std::ceil(w)));
  setSizePolicy(keyWidth(cap) ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Its legend is text the layout check reads, a dimmed (disabled) key's too: it says which key it is.
  platform::ui::markDrawnEdge(*this);  // its edge shows the key on the card
  if (cap != RowKey::space) platform::ui::markDrawnText(*this, QMargins(4, 4, 4, 4 + static_cast<int>(std::ceil(shadowRoom))), true);
}

void KeyFaceView::setState(KeyState state) {
  if (face_.state == state) return;
  face_.state = state;
  update();
}

void KeyFaceView::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void KeyFaceView::setFill(double fill) {
  fill_ = std::clamp(fill, 0.0, 1.0);
  update();
}

QSize KeyFaceView::sizeHint() const { return minimumSize(); }

void KeyFaceView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity_);
  const Appearance appearance = platform::ui::appearanceOf(*this);
  const QRectF cap(0, 0, keyWidth(face_.cap).value_or(QWidget::width()), keyHeight);
  CapShape{face_.cap == RowKey::space ? KeyState::off : face_.state, 4.5}.paint(painter, cap, appearance);
  if (face_.cap != RowKey::space) {
    painter.setOpacity(1.0);  // a dimmed key's legend still says which key it is
    KeyFace{face_.cap, face_.state}.paintLegend(painter, cap, appearance);
    painter.setOpacity(opacity_);
  }
  if (fill_ > 0) {
    // The hold's fill rises from the bottom edge, scaled by the progress.
    QColor deep = Ov::accentDeep().resolve(appearance);
    deep.setAlphaF(deep.alphaF() * 0.55f);
    QPainterPath shape;
    const double h = keyHeight * fill_;
    shape.addRoundedRect(QRectF(cap.left(), cap.bottom() - h, cap.width(), h), 4.5, 4.5 * fill_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, deep);
  }
}

}  // namespace tamsel::app::main_window
