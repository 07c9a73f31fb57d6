#pragma once
// CapsuleLevel: the sheets' level meter, a capsule track with a capsule over it as wide as the level
// (0…1), in `loud` while the peak is above 0.98, else in `fill`. Main thread.
#include <QWidget>

#include "platform/ui/dynamic_color.h"

namespace tamsel::app::vocabulary {

class CapsuleLevel : public QWidget {
 public:
  static constexpr double loudPeak = 0.98;
  static constexpr int barHeight = 8;
  CapsuleLevel(platform::ui::DynamicColor track, platform::ui::DynamicColor fill, QWidget* parent = nullptr);
  void set(double level, double peak);
  double level() const { return level_; }
  bool loud() const { return peak_ > loudPeak; }
  QSize sizeHint() const override { return {200, barHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  platform::ui::DynamicColor track_, fill_;
  double level_ = 0, peak_ = 0;
};

}  // namespace tamsel::app::vocabulary
