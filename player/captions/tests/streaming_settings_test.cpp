// StreamingSettings over a private defaults suite and overrides table: the table's conversions and
// labels, overrides before stored values, and a peer's values checked against each knob's bounds.
#include "player/captions/streaming_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/decoder/batched_qmv.h"
#include "engine/timing/timing_decode.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

using Config = engine::StreamingCaptionerConfig;
using S = StreamingSettings;

// The sixteen fields the knobs set.
auto knobFields(const Config& c) {
  return std::tuple{c.pulseSeconds,          c.rightSeconds,   c.audioSeconds,      c.decodePolicy.textSlots,
                    c.maxTokensPerPulse,     c.warmupSeconds,  c.brannet,           c.draftLookahead,
                    c.stopAtLine,            c.stopTranslationAtLine, c.translationAtSentenceEnds, c.brannetCadence,
                    c.sourceWords,           c.translationWords, c.holdFirstEstimate, c.laneBatchRowLimit};
}

struct SettingsTest : ::testing::Test {
  platform::testing::TempFolder folder{"streaming-settings"};
  std::shared_ptr<platform::UserDefaults> defaults =
      *platform::UserDefaults::openIn(folder.path(), "org.tamsel.tests.streaming", platform::Clock::monotonic());
  LaunchOverrides overrides;
  StreamingSettings settings{defaults, overrides};

  Config applied() const {
    Config config;
    settings.apply(config);
    return config;
  }
};

TEST_F(SettingsTest, NothingSetLeavesTheEngineDefaults) {
  engine::BatchedQMV::enabled = true;
  engine::TimingDecode::spansWithinSpeech = false;
  EXPECT_EQ(knobFields(applied()), knobFields(Config{}));
  EXPECT_FALSE(engine::BatchedQMV::enabled);
  EXPECT_TRUE(engine::TimingDecode::spansWithinSpeech);
  EXPECT_TRUE(settings.values().empty());
  EXPECT_EQ(settings.summary(),
            "pulse 10 s + right 3 s, audio ring 24 s, text ring 192, 128 tokens/pulse, warm-up 3 s, Brannet on, "
            "lookahead 3, stop at line on (translation off), whole-sentence translation on, Brannet cadence on "
            "(source 3 words, translation 12 words), word times latest estimate, lanes share every forward");
  EXPECT_EQ(S::all().size(), 19u);
  EXPECT_EQ(S::all()[16], &S::batchedKernel);
  EXPECT_EQ(S::all()[17], &S::laneRows);
}

TEST_F(SettingsTest, ConvertsStoredAndOverriddenValues) {
  settings.set(S::text, 100.9);
  settings.set(S::laneRows, 0);
  settings.set(S::brannet, 0);
  settings.set(S::holdFirst, 2);
  settings.set(S::batchedKernel, 1);
  settings.set(S::spansWithinSpeech, 0);
  settings.set(S::pulse, 5);
  overrides.set(std::string(S::pulse.key), "abc");  // an unreadable override: no value, the stored 5 unused
  settings.set(S::right, 8);
  overrides.set(std::string(S::right.key), "5");
  Config config = applied();
  EXPECT_EQ(config.decodePolicy.textSlots, 100);
  EXPECT_EQ(config.laneBatchRowLimit, std::nullopt);
  EXPECT_FALSE(config.brannet);
  EXPECT_TRUE(config.holdFirstEstimate);
  EXPECT_EQ(config.pulseSeconds, 10);
  EXPECT_EQ(config.rightSeconds, 5);
  EXPECT_TRUE(engine::BatchedQMV::enabled);
  EXPECT_FALSE(engine::TimingDecode::spansWithinSpeech);
  engine::BatchedQMV::enabled = false;
  engine::TimingDecode::spansWithinSpeech = true;

  settings.set(S::laneRows, 5);
  EXPECT_EQ(applied().laneBatchRowLimit, 5);
  settings.set(S::laneRows, std::nullopt);
  EXPECT_EQ(applied().laneBatchRowLimit, 4);

  // A stored text is read as its number; values that cannot be a knob's are no value.
  (void)defaults->set(platform::DefaultsValue("64"), S::maxTokens.key);
  (void)defaults->set(platform::DefaultsValue("inf"), S::warmup.key);
  overrides.set(std::string(S::lookahead.key), "1e300");
  config = applied();
  EXPECT_EQ(config.maxTokensPerPulse, 64);
  EXPECT_EQ(config.warmupSeconds, 3);
  EXPECT_EQ(config.draftLookahead, 3);
  EXPECT_EQ(settings.value(S::lookahead), std::nullopt);
}

