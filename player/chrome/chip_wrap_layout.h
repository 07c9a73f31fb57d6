#pragma once
// ChipWrapLayout: ChipWrap as a Qt layout, for the audio and subtitles panel (spacing 8, line
// spacing 8). Items are measured through their size hint and, when wider than the bounds, their
// height for that width (a Chip wraps its name).
#include <vector>

#include <QLayout>

#include "player/chrome/chip_wrap.h"

namespace tamsel::player::chrome {

class ChipWrapLayout : public QLayout {
 public:
  ChipWrapLayout(double spacing, double lineSpacing, QWidget* parent = nullptr);
  ~ChipWrapLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  std::vector<ChipWrap::Measure> measures() const;
  ChipWrap wrap_;
  std::vector<QLayoutItem*> items_;
};

}  // namespace tamsel::player::chrome
