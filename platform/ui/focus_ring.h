#pragma once
// The focus ring of a widget that paints itself (a round microphone button, a chip, a keycap): the
// same 2 px ring, in the same colour, as the application's style draws around its own controls, shown
// while the keyboard has brought the focus there (a click that focuses draws none, as with the style).
#include <QPainter>
#include <QRectF>
#include <QWidget>

namespace tamsel::platform::ui {

// Whether `widget` has the focus and the keyboard moved it there.
bool showsFocusRing(const QWidget& widget);
// Draws the ring inside `shape` (in the widget's coordinates) with corners of `radius`; a radius of
// half the shape's side draws a circle. Nothing when showsFocusRing is false.
void drawFocusRing(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius);
// The ring itself, in `palette`'s ring colour, for a box that shows its field's focus (a field shows
// it at any focus, as the style's fields do).
void paintFocusRing(QPainter& painter, const QPalette& palette, const QRectF& shape, double radius);
// The ring around a widget whose children cover it (a scroll area that takes the keyboard to scroll,
// its viewport over any frame; a picture that opens a title): a layer over it that takes no clicks
// draws the ring while the widget has the keyboard's focus.
void showFocusRingOn(QWidget& widget, double radius);
// The same ring just outside a control whose own fill would hide it (a button painted in a strong
// colour): a layer beside it in its parent, `ringRoom` points around it, following it.
inline constexpr int ringRoom = 3;
void showFocusRingAround(QWidget& widget, double radius);

}  // namespace tamsel::platform::ui
