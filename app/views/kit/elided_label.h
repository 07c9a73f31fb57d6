#pragma once
// A user's own data in a list row that cannot grow (a file's or a device's name, a path, a transcript
// line), shortened to the width it is given (in its middle for a path, at its end for a name); the
// tooltip holds it whole. The system's own words never go in one: they wrap or are given room.
#include <QLabel>
#include <QString>

namespace tamsel::app::views {

class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString full, Qt::TextElideMode mode, QWidget* parent);
  const QString& full() const { return full_; }
  void setFull(QString full);
  // Where a text too long for the label loses its letters from now on.
  void setMode(Qt::TextElideMode mode);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString full_;
  Qt::TextElideMode mode_;
};

}  // namespace tamsel::app::views
