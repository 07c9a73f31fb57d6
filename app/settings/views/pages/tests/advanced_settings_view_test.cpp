#include "app/settings/views/pages/advanced_settings_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include "app/settings/views/pages/defaults_controls.h"
#include "app/settings/views/pages/settings_card.h"
#include "app/state/tests/state_test_support.h"
#include "engine/adapter/engine_settings.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_pages {
namespace {

namespace kit = platform::ui::testing;
namespace Keys = engine::adapter::QwenEngineSettings::Keys;
namespace Settings = engine::adapter::QwenEngineSettings;

class DefaultsControlsTest : public kit::ViewTest {
 protected:
  platform::testing::TempFolder folder{"defaults-controls"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite = *platform::UserDefaults::openIn(folder.path(), "group.test", clock);
};

TEST_F(DefaultsControlsTest, EachReadsItsKeyOnceAbsentStoredOrOfTheWrongKind) {
  const auto span = [](double v) { return std::to_string(static_cast<long long>(v)) + " × 100 mel"; };
  struct Case {
    const char* name;
    std::optional<platform::DefaultsValue> stored;
    double slider;
    bool toggle;
    std::string picker;
    int pickerIndex;
  } cases[] = {
      {"absent", std::nullopt, 4, true, "relaxed", 1},
      {"a number (out of range, shown as it is)", platform::DefaultsValue(std::int64_t{0}), 0, false, "0", -1},
      {"a double", platform::DefaultsValue(6.0), 6, true, "6", -1},
      {"an option's text", platform::DefaultsValue("strict"), 4, true, "strict", 0},
      {"an unknown text stays chosen", platform::DefaultsValue("loose"), 4, true, "loose", -1},
      {"the wrong kind", platform::DefaultsValue(std::vector<std::string>{"x"}), 4, true, "relaxed", 1},
  };
  for (const auto& c : cases) {
    for (const char* key : {"k.slider", "k.toggle", "k.picker"}) {
      if (c.stored) ASSERT_TRUE(suite->set(*c.stored, key));
      else suite->removeObject(key);
    }
    DefaultsSlider slider("Span", "k.slider", {1, 8, 1}, span, 4, suite.get());
    DefaultsToggle toggle("Ring", "k.toggle", true, suite.get());
    DefaultsPicker picker("Repeats", "k.picker", {{"strict", "Stop (strict)"}, {"relaxed", "Stop on loops only"}, {"off", "Off"}},
                          "relaxed", suite.get());
    EXPECT_EQ(slider.slider().value(), c.slider) << c.name;
    EXPECT_EQ(toggle.toggle().isChecked(), c.toggle) << c.name;
    EXPECT_EQ(picker.value(), c.picker) << c.name;
    EXPECT_EQ(picker.menu().currentIndex(), c.pickerIndex) << c.name;
    // Reading wrote nothing.
    EXPECT_EQ(suite->objectForKey("k.slider"), c.stored) << c.name;
  }
  // No suite: the fallbacks, and a change stores nothing anywhere.
  DefaultsToggle lonely("Ring", "k.none", false, nullptr);
  EXPECT_FALSE(lonely.toggle().isChecked());
  lonely.toggle().setChecked(true);
  EXPECT_FALSE(suite->objectForKey("k.none"));
}

TEST_F(DefaultsControlsTest, EveryChangeIsWrittenInItsFormAndTheEngineReadsItAtItsNextSetup) {
  const auto frames = [](double v) { return std::to_string(static_cast<long long>(v)); };
  DefaultsSlider span("Encoder span", std::string(Keys::encoderSpanChunks), {1, 8, 1}, frames, 4, suite.get());
  DefaultsToggle ring("Encoder ring", std::string(Keys::encoderRing), true, suite.get());
  DefaultsPicker pulse("Pulse every", std::string(Keys::pulseFrames), {{"0", "1 s (chunk)"}, {"8", "80 ms"}}, "0", suite.get());
  DefaultsPicker repeats("Repeats", std::string(Keys::repetition), {{"strict", "Stop (strict)"}, {"off", "Off"}}, "off",
                         suite.get());

  // A drag stores every step it passes.
  std::vector<double> stored;
  auto& slider = span.slider().slider();
  for (int position : {2, 3, 1}) {
    slider.setValue(position);
    stored.push_back(*suite->objectForKey(Keys::encoderSpanChunks)->get<double>());
  }
  EXPECT_EQ(stored, (std::vector<double>{3, 4, 2}));
  EXPECT_EQ(span.slider().valueText().text(), "2");
  pulse.menu().activated(1);
  EXPECT_EQ(*suite->objectForKey(Keys::pulseFrames)->get<std::string>(), "8");
  repeats.menu().activated(0);
  EXPECT_EQ(*suite->objectForKey(Keys::repetition)->get<std::string>(), "strict");

  // The engine's next session builds its policies from what the controls wrote: the ring pulsing
  // every 8 frames, then with the ring off the recompute policy over the chosen span.
  auto policy = Settings::encoderPolicy(suite.get());
  EXPECT_EQ(policy.execution, engine::EncoderStreamPolicy::Execution::ring);
  EXPECT_EQ(policy.pulseFrames, 8);
  EXPECT_EQ(Settings::decodePolicy(suite.get()).repetition, engine::RewindDecodePolicy::Repetition::strict);
  ring.toggle().setChecked(false);
  EXPECT_EQ(*suite->objectForKey(Keys::encoderRing)->get<bool>(), false);
  policy = Settings::encoderPolicy(suite.get());
  EXPECT_EQ(policy.execution, engine::EncoderStreamPolicy::Execution::recompute);
  EXPECT_EQ(policy.windowChunks, 2);
  pulse.menu().activated(0);
  EXPECT_EQ(*suite->objectForKey(Keys::pulseFrames)->get<std::string>(), "0");
}

class AdvancedSettingsTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }
  std::unique_ptr<AdvancedSettingsView> view() {
    return std::make_unique<AdvancedSettingsView>(*state, shared.get(),
                                                  AdvancedSettingsView::DebugPanelHooks{.show = [this] { ++shows; },
                                                                                        .close = [this] { ++closes; }});
  }
  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  int shows = 0, closes = 0;
};

