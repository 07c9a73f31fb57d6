// The input-device lists, the user's choices and their storage.
#include "app/state/input_device_info.h"
#include "app/state/tests/state_test_support.h"

namespace tamsel::app::testing {
namespace {

using capture::AudioTransport;
using capture::InputDeviceInfo;
using Strings = std::vector<std::string>;

InputDeviceInfo info(std::string uid, std::string name, AudioTransport transport) {
  InputDeviceInfo device;
  device.uid = std::move(uid);
  device.name = std::move(name);
  device.transport = transport;
  return device;
}
InputDeviceInfo device(std::string uid, bool isDefault = false) {
  InputDeviceInfo made = info(uid, "Mic " + uid, AudioTransport::usb);
  made.isDefault = isDefault;
  return made;
}

// "A+" online, "A-" offline.
template <class List>
Strings names(const List& list) {
  Strings out;
  for (const auto& entry : list) {
    if constexpr (std::is_same_v<typename List::value_type, InputDeviceInfo>)
      out.push_back(entry.uid);
    else
      out.push_back(entry.device.uid + (entry.isOnline ? "+" : "-"));
  }
  return out;
}

class DevicesTest : public StateFixture {
 protected:
  std::shared_ptr<AppState> state;
  std::vector<std::string> log;
  void SetUp() override {
    state = AppState::make({.runtime = facade, .main = driven.main, .notifications = notifications, .clock = clock,
                            .standardDefaults = standard, .sharedDefaults = shared, .navigator = navigator,
                            .pages = pages, .lessons = lessons, .modelReadyNotification = modelReady,
                            .canary = false, .catalog = nullptr,
                            .textLog = [this](std::string_view line) { log.emplace_back(line); }});
    log.clear();  // the start-up's lines
  }
  void known(std::initializer_list<const char*> uids) {
    auto map = state->knownDevices();
    for (const char* uid : uids) map.emplace(uid, device(uid));
    state->setKnownDevices(map);
  }
  void available(std::vector<InputDeviceInfo> devices) { state->setAvailableInputDevices(std::move(devices)); }
};

TEST_F(DevicesTest, ListsFollowPriorityHiddenAndOnlineState) {
  EXPECT_TRUE(state->priorityListDevices().empty());
  EXPECT_TRUE(state->mainListDevices().empty());
  EXPECT_TRUE(state->hiddenAndOfflineDevices().empty());
  EXPECT_FALSE(state->bestAvailableDeviceUID());

  // A hidden and offline (remembered), B hidden and online, C offline, D online, X neither
  // available nor remembered, E online but not in the priority list.
  known({"A", "B", "C", "D"});
  available({device("D"), device("B"), device("E")});
  state->setDevicePriorityList({"X", "A", "B", "C", "D", "C"});
  state->setHiddenDeviceUIDs({"A", "B"});
  EXPECT_EQ(names(state->priorityListDevices()), (Strings{"C-", "D+", "E+"}));
  EXPECT_EQ(names(state->mainListDevices()), (Strings{"D", "E"}));
  EXPECT_EQ(names(state->hiddenAndOfflineDevices()), (Strings{"A-", "B+", "C-"}));
}

TEST_F(DevicesTest, TheBestDeviceIsTheFirstVisibleInPriorityThenTheDefaultThenTheFirst) {
  available({device("A"), device("B"), device("C", /*isDefault=*/true)});
  state->setDevicePriorityList({"B", "A"});
  EXPECT_EQ(state->bestAvailableDeviceUID(), "B");
  state->setHiddenDeviceUIDs({"A", "B"});
  EXPECT_EQ(state->bestAvailableDeviceUID(), "C");
  state->setHiddenDeviceUIDs({});
  state->setDevicePriorityList({});
  available({device("A"), device("B")});
  EXPECT_EQ(state->bestAvailableDeviceUID(), "A");
}

TEST_F(DevicesTest, SelectingMovesToTheFrontUnhidesAndStoresBeforeTheRuntimeAnswers) {
  backend->failure = RuntimeCommandError::notReady("engine busy");
  available({device("A"), device("B")});
  state->setDevicePriorityList({"A", "B", "B"});
  state->setHiddenDeviceUIDs({"B"});
  state->selectInputDevice("B");
  EXPECT_EQ(state->devicePriorityList(), (Strings{"B", "A"}));
  EXPECT_TRUE(state->hiddenDeviceUIDs().empty());
  EXPECT_EQ(shared->stringForKey("audio.selectedInputDeviceUID"), "B");
  EXPECT_EQ(shared->stringArrayForKey("audio.devicePriorityList"), (Strings{"B", "A"}));
  driven.settle();
  EXPECT_EQ(backend->commands, Strings{"selectAudioDevice B"});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("SERVICE: failed to select audio device B: ")) << log[0];

