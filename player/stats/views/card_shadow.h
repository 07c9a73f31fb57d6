#pragma once
// The statistics card's drop shadow (black at 0.35, blur 20, 10 points down), drawn by a sibling
// widget under the card from an image made once per card size. An effect on the card itself would
// blur the whole card again at every row that changes, twice a second; this one is drawn again only
// when the card moves or changes size. The card's own area is left clear, so nothing darkens it
// through its translucent fill. The widget is cut to its parent's rectangle (a card near the
// screen's edge keeps its shadow on the screen) and draws the part of the image that falls there.
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace tamsel::player::stats_views {

class CardShadow final : public QWidget {
 public:
  static constexpr int margin = 32;  // room for the blur and the offset on every side

  // Under `card`, in the card's parent; follow() keeps it there.
  CardShadow(QWidget& card, double cornerRadius);
  // Takes the card's place (its geometry and margin, within the parent), stacking and visibility.
  void follow();

  // The shadow of a card of `cardSize` with the margin around it, its own area clear.
  static QImage image(QSize cardSize, double cornerRadius);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<QWidget> card_;
  double cornerRadius_;
  QRect whole_;  // the card's rectangle with the margin around it, in the parent
  QImage image_;
};

}  // namespace tamsel::player::stats_views
