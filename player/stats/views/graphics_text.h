#pragma once
// The text parts the overlay's views share: the models' text as Qt's, a label in a colour at a size and weight (the system
// font, or its monospaced design with monospaced digits), and a one-line label that cuts its text at
// the tail where it does not fit.
#include <string>

#include <QLabel>

namespace tamsel::player::stats_views {

// The models' UTF-8 text as Qt's.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

QFont graphicsFont(double points, bool mono);
// Plain text unless the caller sets another format.
QLabel* graphicsLabel(const QString& text, QColor colour, double points, bool mono, QWidget* parent,
                      QFont::Weight weight = QFont::Normal);

// One line, cut with "…" at its end when narrower than its text; it never wraps.
class TailElidedLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace tamsel::player::stats_views