TEST_F(AdvancedSettingsTest, FiveCardsInOrderAndOpeningWritesNothing) {
  const auto before = shared->dictionaryRepresentation();
  const auto standardBefore = standard->dictionaryRepresentation();
  {
    auto pane = view();
    pane->resize(720, 900);
    pane->show();
    kit::settle();
    std::vector<QString> titles;
    // (No meta-object of their own: findChildren<SettingsCard*> would give every frame.)
    for (auto* child : pane->findChildren<QWidget*>())
      if (auto* card = dynamic_cast<SettingsCard*>(child)) titles.push_back(card->title().text());
    EXPECT_EQ(titles, (std::vector<QString>{"Pulse engine", "Settlement", "Text phase", "Animation", "Debug"}));
    auto* engine = kit::find<SettingsCard>(*pane, "card.Pulse engine");
    int controls = 0;
    for (auto* child : engine->content()->children())
      if (dynamic_cast<DefaultsSlider*>(child) || dynamic_cast<DefaultsToggle*>(child) || dynamic_cast<DefaultsPicker*>(child))
        ++controls;
    EXPECT_EQ(controls, 6);
    EXPECT_EQ(kit::find<SettingsCard>(*pane, "card.Settlement")->content(), nullptr);
    auto* pulse = kit::find<DefaultsPicker>(*pane, QString::fromUtf8(Keys::pulseFrames.data(), Keys::pulseFrames.size()));
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->menu().currentText(), "1 s (chunk)");
    EXPECT_EQ(pane->smoothness().valueText().text(), "0.50s lag");
    kit::snapshot(*pane, "advanced_settings", "defaults");
  }
  EXPECT_EQ(shared->dictionaryRepresentation(), before);
  EXPECT_EQ(standard->dictionaryRepresentation(), standardBefore);
  EXPECT_EQ(shows, 0);
}

TEST_F(AdvancedSettingsTest, SmoothnessAndTheDebugOverlayWriteTheState) {
  EXPECT_EQ(AdvancedSettingsView::smoothnessText(0), "instant");
  EXPECT_EQ(AdvancedSettingsView::smoothnessText(0.0049), "instant");
  EXPECT_EQ(AdvancedSettingsView::smoothnessText(0.5), "0.50s lag");
  auto pane = view();
  pane->smoothness().setValue(0);
  EXPECT_EQ(state->revealBufferSec(), 0);
  EXPECT_EQ(pane->smoothness().valueText().text(), "instant");
  EXPECT_EQ(*shared->objectForKey(AppState::Keys::revealBufferSec)->get<double>(), 0);

  pane->debugOverlay().setChecked(true);
  EXPECT_TRUE(state->debugEnabled());
  EXPECT_EQ(standard->boolForKey(AppState::Keys::debugEnabled), true);
  EXPECT_EQ(shows, 1);
  pane->debugOverlay().setChecked(false);
  EXPECT_FALSE(state->debugEnabled());
  EXPECT_EQ(closes, 1);
}

TEST_F(AdvancedSettingsTest, OpeningWithTheOverlayOnShowsTheDebugPanel) {
  state->setDebugEnabled(true);
  auto pane = view();
  EXPECT_EQ(shows, 0);
  pane->show();
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(pane->debugOverlay().isChecked());
}

}  // namespace
}  // namespace tamsel::app::settings_pages
