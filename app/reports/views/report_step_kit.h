#pragma once
// What the report window's step views share: labels in the typeface or the system font with an
// `Ov` colour, the input box of the cause step's fields, and the red error line.
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include "platform/ui/dynamic_color.h"

namespace tamsel::app::reports_views {

// A label in the typeface (`weight` 400, 600…) at `size`, in `colour` (else the window's ink).
QLabel* typefaceLabel(const QString& text, double size, double weight, QWidget* parent,
                      const platform::ui::DynamicColor* colour = nullptr);
void setColour(QWidget& widget, const platform::ui::DynamicColor& colour);
// The single-line field of the cause step: borderless, 14-point system font, 10 points in, 38 high,
// on a sheet-coloured rounded box with an inner 1-point line.
class InputBox : public QWidget {
 public:
  explicit InputBox(QWidget* parent = nullptr);
  QLineEdit& field() { return *field_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* field_;
};
// A rounded box (sheet fill, an inner line) that frames a text view one point inside its border.
class FieldFrame : public QWidget {
 public:
  FieldFrame(double radius, double lineWidth, const platform::ui::DynamicColor& line, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_, lineWidth_;
  platform::ui::DynamicColor line_;
};
// The red error line above a step's main button (at most two lines).
QLabel* errorLine(const QString& text, QWidget* parent);

}  // namespace tamsel::app::reports_views
