#pragma once
// NotchedSlider: a horizontal slider for a fraction 0…1 with one preferred value, the notch. A raw
// value strictly closer than `snap` to the notch becomes the notch, anything else moves in
// hundredths; a 2 × 5 mark under the track sits below the knob's centre at the notch for any style
// (the knob centres for 0 and 1 come from the style's handle rectangle). Arriving on the notch calls
// `tick` once, again only after the value has left it: the decision is kept although the desktop has
// no haptic feedback to give. The value lives in the model behind `value`; the slider compares what
// it reads back with the notch exactly, so the notch must be given in the model's precision. Main
// thread.
#include <functional>

#include <QWidget>

class QSlider;

namespace tamsel::app::capture_views {

class NotchedSlider : public QWidget {
 public:
  struct Binding {
    std::function<double()> get;
    std::function<void(double)> set;
  };
  // The slider's positions per unit: fine enough that any hundredth and the notch lie on one.
  static constexpr int steps = 10000;
  static constexpr double deadBand = 0.0001;
  static constexpr int markWidth = 2, markHeight = 5, markBand = 6;

  NotchedSlider(Binding value, double notch, double snap, QWidget* parent = nullptr);

  // The embedding view's update: new binding and snapping (the mark keeps its place), and the
  // model's value moves the knob only when it differs from it by more than the dead band.
  void refresh(Binding value, double notch, double snap);
  // Called on every arrival on the notch.
  void setTick(std::function<void()> tick) { tick_ = std::move(tick); }

  QSlider& slider() const;
  QWidget& mark() const;
  // The knob's position as a fraction.
  double position() const;
  // The horizontal centre of the knob at `fraction`, in this view's coordinates.
  double knobCentre(double fraction) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Track;
  class Mark;
  void changed();
  void placeMark();
  void setPosition(double fraction);

  Binding value_;
  double notch_, snap_;
  const double markNotch_;  // fixed at creation
  bool onNotch_ = false;
  std::function<void()> tick_;
  Track* slider_ = nullptr;
  Mark* mark_ = nullptr;
};

}  // namespace tamsel::app::capture_views
