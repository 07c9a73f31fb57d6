#pragma once
// A label in one of the brand's text styles: its size in points, weight and colour.
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace tamsel::player::screen {

QLabel* textLabel(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent);

}  // namespace tamsel::player::screen
