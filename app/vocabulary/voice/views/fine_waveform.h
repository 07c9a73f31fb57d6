#pragma once
// FineWaveform: a take's waveform over the width it is given, one column per point: the envelope's
// top edge left to right, its bottom edge back, filled in the take's colour. With a playback fraction
// the outline is drawn faded, the played part in full colour, and a 1.5-point playhead in the theme's
// text colour marks the fraction (not clamped). A value equal to the peak reaches the edge; silence
// still shows a band 0.002 of the height tall. An empty list, or a width of one point or less, draws
// nothing.
#include <optional>

#include <QPainterPath>
#include <QWidget>

#include "app/vocabulary/voice/waveform_envelope.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::vocabulary {

class FineWaveform : public QWidget {
 public:
  explicit FineWaveform(QWidget* parent = nullptr);

  void setSamples(SampleBuffer samples);
  void setColor(platform::ui::DynamicColor color);
  void setProgress(std::optional<double> progress);
  std::optional<double> progress() const { return progress_; }

  // The closed outline of `envelope` on a canvas of that height (top points, then bottom points back).
  static QPainterPath outline(const WaveformEnvelope& envelope, double height);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SampleBuffer samples_;
  platform::ui::DynamicColor color_;
  std::optional<double> progress_;
};

}  // namespace tamsel::app::vocabulary
