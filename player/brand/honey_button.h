#pragma once
// HoneyButton: the player's one filled button: the label in semibold body text, ink on a honey
// capsule (honeyDeep while pressed, no animation), 16 points of padding left and right and 8 above
// and below. The whole capsule takes clicks, and with the focus Return and Enter as Space does: it is
// each page's main action. There is no separate disabled, hover or focus look.
#include <QAbstractButton>
#include <QString>

namespace tamsel::player::brand {

class HoneyButton : public QAbstractButton {
 public:
  explicit HoneyButton(const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The fill drawn now: honeyDeep while pressed, honey otherwise.
  QColor fill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tamsel::player::brand
