#pragma once
// A one-line label shortened in its middle to the width it is given; the tooltip holds it whole.
#include <QLabel>
#include <QString>

namespace tamsel::app::views {

class MiddleElidedLabel : public QLabel {
 public:
  MiddleElidedLabel(QString full, QWidget* parent);
  const QString& full() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString full_;
};

}  // namespace tamsel::app::views
