#pragma once
// The drawn keyboard keys of the dictation key row: a key cap (CapShape: face, top highlight, lower
// edge, inner border and drop shadow, in the colours of its state and appearance), a key face
// (KeyFace: a cap with its two legends) and the arrow cluster's writing (ArrowLegend). The painting
// functions draw into any painter; KeyFaceView is one key as a widget (button or dimmed face).
#include <optional>
#include <string_view>

#include <QAbstractButton>
#include <QColor>
#include <QRectF>

#include "platform/ui/dynamic_color.h"

class QPainter;

namespace tamsel::app::main_window {

using platform::ui::Appearance;

// The drawn keys of the bottom row (the row places them in a PC keyboard's order).
enum class RowKey { fn, control, leftOption, leftCommand, space, rightCommand, rightOption, rightControl };
inline constexpr RowKey allRowKeys[] = {RowKey::fn,    RowKey::control,      RowKey::leftOption,  RowKey::leftCommand,
                                        RowKey::space, RowKey::rightCommand, RowKey::rightOption, RowKey::rightControl};
// The key's width in points; none for the space bar, which takes what the row leaves.
std::optional<double> keyWidth(RowKey key);
inline constexpr double keyHeight = 34;

enum class KeyState { off, on, bad };
// The colour of the writing on a key in this state.
QColor legend(KeyState state, Appearance appearance);

struct CapColours {
  QColor face, highlight, lowerEdge, border, shadow;
};
CapColours capColours(KeyState state, Appearance appearance);

// How much of a key's cap the row cannot use shows: dimmed. Its legend is drawn whole over the
// faded cap, standing 4.5:1 from it (faded with the cap it was 1.8:1 light, 2.9:1 dark), since it
// still says which key it is.
inline constexpr double unusableKeyOpacity = 0.4;

// Room below a cap for its shadow (1.5 down, blurred 0.75), inside the widget that draws it.
inline constexpr double shadowRoom = 2.25;

struct CapShape {
  KeyState state = KeyState::off;
  double radius = 4.5;
  // Draws the cap filling `rect` (its shadow falls below it).
  void paint(QPainter& painter, const QRectF& rect, Appearance appearance) const;
};

struct KeyFace {
  RowKey cap = RowKey::space;
  KeyState state = KeyState::off;
  void paint(QPainter& painter, const QRectF& rect, Appearance appearance) const;
  // The writing alone, over a cap painted already.
  void paintLegend(QPainter& painter, const QRectF& rect, Appearance appearance) const;
};

struct ArrowLegend {
  std::string_view glyph;
  void paint(QPainter& painter, const QRectF& rect, Appearance appearance) const;
};

// One key of the row: a flat button whose whole rectangle takes clicks, drawing a KeyFace (or, for the
// space bar, a bare cap) at `opacity`, with an overlay fill rising from the bottom to `fill` (0…1).
class KeyFaceView : public QAbstractButton {
 public:
  KeyFaceView(RowKey cap, QWidget* parent = nullptr);
  RowKey cap() const { return face_.cap; }
  KeyState state() const { return face_.state; }
  void setState(KeyState state);
  void setOpacity(double opacity);
  double fill() const { return fill_; }
  void setFill(double fill);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KeyFace face_;
  double opacity_ = 1;
  double fill_ = 0;
};

}  // namespace tamsel::app::main_window
