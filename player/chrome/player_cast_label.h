#pragma once
// PlayerAirPlayLabel: the AirPlay mark of the player's controls, a 16 × 16 symbol box and the word
// "Cast". While a hand-off is being prepared a spinner stands over the symbol, which keeps its
// place (drawn invisible) so the label never changes width.
#include <QWidget>

class QLabel;
class QProgressBar;

namespace tamsel::player::chrome {

class PlayerAirPlayLabel : public QWidget {
 public:
  PlayerAirPlayLabel(bool preparing, bool iconOnly, QWidget* parent = nullptr);
  void setPreparing(bool preparing);
  void setIconOnly(bool iconOnly);
  bool preparing() const { return preparing_; }

 private:
  bool preparing_ = false;
  QLabel* symbol_;
  QProgressBar* spinner_;
  QLabel* word_;
};

}  // namespace tamsel::player::chrome
