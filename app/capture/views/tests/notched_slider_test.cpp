// The notched slider over a model the test holds: the snapping and rounding table, the tick once per
// arrival, the exact read-back in the model's precision, the update dead band and the mark under the
// knob at the notch after a resize.
#include "app/capture/views/notched_slider.h"

#include <cmath>

#include <QSlider>

#include "platform/ui/dynamic_color.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::capture_views {
namespace {

namespace kit = platform::ui::testing;

// A model of the value, in double or float precision, counting its writes and the slider's ticks.
struct Model {
  bool single = false;
  double value = 0.5;
  int writes = 0;
  int ticks = 0;
  NotchedSlider::Binding binding() {
    return {.get = [this] { return value; },
            .set = [this](double next) {
              ++writes;
              value = single ? static_cast<double>(static_cast<float>(next)) : next;
            }};
  }
};

std::unique_ptr<NotchedSlider> makeSlider(Model& model, double notch = 0.2, double snap = 0.03) {
  auto slider = std::make_unique<NotchedSlider>(model.binding(), notch, snap);
  slider->setTick([&model] { ++model.ticks; });
  return slider;
}

// A drag or key press that leaves the knob at `raw`.
void move(NotchedSlider& slider, double raw) {
  slider.slider().setValue(static_cast<int>(std::lround(raw * NotchedSlider::steps)));
}

struct NotchedSliderTest : kit::ViewTest {};

TEST_F(NotchedSliderTest, SnapsStrictlyInsideTheDistanceAndRoundsToHundredthsElsewhere) {
  struct Case {
    double notch, snap, raw, stored;
    int ticks;
  } cases[] = {
      {0.2, 0.03, 0.175, 0.2, 1},   {0.2, 0.03, 0.2349, 0.23, 0}, {0.2, 0.03, 0.2351, 0.24, 0},
      {0.2, 0.03, 0.25, 0.25, 0},   {0.2, 0.03, 0.0, 0.0, 0},     {0.2, 0.03, 1.0, 1.0, 0},
      {0.2, 0.03, 0.0050, 0.01, 0},  // a half rounds away from zero
      // A distance equal to the snap is rounded, not snapped (both sides, exact binary values).
      {0.5, 0.25, 0.25, 0.25, 0},   {0.5, 0.25, 0.75, 0.75, 0},   {0.5, 0.25, 0.2501, 0.5, 1},
  };
  for (const auto& c : cases) {
    Model model{.value = 0.6};
    auto slider = makeSlider(model, c.notch, c.snap);
    move(*slider, c.raw);
    EXPECT_DOUBLE_EQ(model.value, c.stored) << "raw " << c.raw;
    EXPECT_EQ(model.ticks, c.ticks) << "raw " << c.raw;
    EXPECT_EQ(model.writes, 1) << "raw " << c.raw;
  }
}

TEST_F(NotchedSliderTest, TicksOnceOnArrivalAndAgainOnlyAfterLeaving) {
  Model model{.value = 0.1};
  auto slider = makeSlider(model);
  const struct {
    double raw;
    int ticks;
  } drag[] = {{0.12, 0}, {0.18, 1}, {0.19, 1}, {0.215, 1}, {0.2, 1}, {0.26, 1}, {0.222, 2}, {0.5, 2}, {0.1701, 3}};
  for (const auto& step : drag) {
    move(*slider, step.raw);
    EXPECT_EQ(model.ticks, step.ticks) << "raw " << step.raw;
  }
  // On the notch the knob jumps onto it.
  EXPECT_DOUBLE_EQ(slider->position(), 0.2);
  EXPECT_DOUBLE_EQ(model.value, 0.2);
}

TEST_F(NotchedSliderTest, OnlyANotchInTheModelsPrecisionComparesEqualAfterASnap) {
  // A float model: the widened default 0.20000000298023224 equals what it reads back.
  Model single{.single = true, .value = 0.5};
  auto widened = makeSlider(single, static_cast<double>(0.2f));
  move(*widened, 0.19);
  EXPECT_EQ(single.value, static_cast<double>(0.2f));
  EXPECT_EQ(single.ticks, 1);
  EXPECT_DOUBLE_EQ(widened->position(), 0.2);

  // The plain 0.2 never does: no tick, and the knob stays where it was dropped.
  Model plain{.single = true, .value = 0.5};
  auto exact = makeSlider(plain, 0.2);
  move(*exact, 0.19);
  EXPECT_EQ(plain.value, static_cast<double>(0.2f));
  EXPECT_EQ(plain.ticks, 0);
  EXPECT_DOUBLE_EQ(exact->position(), 0.19);
}

TEST_F(NotchedSliderTest, TheModelMovesTheKnobOnlyBeyondTheDeadBand) {
  Model model{.value = 0.5};
  auto slider = makeSlider(model);
  EXPECT_DOUBLE_EQ(slider->position(), 0.5);
  model.value = 0.50008;  // within the dead band
  slider->refresh(model.binding(), 0.2, 0.03);
  EXPECT_DOUBLE_EQ(slider->position(), 0.5);
  model.value = 0.5003;
  slider->refresh(model.binding(), 0.2, 0.03);
  EXPECT_DOUBLE_EQ(slider->position(), 0.5003);
  model.value = 0.7;
  slider->refresh(model.binding(), 0.2, 0.03);
  EXPECT_DOUBLE_EQ(slider->position(), 0.7);
  EXPECT_EQ(model.writes, 0);  // an update from the model writes nothing back
  EXPECT_EQ(model.ticks, 0);
}

TEST_F(NotchedSliderTest, TheMarkSitsUnderTheKnobAtTheNotchAfterEveryResize) {
  Model model{.value = 0.5};
  auto slider = makeSlider(model);
  EXPECT_EQ(slider->sizeHint().height(), slider->slider().sizeHint().height() + NotchedSlider::markBand);
  slider->show();
  for (int width : {180, 320, 611}) {
    slider->resize(width, slider->sizeHint().height());
    kit::settle();
    const QRect mark = slider->mark().geometry();
    EXPECT_EQ(mark.size(), QSize(NotchedSlider::markWidth, NotchedSlider::markHeight));
    EXPECT_EQ(mark.bottom(), slider->height() - 1);
    // The knob's own centre at the notch (the style's handle there), against the mark's centre.
    EXPECT_NEAR(mark.x() + mark.width() / 2.0, slider->knobCentre(0.2), 1.0) << "width " << width;
    EXPECT_GT(slider->knobCentre(1) - slider->knobCentre(0), width * 0.6);
  }
  move(*slider, 0.2);
  kit::snapshot(*slider, "audio_views", "notched_slider");

  // The mark takes the secondary label colour of the appearance it is drawn in: dark ink on light,
  // light ink on dark.
  const auto markColour = [&] { return kit::image(slider->mark()).pixelColor(1, 2); };
  platform::ui::setAppearance(*slider, platform::ui::Appearance::light);
  const QColor light = markColour();
  platform::ui::setAppearance(*slider, platform::ui::Appearance::dark);
  const QColor dark = markColour();
  EXPECT_LT(light.lightnessF() + 0.3f, dark.lightnessF()) << light.name().toStdString() << " " << dark.name().toStdString();
}

}  // namespace
}  // namespace tamsel::app::capture_views
