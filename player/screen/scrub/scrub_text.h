#pragma once
// The scrub views' labels: one text style (size in view points, weight) and a brand colour.
#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace tamsel::player::chrome {

// The system text styles the scrub views use, in view points.
inline constexpr double title3Points = 15, calloutPoints = 12, captionPoints = 10;

QFont scrubFont(double points, QFont::Weight weight);
QLabel* scrubLabel(const char* objectName, double points, QFont::Weight weight, const QColor& colour, QWidget* parent);

}  // namespace tamsel::player::chrome
