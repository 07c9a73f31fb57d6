// The ducking row over the real application state: the level it stores in the app-group suite
// (32-bit, snapped to the default near 0.2), both ends reachable, and the row hidden while off with
// the level kept.
#include "app/capture/views/ducking_settings.h"

#include <QCheckBox>
#include <QSlider>

#include "app/capture/views/notched_slider.h"
#include "app/views/kit/setting_line.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::capture_views {
namespace {

namespace kit = platform::ui::testing;

class DuckingSettingsTest : public testing::StateFixture {
 protected:
  QApplication& qt = kit::app();
};

TEST_F(DuckingSettingsTest, StoresTheLevelAsAThirtyTwoBitFloatSnappedToTheDefault) {
  auto state = makeState();
  state->setLowerVolumeDuringDictation(true);
  DuckingSettings view(*state);
  view.resize(480, view.sizeHint().height());
  view.show();
  kit::settle();
  const struct {
    double raw;
    float stored;
  } drags[] = {{0.22, 0.2f}, {0.234, 0.23f}, {0.0, 0.0f}, {1.0, 1.0f}, {0.185, 0.2f}, {0.5, 0.5f}};
  for (const auto& drag : drags) {
    view.slider().slider().setValue(static_cast<int>(std::lround(drag.raw * NotchedSlider::steps)));
    EXPECT_EQ(state->dictationVolumeLevel(), drag.stored) << "raw " << drag.raw;
    // What the ducker reads: the suite's number, a float widened.
    EXPECT_EQ(shared->doubleForKey(AppState::Keys::dictationVolumeLevel), static_cast<double>(drag.stored));
  }
  // A snap puts the knob on the notch, even though the model holds only a float.
  view.slider().slider().setValue(2150);
  EXPECT_DOUBLE_EQ(view.slider().position(), 0.2);
}

TEST_F(DuckingSettingsTest, OffHidesTheLevelRowAndKeepsTheLevel) {
  auto state = makeState();
  state->setDictationVolumeLevel(0.35f);
  DuckingSettings view(*state);
  view.resize(480, 80);
  view.show();
  kit::settle();
  EXPECT_FALSE(view.toggle().isChecked());
  EXPECT_FALSE(kit::isShown(view.levelRow()));
  kit::snapshot(view, "audio_views", "ducking_off");

  view.toggle().click();
  kit::settle();
  EXPECT_TRUE(state->lowerVolumeDuringDictation());
  EXPECT_TRUE(shared->boolForKey(AppState::Keys::lowerVolumeDuringDictation));
  EXPECT_TRUE(kit::isShown(view.levelRow()));
  EXPECT_DOUBLE_EQ(view.slider().position(), 0.35);
  EXPECT_EQ(kit::findByText(view, "Duck their volume to").size(), 1u);
  EXPECT_EQ(kit::findByText(view, "Duck other apps while dictating").size(), 1u);
  kit::snapshot(view, "audio_views", "ducking_on");

  view.toggle().click();
  kit::settle();
  EXPECT_FALSE(state->lowerVolumeDuringDictation());
  EXPECT_FALSE(kit::isShown(view.levelRow()));
  EXPECT_EQ(state->dictationVolumeLevel(), 0.35f);

  // Changed elsewhere (another window, the suite), the view follows.
  state->setLowerVolumeDuringDictation(true);
  state->setDictationVolumeLevel(0.6f);
  kit::settle();
  EXPECT_TRUE(view.toggle().isChecked());
  EXPECT_TRUE(kit::isShown(view.levelRow()));
  EXPECT_NEAR(view.slider().position(), 0.6, 1e-4);
}

}  // namespace
}  // namespace tamsel::app::capture_views
