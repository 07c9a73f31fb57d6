// The coordinator's dictation settings: what each stored value reads as, and the two device writers.
#include "app/coordination/resident_preferences.h"

#include <gtest/gtest.h>

#include "app/capture/audio_device_preferences.h"
#include "app/capture/tests/capture_test_support.h"

namespace tamsel::app::coordination {
namespace {

using platform::DefaultsArray;
using platform::DefaultsDictionary;
using platform::DefaultsValue;

class ResidentPreferences : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = platform::UserDefaults::openIn(folder.path(), "group.test", clock);
    ASSERT_TRUE(suite) << suite.error().description();
    defaults = *suite;
  }
  TamselResidentPreferences load(bool canary = false) {
    return TamselResidentPreferences::load(*defaults, *fixture.inputs, canary);
  }

  platform::testing::TempFolder folder{"residentprefs"};
  platform::ManualClock clock;
  capture::testing::MemoryInputs fixture{
      clock,
      {{capture::testing::memoryDevice("dock", 1, 48000, platform::audio_transport::thunderbolt),
        capture::testing::memoryDevice("mic", 1, 48000, platform::audio_transport::builtIn)},
       std::nullopt}};
  std::shared_ptr<platform::UserDefaults> defaults;
};

TEST_F(ResidentPreferences, AnEmptySuiteGivesTheDefaults) {
  const TamselResidentPreferences empty = load();
  EXPECT_EQ(empty, TamselResidentPreferences{});
  EXPECT_FALSE(empty.selectedInputDeviceUID);
  EXPECT_TRUE(empty.soundEffectsEnabled);
  EXPECT_FLOAT_EQ(empty.dictationVolumeLevel, 0.2f);
  EXPECT_EQ(empty.animationBudgetMs, 200u);
}

