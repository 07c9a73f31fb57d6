// The per-device settings: the chosen input channel, the priority list's drag and drop, and the
// move of the old global keep-warm switch into per-device flags.
#include "app/capture/audio_device_preferences.h"

#include <gtest/gtest.h>

#include "app/capture/tests/capture_test_support.h"

namespace tamsel::app::capture {
namespace {

namespace prefs = AudioDevicePreferences;
using testing::eventually;

platform::AudioDevice device(std::string uid, std::uint32_t transport, int channels) {
  return testing::memoryDevice(std::move(uid), channels, 48000, transport);
}

class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = platform::UserDefaults::openIn(folder.path(), "group.test", clock);
    ASSERT_TRUE(suite) << suite.error().description();
    defaults = *suite;
  }

  platform::testing::TempFolder folder{"audioprefs"};
  platform::ManualClock clock;
  testing::MemoryInputs fixture{clock,
                                {{device("interface", platform::audio_transport::usb, 4),
                                  device("builtin", platform::audio_transport::builtIn, 2),
                                  device("usbmono", platform::audio_transport::usb, 1),
                                  device("dock", platform::audio_transport::thunderbolt, 2),
                                  device("headset", platform::audio_transport::bluetooth, 1)},
                                 std::nullopt}};
  DeviceCatalog& inputs = *fixture.inputs;
  std::shared_ptr<platform::UserDefaults> defaults;
};

TEST_F(Preferences, InputChannelOfADevice) {
  struct Case {
    const char* what;
    std::optional<std::string> uid;
    std::optional<platform::DefaultsValue> stored;  // the device's entry in "audio.deviceInputChannel"
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"no uid", std::nullopt, 3, std::nullopt},
      {"not in the catalog", "gone", 3, std::nullopt},
      {"built in", "builtin", 2, std::nullopt},
      {"one channel", "usbmono", 1, std::nullopt},
      {"nothing stored", "interface", std::nullopt, 1},
      {"stored within the channels", "interface", 3, 3},
      {"stored past the last channel", "interface", 6, 1},
      {"stored 0", "interface", 0, 1},
      {"stored as text", "interface", "3", 1},
      {"the last channel", "interface", 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    defaults->removeObject(prefs::inputChannelKey);
    if (c.stored) { ASSERT_TRUE(defaults->set(platform::DefaultsDictionary{{c.uid.value_or("x"), *c.stored}}, prefs::inputChannelKey)); }
    EXPECT_EQ(prefs::inputChannel(c.uid, *defaults, inputs), c.expected);
  }
}

TEST_F(Preferences, SetInputChannelKeepsTheOtherDevicesEntries) {
  ASSERT_TRUE(defaults->set(platform::DefaultsDictionary{{"dock", 2}}, prefs::inputChannelKey));
  prefs::setInputChannel(3, "interface", *defaults);
  prefs::setInputChannel(4, "interface", *defaults);
  EXPECT_EQ(defaults->dictionaryForKey(prefs::inputChannelKey),
            (platform::DefaultsDictionary{{"dock", 2}, {"interface", 4}}));
  EXPECT_EQ(prefs::inputChannel("interface", *defaults, inputs), 4);
}

TEST(PreferencesDragging, DroppingOneDeviceOnAnother) {
  const std::vector<std::string> list = {"A", "B", "C", "D"};
  struct Case {
    std::string uid, target;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"B", "D", {"A", "C", "D", "B"}},  // down: after the target
      {"D", "B", {"A", "D", "B", "C"}},  // up: before it
      {"A", "B", {"B", "A", "C", "D"}},
      {"C", "C", list},
      {"X", "B", list},
      {"B", "X", list},
  };
  for (const auto& c : cases) EXPECT_EQ(prefs::dragging(c.uid, c.target, list), c.expected) << c.uid << " onto " << c.target;
}

TEST_F(Preferences, TheOldKeepWarmSwitchBecomesPerDeviceFlags) {
  using Dictionary = platform::DefaultsDictionary;
  const platform::DefaultsArray known = {Dictionary{{"uid", "oldusb"}, {"transport", "USB"}},
                                         Dictionary{{"uid", "oldbt"}, {"transport", "Bluetooth"}},
                                         Dictionary{{"transport", "USB"}}, platform::DefaultsValue("junk")};
  struct Case {
    const char* what;
    std::optional<platform::DefaultsValue> old;
    std::optional<Dictionary> policyBefore;
    std::optional<Dictionary> policyAfter;
  };
  const Case cases[] = {
      {"no old switch: nothing", std::nullopt, Dictionary{{"dock", false}}, Dictionary{{"dock", false}}},
      {"off: only removed", false, std::nullopt, std::nullopt},
      {"on: USB and Thunderbolt inputs, known USB devices",
       true,
       std::nullopt,
       Dictionary{{"dock", true}, {"interface", true}, {"oldusb", true}, {"usbmono", true}}},
      {"on as a number, existing flags kept",
       1,
       Dictionary{{"dock", false}, {"builtin", true}},
       Dictionary{{"builtin", true}, {"dock", false}, {"interface", true}, {"oldusb", true}, {"usbmono", true}}},
      {"a string is no switch that is on", "yes", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    defaults->removeObject(prefs::warmPolicyKey);
    if (c.policyBefore) { ASSERT_TRUE(defaults->set(*c.policyBefore, prefs::warmPolicyKey)); }
    ASSERT_TRUE(defaults->set(known, prefs::knownDevicesKey));
    if (c.old) { ASSERT_TRUE(defaults->set(*c.old, prefs::keepInterfacesWarmKey)); }
    prefs::migrateKeepInterfacesWarm(*defaults, inputs);
    EXPECT_FALSE(defaults->objectForKey(prefs::keepInterfacesWarmKey));
    EXPECT_EQ(defaults->dictionaryForKey(prefs::warmPolicyKey), c.policyAfter);
  }
}

}  // namespace
}  // namespace tamsel::app::capture