  state->selectInputDevice("offline");  // ignored without a word
  driven.settle();
  EXPECT_EQ(backend->commands.size(), 1u);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(DevicesTest, HidingTheActiveDeviceMovesTheRuntimeToTheFallback) {
  available({device("A"), device("B")});
  state->setDevicePriorityList({"A", "B"});
  state->setActiveInputDeviceUID("A");
  state->setDeviceHidden("B", true);  // not the active one: nothing sent
  state->setDeviceHidden("B", false);
  state->setDeviceHidden("A", true);
  driven.settle();
  EXPECT_EQ(backend->commands, Strings{"selectAudioDevice B"});
  EXPECT_EQ(state->devicePriorityList(), (Strings{"A", "B"}));  // the fallback is not promoted
  EXPECT_EQ(shared->stringArrayForKey("audio.hiddenDeviceUIDs"), Strings{"A"});
  EXPECT_EQ(shared->stringForKey("audio.selectedInputDeviceUID"), "A");

  // No other visible device: the runtime stays where it is.
  state->setDeviceHidden("B", true);
  state->setActiveInputDeviceUID("B");
  state->setDeviceHidden("B", true);
  driven.settle();
  EXPECT_EQ(backend->commands.size(), 1u);
}

TEST_F(DevicesTest, WarmPolicyOrderAndChannelAreStored) {
  state->setActiveInputDeviceUID("A");
  state->toggleDeviceWarmPolicy("A");
  EXPECT_TRUE(state->activeInputDeviceKeepWarm());
  EXPECT_EQ(shared->dictionaryForKey("audio.deviceWarmPolicy"), (platform::DefaultsDictionary{{"A", true}}));
  state->toggleDeviceWarmPolicy("A");
  EXPECT_EQ(shared->dictionaryForKey("audio.deviceWarmPolicy"), (platform::DefaultsDictionary{{"A", false}}));
  EXPECT_FALSE(state->activeInputDeviceKeepWarm());

  state->setDevicePriorityList({"A", "B", "C", "D"});
  state->setMainListOrder({"C", "A"});
  EXPECT_EQ(shared->stringArrayForKey("audio.devicePriorityList"), (Strings{"C", "A", "B", "D"}));

  FieldLog fields(*state);
  state->setInputChannel(3, "A");
  EXPECT_EQ(state->inputChannelRevision(), 1);
  EXPECT_EQ(fields.count(AppStateField::inputChannelRevision), 1);
  EXPECT_EQ(shared->dictionaryForKey("audio.deviceInputChannel"), (platform::DefaultsDictionary{{"A", 3}}));
  EXPECT_EQ(log, Strings{"AUDIO: input 3 chosen for A"});
}

TEST_F(DevicesTest, KnownDevicesAreRememberedAcrossARestart) {
  InputDeviceInfo iphone = info("cam", "iPhone Mic", AudioTransport::continuityCamera);
  iphone.modelUID = "iPhone15,2";
  iphone.manufacturer = "Apple";
  InputDeviceInfo builtIn = info("bi", "MacBook Mic", AudioTransport::builtIn);
  builtIn.isBuiltIn = true;
  builtIn.isDefault = true;
  state->setKnownDevices({{"cam", iphone}, {"bi", builtIn}});
  state->persistKnownDevices();

  auto restarted = makeState();
  restarted->restoreKnownDevices();
  builtIn.isDefault = false;  // not stored
  EXPECT_EQ(restarted->knownDevices(), (std::map<std::string, InputDeviceInfo>{{"cam", iphone}, {"bi", builtIn}}));

  // Records without uid or name are skipped, an unknown transport reads as unknown, "isBuiltIn"
  // other than "true" as not built in.
  using D = platform::DefaultsDictionary;
  shared->set(platform::DefaultsArray{D{{"uid", "u"}, {"name", "U"}, {"transport", "Thunderbolt"}, {"isBuiltIn", "yes"}},
                                      D{{"name", "no uid"}}, D{{"uid", "ext"}, {"name", "E"}, {"transport", "External"}}},
              "audio.knownDevices");
  auto third = makeState();
  third->restoreKnownDevices();
  ASSERT_EQ(third->knownDevices().size(), 2u);
  EXPECT_EQ(third->knownDevices().at("u").transport, AudioTransport::unknown);
  EXPECT_FALSE(third->knownDevices().at("u").isBuiltIn);
  EXPECT_EQ(third->knownDevices().at("ext").transport, AudioTransport::unknown);

  // One element of the wrong shape: nothing is restored.
  shared->set(platform::DefaultsArray{D{{"uid", "u"}, {"name", "U"}}, D{{"uid", "v"}, {"name", 3}}}, "audio.knownDevices");
  auto fourth = makeState();
  fourth->restoreKnownDevices();
  EXPECT_TRUE(fourth->knownDevices().empty());
}

TEST(InputDeviceInfoTest, TransportSubtitleAndIcon) {
  for (auto transport : {AudioTransport::builtIn, AudioTransport::usb, AudioTransport::bluetooth,
                         AudioTransport::continuityCamera, AudioTransport::virtualDevice, AudioTransport::aggregate,
                         AudioTransport::unknown})
    EXPECT_EQ(parseAudioTransport(rawValue(transport)), transport);
  EXPECT_EQ(rawValue(AudioTransport::unknown), "External");
  EXPECT_FALSE(parseAudioTransport("usb"));

  InputDeviceInfo mic = info("m", "Mic", AudioTransport::usb);
  EXPECT_FALSE(subtitle(mic));
  mic.isDefault = true;
  EXPECT_EQ(subtitle(mic), "Default");
  mic.manufacturer = "Rode";
  EXPECT_EQ(subtitle(mic), "Rode \u00B7 Default");
  EXPECT_EQ(iconName(mic), "dot.radiowaves.up.forward");
  mic.manufacturer = "Focusrite Audio Engineering";
  EXPECT_FALSE(iconName(mic));
  InputDeviceInfo phone = info("p", "P", AudioTransport::continuityCamera);
  phone.modelUID = "iPad8";
  EXPECT_EQ(iconName(phone), "ipad");
  phone.modelUID.reset();
  EXPECT_EQ(iconName(phone), "iphone");
}

TEST_F(DevicesTest, SilentInputsReadTheStateThroughTheDeviceListInterface) {
  available({device("A")});
  state->setActiveInputDeviceUID("A");
  const capture::InputDeviceState& devices = *state;
  EXPECT_EQ(names(devices.priorityListDevices()), Strings{"A+"});
  EXPECT_EQ(devices.activeInputDeviceUID(), "A");
}

}  // namespace
}  // namespace tamsel::app::testing