TEST_F(ResidentPreferences, EachStoredValueReadsAsTheFieldWants) {
  using P = TamselResidentPreferences;
  struct Case {
    const char* key;
    DefaultsValue stored;
    std::function<void(P&)> expect;  // the change from the defaults
    bool canary = false;
  };
  const Case cases[] = {
      {"audio.dictationVolumeLevel", 1.5, [](P& p) { p.dictationVolumeLevel = 1; }},
      {"audio.dictationVolumeLevel", -0.3, [](P& p) { p.dictationVolumeLevel = 0; }},
      {"audio.dictationVolumeLevel", 0.45, [](P& p) { p.dictationVolumeLevel = 0.45f; }},
      {"transcription.animationBudgetMs", -5, [](P& p) { p.animationBudgetMs = 0; }},
      {"transcription.animationBudgetMs", 0, [](P& p) { p.animationBudgetMs = 0; }},
      {"transcription.animationBudgetMs", std::int64_t{1} << 40, [](P& p) { p.animationBudgetMs = 4294967295u; }},
      {"audio.soundEffectsEnabled", false, [](P& p) { p.soundEffectsEnabled = false; }},
      {"audio.soundEffectsEnabled", "yes", [](P& p) { p.soundEffectsEnabled = false; }},  // present, reads false
      {"languages.selected", std::vector<std::string>{"de", "", "fr"}, [](P& p) { p.selectedLanguages = {"de", "fr"}; }},
      {"languages.selected", "de", [](P&) {}},
      {"audio.deviceWarmPolicy", DefaultsDictionary{{"a", true}, {"b", "on"}, {"c", 0}, {"d", 2.5}},
       [](P& p) { p.deviceWarmPolicy = {{"a", true}, {"c", false}, {"d", true}}; }},
      {"audio.selectedInputDeviceUID", "mic", [](P& p) { p.selectedInputDeviceUID = "mic"; }},
      {"audio.selectedInputDeviceUID", 7, [](P&) {}},
      {"audio.devicePriorityList", std::vector<std::string>{"b", "a"}, [](P& p) { p.devicePriorityList = {"b", "a"}; }},
      {"audio.devicePriorityList", DefaultsArray{"a", 1}, [](P&) {}},
      {"audio.hiddenDeviceUIDs", std::vector<std::string>{"b", "a", "b"}, [](P& p) { p.hiddenDeviceUIDs = {"a", "b"}; }},
      {"audio.lowerVolumeDuringDictation", 1, [](P& p) { p.lowerVolumeDuringDictation = true; }},
      {"audio.instantVolumeDucking", true, [](P& p) { p.instantVolumeDucking = true; }},
      {"transcription.preferredLanguage", "ja", [](P& p) { p.preferredLanguage = "ja"; }},
      {"diagnostics.recordDictations", 1, [](P&) {}},  // not a canary build
      {"diagnostics.recordDictations", 1, [](P& p) { p.recordDictations = true; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(defaults->set(c.stored, c.key));
    P expected;
    c.expect(expected);
    EXPECT_EQ(load(c.canary), expected);
    defaults->removeObject(c.key);
  }
}

TEST_F(ResidentPreferences, TheOldKeepWarmSwitchIsMovedByTheFirstLoad) {
  ASSERT_TRUE(defaults->set(DefaultsDictionary{{"mic", false}}, capture::AudioDevicePreferences::warmPolicyKey));
  ASSERT_TRUE(defaults->set(true, capture::AudioDevicePreferences::keepInterfacesWarmKey));
  const auto first = load();
  EXPECT_FALSE(defaults->objectForKey(capture::AudioDevicePreferences::keepInterfacesWarmKey));
  EXPECT_EQ(first.deviceWarmPolicy, (std::map<std::string, bool>{{"dock", true}, {"mic", false}}));
  EXPECT_EQ(load(), first);
}

TEST_F(ResidentPreferences, SelectingADeviceMakesItFirstAndVisible) {
  ASSERT_TRUE(defaults->set(std::vector<std::string>{"a", "x", "b", "x"}, "audio.devicePriorityList"));
  ASSERT_TRUE(defaults->set(std::vector<std::string>{"z", "x", "c"}, "audio.hiddenDeviceUIDs"));
  TamselResidentPreferences::selectDevice("x", *defaults);
  EXPECT_EQ(defaults->stringForKey("audio.selectedInputDeviceUID"), "x");
  EXPECT_EQ(defaults->stringArrayForKey("audio.devicePriorityList"), (std::vector<std::string>{"x", "a", "b"}));
  EXPECT_EQ(defaults->stringArrayForKey("audio.hiddenDeviceUIDs"), (std::vector<std::string>{"c", "z"}));

  TamselResidentPreferences::selectDevice(std::nullopt, *defaults);
  EXPECT_FALSE(defaults->objectForKey("audio.selectedInputDeviceUID"));
  EXPECT_EQ(defaults->stringArrayForKey("audio.devicePriorityList"), (std::vector<std::string>{"x", "a", "b"}));

  TamselResidentPreferences::selectDevice("new", *defaults);  // nothing stored before for this one
  EXPECT_EQ(defaults->stringArrayForKey("audio.devicePriorityList"), (std::vector<std::string>{"new", "x", "a", "b"}));
}

TEST_F(ResidentPreferences, RecordingTheDeviceOrder) {
  TamselResidentPreferences::recordDeviceOrder({"b", "a"}, "a", *defaults);
  EXPECT_EQ(load().devicePriorityList, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(load().selectedInputDeviceUID, "a");
  TamselResidentPreferences::recordDeviceOrder({"a"}, std::nullopt, *defaults);
  EXPECT_FALSE(defaults->objectForKey("audio.selectedInputDeviceUID"));
  EXPECT_EQ(load().devicePriorityList, (std::vector<std::string>{"a"}));
}

TEST(EligibleInputDevice, SomeListedDeviceIsNotHidden) {
  const std::vector<capture::AudioInputDeviceInfo> two{{"mic", "Mic", true, 0, std::nullopt, std::nullopt},
                                                       {"usb", "USB", false, 0, std::nullopt, std::nullopt}};
  struct Case {
    std::vector<capture::AudioInputDeviceInfo> devices;
    std::set<std::string> hidden;
    bool eligible;
  };
  const Case cases[] = {
      {{}, {}, false},  // no device at all
      {two, {}, true},
      {two, {"mic"}, true},
      {two, {"mic", "usb"}, false},
      {two, {"gone"}, true},
  };
  for (const auto& c : cases) {
    TamselResidentPreferences preferences;
    preferences.hiddenDeviceUIDs = c.hidden;
    EXPECT_EQ(preferences.hasEligibleInputDevice(c.devices), c.eligible) << c.devices.size() << " devices, " << c.hidden.size() << " hidden";
  }
}

}  // namespace
}  // namespace tamsel::app::coordination