TEST_F(SettingsTest, SendsValuesThatReproduceTheSameConfiguration) {
  settings.set(S::pulse, 10);
  settings.set(S::right, 0.5);
  settings.set(S::text, 256);
  settings.set(S::stop, 0);
  settings.set(S::fallbackHead, 1);
  const auto values = settings.values();
  EXPECT_EQ(values.at(std::string(S::pulse.key)), "10.0");
  EXPECT_EQ(values.at(std::string(S::right.key)), "0.5");
  EXPECT_EQ(values.size(), 5u);
  Config fromPeer;
  S::applyValues(fromPeer, values);
  EXPECT_EQ(knobFields(fromPeer), knobFields(applied()));
}

TEST_F(SettingsTest, IgnoresPeerValuesPastEachKnobsBounds) {
  struct Case {
    const StreamingSettings::Knob* knob;
    std::string text;
    bool applied;
  };
  using K = const StreamingSettings::Knob;
  K* text = &S::text;
  K* audio = &S::audio;
  K* lanes = &S::laneRows;
  K* toggle = &S::stopTranslation;  // off by default: any number but 0 turns it on
  const Case cases[] = {
      {text, "nan", false},    {text, "inf", false},      {text, "-inf", false},   {text, "1e300", false},
      {text, "-3", false},     {text, "1000000000", false}, {text, "1025", false}, {text, "256", true},
      {text, "+96", true},     {text, "12 ", false},      {text, "", false},       {audio, "1000000", false},
      {audio, "-1", false},    {audio, "0.25", true},     {lanes, "65", false},    {lanes, "7", true},
      {toggle, "nan", false},  {toggle, "-1", true},      {toggle, "1e300", true},  {toggle, "0", false},
  };
  for (const Case& c : cases) {
    Config config;
    S::applyValues(config, {{std::string(c.knob->key), c.text}});
    EXPECT_EQ(knobFields(config) != knobFields(Config{}), c.applied) << c.knob->key << " = " << c.text;
  }
  Config config;
  S::applyValues(config, {{std::string(S::text.key), "256"}, {std::string(S::brannet.key), "0"}});
  EXPECT_EQ(config.decodePolicy.textSlots, 256);
  EXPECT_FALSE(config.brannet);

  engine::BatchedQMV::enabled = false;
  S::applyValues(config, {{std::string(S::batchedKernel.key), "1"}, {"player.streaming.unknown", "3"}});
  EXPECT_FALSE(engine::BatchedQMV::enabled);
}

TEST(StreamingSettingsLabels, WriteNumbersUnitsAndSwitches) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<const StreamingSettings::Knob*, double, std::string> cases[] = {
      {&S::pulse, 3, "3 s"},          {&S::maxTokens, 45, "45"},        {&S::stop, 0, "off"},
      {&S::right, 0.5, "0.5 s"},      {&S::text, 192, "192 tokens"},    {&S::fallbackHead, 2, "on"},
      {&S::pulse, nan, "no value"},   {&S::stop, INFINITY, "no value"}, {&S::text, 1e300, "no value"},
      {&S::audio, 1e300, "1e+300 s"}, {&S::laneRows, 0, "0"},
  };
  for (const auto& [knob, value, label] : cases) EXPECT_EQ(knob->label(value), label) << knob->key << " " << value;
}

}  // namespace
}  // namespace tamsel::player
