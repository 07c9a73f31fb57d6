#include "app/capture/views/notched_slider.h"

#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include "app/views/kit/palette.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::capture_views {

// The slider, with the style's handle rectangle at any value.
class NotchedSlider::Track : public QSlider {
 public:
  explicit Track(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
  QRectF handleAt(int value) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.sliderPosition = value;
    option.sliderValue = value;
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  }
};

// The notch mark, in the secondary label colour of the appearance it is drawn in.
class NotchedSlider::Mark : public QWidget {
 public:
  explicit Mark(QWidget* parent) : QWidget(parent) {
    setObjectName("notchMark");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QColor colour() const {
    static const auto secondaryLabel = platform::ui::DynamicColor::of(0x000000, 0.5, 0xFFFFFF, 0.55);
    return secondaryLabel.resolve(*this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour());
    painter.drawRoundedRect(QRectF(rect()), 1, 1);
  }
};

NotchedSlider::NotchedSlider(Binding value, double notch, double snap, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), notch_(notch), snap_(snap), markNotch_(notch) {
  setObjectName("notchedSlider");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  slider_ = new Track(this);
  slider_->setObjectName("notchedSliderTrack");
  slider_->setRange(0, steps);
  slider_->setTracking(true);  // every movement of a drag, not only the release
  QPalette palette = slider_->palette();
  palette.setColor(QPalette::Highlight, views::TamselTheme::accent().light);
  slider_->setPalette(palette);
  mark_ = new Mark(this);
  setPosition(value_.get());
  QObject::connect(slider_, &QSlider::valueChanged, this, [this] { changed(); });
}

void NotchedSlider::refresh(Binding value, double notch, double snap) {
  value_ = std::move(value);
  notch_ = notch;
  snap_ = snap;
  const double model = value_.get();
  if (std::abs(position() - model) > deadBand) setPosition(model);
}

QSlider& NotchedSlider::slider() const { return *slider_; }
QWidget& NotchedSlider::mark() const { return *mark_; }

double NotchedSlider::position() const { return static_cast<double>(slider_->value()) / steps; }

void NotchedSlider::setPosition(double fraction) {
  const QSignalBlocker quiet(slider_);  // a move of ours is no change by the user
  slider_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * steps)));
}

void NotchedSlider::changed() {
  const double raw = position();
  const double next = std::abs(raw - notch_) < snap_ ? notch_ : std::round(raw * 100) / 100;
  value_.set(next);
  const bool arrived = value_.get() == notch_;
  if (arrived) {
    setPosition(notch_);
    if (!onNotch_ && tick_) tick_();
  }
  onNotch_ = arrived;
}

double NotchedSlider::knobCentre(double fraction) const {
  const QRectF handle = slider_->handleAt(static_cast<int>(std::lround(fraction * steps)));
  return slider_->x() + handle.center().x();
}

void NotchedSlider::placeMark() {
  slider_->setGeometry(0, 0, width(), slider_->sizeHint().height());
  const double x0 = knobCentre(0), x1 = knobCentre(1);
  const double centre = x0 + (x1 - x0) * markNotch_;
  mark_->setGeometry(static_cast<int>(std::lround(centre - markWidth / 2.0)), height() - markHeight, markWidth,
                     markHeight);
}

QSize NotchedSlider::sizeHint() const { return {slider_->sizeHint().width(), slider_->sizeHint().height() + markBand}; }
QSize NotchedSlider::minimumSizeHint() const {
  return {slider_->minimumSizeHint().width(), slider_->sizeHint().height() + markBand};
}

void NotchedSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeMark();
}

void NotchedSlider::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeMark();
}

void NotchedSlider::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new style moves the knob's centres; a new palette recolours the mark.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
    placeMark();
    mark_->update();
  }
}

}  // namespace tamsel::app::capture_views
