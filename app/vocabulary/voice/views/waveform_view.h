#pragma once
// WaveformView: a compact bar waveform of a short recording. The samples are cut into windows of
// count ÷ bars samples (at least 1; the last may be shorter, so more bars than asked can be drawn),
// each drawn as a rounded bar 1.5 points from the next, as tall as its peak magnitude (capped at 1)
// times the height and at least 1.5 points, centred. With a highlighted span (end > start, seconds)
// the bars overlapping it are drawn in the colour and the others at opacity 0.22. Main thread.
#include <cstdint>
#include <vector>

#include <QWidget>

#include "platform/ui/dynamic_color.h"

namespace tamsel::app::vocabulary {

class WaveformView : public QWidget {
 public:
  struct Bucket {
    double peak = 0;     // 0…1
    std::int64_t lo = 0; // the window [lo, hi) of sample indices
    std::int64_t hi = 0;
    bool operator==(const Bucket&) const = default;
  };
  static constexpr double gap = 1.5;
  static constexpr double faded = 0.22;

  WaveformView(std::vector<float> samples, platform::ui::DynamicColor color, std::int64_t bars, double highlightStart,
               double highlightEnd, double sampleRate, QWidget* parent = nullptr);

  static std::vector<Bucket> buckets(const std::vector<float>& samples, std::int64_t bars);
  const std::vector<Bucket>& buckets() const { return buckets_; }
  // Whether bar `index` is drawn in full colour.
  bool lit(std::size_t index) const;
  // Bar `index`'s rectangle in a canvas of this size.
  QRectF bar(std::size_t index, QSizeF canvas) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Bucket> buckets_;
  platform::ui::DynamicColor color_;
  double highlightStart_, highlightEnd_;
  std::int64_t startIndex_, endIndex_;
};

}  // namespace tamsel::app::vocabulary
