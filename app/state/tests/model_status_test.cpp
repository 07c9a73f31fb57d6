// The model status and its projection, the input-level meter and the page openings.
#include <cmath>
#include <limits>

#include "app/state/tests/state_test_support.h"

namespace tamsel::app::testing {
namespace {

using M = RuntimeModelState;

TEST(ModelStatusTest, ProjectsEveryRuntimeModelState) {
  const std::optional<std::string> pack = "qwen-en";
  struct Case {
    RuntimeModelState state;
    std::optional<std::string> pack;
    ModelStatus status;
  };
  const Case cases[] = {
      {M::downloading(0.4567), pack, ModelStatus::downloading(456, 1000, "qwen-en")},
      {M::downloading(-0.2), pack, ModelStatus::downloading(0, 1000, "qwen-en")},
      {M::downloading(1.5), std::nullopt, ModelStatus::downloading(1000, 1000, "speech model")},
      {M::downloading(std::numeric_limits<double>::quiet_NaN()), pack, ModelStatus::downloading(1000, 1000, "qwen-en")},
      {M::waitingForNetwork(0.25), std::nullopt, ModelStatus::waitingForNetwork(250, 1000, "speech model")},
      {M::ready("anything"), pack, ModelStatus::loaded()},
      {M::failed("disk full"), pack, ModelStatus::error("disk full")},
      {M::unconfigured(), pack, ModelStatus::notLoaded()},
      {M::loading(), pack, ModelStatus::loading()},
      {M::warming(), pack, ModelStatus::warmingUp()},
      {M::drainingForUpdate(), pack, ModelStatus::loading()},
  };
  for (const Case& c : cases) EXPECT_EQ(projectModelStatus(c.state, c.pack), c.status) << describe(c.state);
  EXPECT_NE(ModelStatus::error("a"), ModelStatus::error("b"));
  EXPECT_NE(ModelStatus::downloading(1, 1000, "a"), ModelStatus::waitingForNetwork(1, 1000, "a"));
}

TEST(InputLevelTest, RecordAdvancesTheBallisticsAndResetReturnsToSilence) {
  platform::ManualClock clock;
  InputLevel meter(clock);
  int calls = 0;
  auto token = meter.addListener([&] { ++calls; });
  meter.record(0.5f, 0.95f, -20.0f);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(meter.loudness(), -20.0f);
  EXPECT_EQ(meter.reading().loudness, -20.0);
  EXPECT_TRUE(meter.reading().clipping);  // 0.95 is above the clip threshold
  // The hold keeps the loudness up for a while after it falls.
  clock.advance(std::chrono::milliseconds(500));
  meter.record(0.1f, 0.1f, -50.0f);
  EXPECT_EQ(meter.reading().holdLoudness, -20.0);

  meter.reset();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(meter.level(), 0.0f);
  EXPECT_EQ(meter.loudness(), -70.0f);
  EXPECT_EQ(meter.reading(), capture::MeterBallistics::silent);
  // Fresh ballistics: nothing held from before the reset.
  meter.record(0.1f, 0.1f, -50.0f);
  EXPECT_EQ(meter.reading().holdLoudness, -50.0);

  meter.removeListener(token);
  meter.reset();
  EXPECT_EQ(calls, 4);
}

class PagesTest : public StateFixture {};

TEST_F(PagesTest, MainWindowPagesPostTheRequestOtherPagesOpenTheSettingsAtTheirItem) {
  auto state = makeState();
  const auto loaded = notifications.postedNames().size();
  state->openPage(SidebarItem::overview);
  state->openPage(SidebarItem::scratchpad);
  const auto names = notifications.postedNames();
  EXPECT_EQ(std::vector(names.begin() + static_cast<std::ptrdiff_t>(loaded), names.end()),
            (std::vector<std::string>{"org.tamsel.openMainWindowRequest",
                                                                   "org.tamsel.openMainWindowRequest"}));
  EXPECT_EQ(pages.opened, 0);
  EXPECT_EQ(navigator.revision, 0);

  state->openPage(SidebarItem::developerAdvanced);
  EXPECT_EQ(navigator.target, "developer.advanced");
  state->openSetting("audio");
  state->openSetting("audio");
  EXPECT_EQ(navigator.target, "audio");
  EXPECT_EQ(navigator.revision, 3);
  EXPECT_EQ(pages.opened, 3);
}

}  // namespace
}  // namespace tamsel::app::testing
