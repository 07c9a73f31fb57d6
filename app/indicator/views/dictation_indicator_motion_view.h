#pragma once
// DictationIndicatorMotionView: the caret-side indicator's drawing. It owns one motion model, steps
// it once per display frame while it is shown (its FrameTicker runs exactly then) and paints the
// frame: an optional dark pill, three halos with a soft glow, the three strokes and, in canary
// builds, a small yellow dot, in that order, around the centre of its bounds (normally 48 × 48).
// A press drags its window with the pointer until release, then reports the new origin.
// Main thread only. Each paint layer's state is kept as values (`PaintLayers`) that tests read.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>

#include "app/indicator/display_accessibility.h"
#include "app/indicator/motion/dictation_indicator_motion.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"
#include "platform/ui/frame_ticker.h"

namespace tamsel::app::indicator {

class DictationIndicatorMotionView : public QWidget {
 public:
  struct Environment {
    platform::Clock& clock;
    platform::MainQueue& queue;
    std::function<DisplayAccessibility()> displayAccessibility;  // desktopDisplayAccessibility in the program
    std::function<bool()> pillEnabled;                           // indicatorPillEnabled over the app-group suite
    bool isCanary = false;
    std::function<void(const std::string&)> log;  // one "APP" line each
  };

  // What one shape of the drawing holds, as the last applied frame left it.
  struct Stroke {
    QPainterPath path;  // empty when the frame's polyline gave none
    double strokeStart = 0;
    double strokeEnd = 1;
    double opacity = 1;
    QColor colour;
    double lineWidth = DictationIndicatorMotion::strokeWidth;
  };
  struct Halo : Stroke {
    bool hasShadowPath = false;  // the glow follows the whole stroked outline
    double shadowOpacity = 0.9;
    double shadowRadius = 10;
  };
  struct PaintLayers {
    bool pillShown = false;
    QPainterPath pill;
    double pillOpacity = 1;
    std::array<Halo, 3> halos;
    std::array<Stroke, 3> strokes;
    bool canaryShown = false;
    QPainterPath canaryDot;
    double canaryOpacity = 1;
    std::optional<QColor> canaryOutline;  // light scheme only
  };

  DictationIndicatorMotionView(DictationIndicatorPhase phase, DictationIndicatorFrequencyLevels levels,
                               std::uint64_t seed, Environment environment, QWidget* parent = nullptr);
  ~DictationIndicatorMotionView() override;

  // The controller forwards phase and level changes and asks it for the dismissal.
  DictationIndicatorMotion& motion() { return *motion_; }
  const DictationIndicatorMotion& motion() const { return *motion_; }

  // Decides whether the pill is drawn, in place of the pill setting.
  std::optional<bool> pillOverride;
  std::function<void()> mouseInteractionBegan;
  // The window's new origin and whether it moved at least 2 points.
  std::function<void(QPointF origin, bool moved)> mouseInteractionEnded;
  // After each frame is applied (its panel's overlay surface paints it then).
  std::function<void()> frameApplied;

  // "Tamsel is listening", "Tamsel is dictating", "Tamsel is finalizing[ and will submit]", as the
  // accessible name. The controller calls it right after a changed phase.
  void updateAccessibilityLabel(DictationIndicatorPhase phase);
  static QString accessibilityLabel(DictationIndicatorPhase phase);

  // One display-link tick at `now` seconds, the next frame due at `targetTimestamp`: steps the model
  // by the time since the previous tick (1/60 s on a run's first), limited to 1/240 … 1/15 s, and
  // applies the new frame. The ticker calls it; tests call it with their own times.
  void displayLinkDidFire(double now, double targetTimestamp);
  // Reads the contrast preference and the scheme again and re-applies the frame.
  void updateLayerColors();
  // The display link: started while shown, stopped (logging the run's statistics) when hidden.
  bool displayLinkRunning() const { return ticker_ != nullptr; }

  const PaintLayers& layers() const { return layers_; }
  double haloStrokeAlpha() const { return haloStrokeAlpha_; }
  double haloShadowOpacity() const { return haloShadowOpacity_; }
  bool darkScheme() const { return dark_; }
  QSize sizeHint() const override { return {48, 48}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct FrameStats {
    long long frames = 0;
    long long late = 0;
    double worstMs = 0;
    std::optional<double> startedAt;
  };
  struct Drag {
    QPointF pressGlobal;
    QPointF windowOrigin;
  };

  bool pillShown() const;
  void apply(const DictationIndicatorMotion::Frame& frame, QRectF rect);
  void applyCurrentFrame();
  void startDisplayLink();
  void stopDisplayLink();
  void logFrameStats();
  double seconds() const;

  Environment environment_;
  std::unique_ptr<DictationIndicatorMotion> motion_;
  std::unique_ptr<platform::ui::FrameTicker> ticker_;
  std::optional<double> lastTimestamp_;
  FrameStats frameStats_;
  double haloStrokeAlpha_ = 0.3;
  double haloShadowOpacity_ = 0.9;
  double haloLineWidth_ = 3.35;
  double haloShadowRadius_ = 10;
  bool dark_ = false;
  QColor haloColour_;
  QColor strokeColour_;
  PaintLayers layers_;
  std::optional<Drag> drag_;
};

}  // namespace tamsel::app::indicator
