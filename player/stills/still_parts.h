#pragma once
// What the stills' own drawing shares: capsules, and the colour scheme's primary and secondary label
// colours resolved for the scheme the widget is drawn in (the stills force the dark one).
#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace tamsel::player::stills {

// A capsule (ends as round as the rectangle is high) filling `rect`.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour);
// Draws the widget and what it holds in the dark scheme: the dark appearance (which the label colours
// below resolve against) and a dark window palette, #1E1E1E behind white text at 0.85.
void forceDark(QWidget& widget);
// The scheme's label colours: black or white at 0.85, and at 0.55, by the widget's appearance.
QColor primaryColour(const QWidget& widget);
QColor secondaryColour(const QWidget& widget);

}  // namespace tamsel::player::stills
