#include "platform/ui/padded_style.h"

#include <algorithm>
#include <cmath>

#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QStyleOptionButton>

namespace tamsel::platform::ui {

namespace {

double luminance(const QColor& colour) {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mixed(const QColor& over, const QColor& under, double share) {
  const auto mix = [&](double a, double b) { return a * share + b * (1 - share); };
  return QColor::fromRgbF(static_cast<float>(mix(over.redF(), under.redF())),
                          static_cast<float>(mix(over.greenF(), under.greenF())),
                          static_cast<float>(mix(over.blueF(), under.blueF())));
}

// A little above the 3:1 a control's edge needs, so that anti-aliased pixels still reach it.
constexpr double edgeContrast = 3.3;

}  // namespace

QSize PaddedStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                    const QWidget* widget) const {
  QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (type != CT_PushButton || button == nullptr || button->text.isEmpty() ||
      button->features.testFlag(QStyleOptionButton::Flat))
    return size;
  const int line = option->fontMetrics.height();
  const int room = static_cast<int>(std::ceil(line * textRoom));
  const int frame = 2 * pixelMetric(PM_DefaultFrameWidth, option, widget);
  size.setWidth(std::max(size.width(), contents.width() + 2 * room + frame));
  size.setHeight(std::max(size.height(), contents.height() + room / 2 + frame));
  return size;
}

namespace {

// The text colour laid over the base as thinly as still stands `wanted` from both base and window.
QColor edgeMix(const QPalette& palette, double wanted) {
  const QColor base = palette.color(QPalette::Base);
  const QColor window = palette.color(QPalette::Window);
  const QColor text = palette.color(QPalette::Text);
  for (double share = 0.4; share < 1.0; share += 0.05) {
    const QColor edge = mixed(text, base, share);
    if (contrast(edge, base) >= wanted && contrast(edge, window) >= wanted) return edge;
  }
  return text;
}

}  // namespace

QColor PaddedStyle::edgeColour(const QPalette& palette) { return edgeMix(palette, edgeContrast); }
QColor PaddedStyle::buttonEdgeColour(const QPalette& palette) { return edgeMix(palette, 4.5); }

QColor PaddedStyle::ringColour(const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base);
  const QColor window = palette.color(QPalette::Window);
  const QColor highlight = palette.color(QPalette::Highlight);
  const QColor text = palette.color(QPalette::Text);
  const QColor edge = edgeColour(palette);
  for (double share = 0.0; share < 1.0; share += 0.05) {
    const QColor ring = mixed(text, highlight, share);
    if (contrast(ring, base) >= edgeContrast && contrast(ring, window) >= edgeContrast &&
        contrast(ring, edge) >= edgeContrast)
      return ring;
  }
  return text;
}

void PaddedStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
  const bool keyboardFocus = option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange);
  const bool inMenu = qobject_cast<const QMenu*>(widget) != nullptr;
  if (element == PE_FrameFocusRect && !inMenu) {
    // Fusion's is a faint wash; the keyboard's place shows as the ring every control draws.
    if (option->state.testFlag(State_KeyboardFocusChange)) drawRing(option->rect, false, option->palette, painter);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  // A text area's frame is a field's.
  const bool textArea = qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
  if (element == PE_Frame && textArea) element = PE_FrameLineEdit;
  if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton && element != PE_FrameLineEdit &&
      element != PE_PanelButtonCommand)
    return;
  // A menu's checkable entry shows its mark alone, as the desktop's menus do.
  if (inMenu) return;
  // A field shows its focus at any focus (it takes the typing), other controls when the keyboard
  // brought it there.
  const bool focused = element == PE_FrameLineEdit ? option->state.testFlag(State_HasFocus) : keyboardFocus;
  if (focused) {
    drawRing(option->rect, element == PE_IndicatorRadioButton, option->palette, painter);
    return;
  }
  // A disabled control may fade. A button keeps the style's bevel, its outline drawn over in the
  // edge colour: Fusion's stood 2.0:1 on the window (1.35:1 dark), too faint to tell the button apart.
  if (!option->state.testFlag(State_Enabled)) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(element == PE_PanelButtonCommand ? buttonEdgeColour(option->palette) : edgeColour(option->palette), 1.0));
  const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  if (element == PE_IndicatorRadioButton) {
    // Fusion's circle: centred a pixel in, one pixel inside the indicator.
    const QPointF centre = QRectF(option->rect).center() + QPointF(0.5, 0.5);
    const double radius = (option->rect.width() + (option->rect.width() + 1) % 2) / 2.0 - 1;
    painter->drawEllipse(centre, radius, radius);
  } else if (element == PE_FrameLineEdit || element == PE_PanelButtonCommand) {
    painter->drawRoundedRect(box, 2, 2);
  } else {
    painter->drawRect(box);
  }
  painter->restore();
}

void PaddedStyle::drawRing(const QRect& rect, bool round, const QPalette& palette, QPainter* painter) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(ringColour(palette), ringWidth));
  const QRectF ring = QRectF(rect).adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2);
  if (round)
    painter->drawEllipse(ring);
  else
    painter->drawRoundedRect(ring, 3, 3);
  painter->restore();
}

}  // namespace tamsel::platform::ui
