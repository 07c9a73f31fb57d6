#pragma once
// CorrectionCard: the rounded card of the corrections page (and the troubleshooting page): its content
// padded on every edge, across the full width, on the control background with a thin border
// (corner radius 14). Main thread.
#include <QWidget>

namespace tamsel::app::corrections {

class CorrectionCard : public QWidget {
 public:
  // Takes `content` into the card.
  CorrectionCard(double padding, QWidget* content, QWidget* parent = nullptr);
  static constexpr double radius = 14;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::app::corrections
