#pragma once
// The text parts the overlay's views share: the models' text as Qt's, and a label in a colour at a
// size and weight (the system font, or its monospaced design with monospaced digits).
#include <string>

#include <QLabel>

namespace tamsel::player::stats_views {

// The models' UTF-8 text as Qt's.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

QFont graphicsFont(double points, bool mono);
// Plain text unless the caller sets another format.
QLabel* graphicsLabel(const QString& text, QColor colour, double points, bool mono, QWidget* parent,
                      QFont::Weight weight = QFont::Normal);

}  // namespace tamsel::player::stats_views
