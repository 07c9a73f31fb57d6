#include <gtest/gtest.h>

#include "app/settings/views/rows/microphone_drop.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/settings/views/rows/tests/input_devices.h"
#include "app/state/tests/state_test_support.h"

namespace tamsel::app {
namespace {

using UIDs = std::vector<std::string>;
using Set = std::set<std::string>;
using capture::InputDeviceInfo;

using testing::mic;

// A state with A, B, C, D (and E) in the priority list, R retired but connected and remembered in the
// stored order, S retired and neither connected nor remembered.
class MicrophoneListTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = make(); }
  std::shared_ptr<AppState> make(UIDs order = {"A", "B", "C", "D", "R"}) {
    auto made = makeState();
    std::vector<InputDeviceInfo> devices;
    for (const auto& uid : order) devices.push_back(mic(uid));
    made->setAvailableInputDevices(devices);
    made->setDevicePriorityList(order);
    made->setHiddenDeviceUIDs({"R", "S"});
    made->persistAudioPreferences(std::nullopt);
    return made;
  }
  // What a fresh state reads back from the stored "audio." keys.
  std::pair<UIDs, Set> stored() {
    auto fresh = makeState();
    return {fresh->devicePriorityList(), fresh->hiddenDeviceUIDs()};
  }
  UIDs listed() const {
    UIDs uids;
    for (const auto& entry : state->priorityListDevices()) uids.push_back(entry.device.uid);
    return uids;
  }

  std::shared_ptr<AppState> state;
  MicrophoneSelection selection;
};

TEST_F(MicrophoneListTest, EveryDropStoresWhatThePartsRuleGives) {
  struct Case {
    const char* name;
    std::string uid;
    std::optional<std::string> target;
    UIDs order;
    Set hidden;
    Set selectionAfter;
  } cases[] = {
      {"A onto C lands after it", "A", "C", {"B", "C", "A", "D", "R"}, {"R", "S"}, {"B", "R"}},
      {"D onto B lands before it", "D", "B", {"A", "D", "B", "C", "R"}, {"R", "S"}, {"B", "R"}},
      {"B onto itself stores nothing", "B", "B", {"A", "B", "C", "D", "R"}, {"R", "S"}, {"B", "R"}},
      {"retired R onto B is restored, then placed", "R", "B", {"A", "R", "B", "C", "D"}, {"S"}, {"B", "R"}},
      {"retired S, absent from the list, is only restored", "S", "B", {"A", "B", "C", "D", "R"}, {"R"}, {"B", "R"}},
      {"B onto the retired area is retired and unchecked", "B", std::nullopt, {"A", "B", "C", "D", "R"}, {"B", "R", "S"}, {"R"}},
      {"retiring R twice does nothing", "R", std::nullopt, {"A", "B", "C", "D", "R"}, {"R", "S"}, {"B", "R"}},
      {"a foreign text onto a row is ignored", "Z", "B", {"A", "B", "C", "D", "R"}, {"R", "S"}, {"B", "R"}},
      {"a foreign text onto the retired area is ignored", "Z", std::nullopt, {"A", "B", "C", "D", "R"}, {"R", "S"}, {"B", "R"}},
  };
  for (const Case& c : cases) {
    state.reset();
    state = make();
    selection.setUIDs({"B", "R"});
    MicrophoneDrop::drop(c.uid, c.target, *state, selection);
    const auto [order, hidden] = stored();
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(hidden, c.hidden) << c.name;
    EXPECT_EQ(selection.uids(), c.selectionAfter) << c.name;
  }
}

TEST_F(MicrophoneListTest, TheBulkActionsActOnTheCheckedMicrophones) {
  state = make({"A", "B", "C", "D", "E"});
  selection.setUIDs({"D", "B"});
  const UIDs selected{"B", "D"};  // in priority order, as the audio section hands them over
  MicrophoneSelectionActions::moveToTop(*state, selected);
  EXPECT_EQ(listed(), (UIDs{"B", "D", "A", "C", "E"}));
  EXPECT_EQ(stored().first, (UIDs{"B", "D", "A", "C", "E"}));
  EXPECT_EQ(selection.uids(), (Set{"B", "D"})) << "the selection stays";

  state->setDeviceWarmPolicy({{"B", true}});
  MicrophoneSelectionActions::setKeepOpen(*state, selected, true);
  EXPECT_EQ(state->deviceWarmPolicy(), (std::map<std::string, bool>{{"B", true}, {"D", true}})) << "only D flipped";
  MicrophoneSelectionActions::setKeepOpen(*state, selected, true);
  EXPECT_EQ(state->deviceWarmPolicy(), (std::map<std::string, bool>{{"B", true}, {"D", true}})) << "twice: no change";
  MicrophoneSelectionActions::setKeepOpen(*state, selected, false);
  EXPECT_EQ(state->deviceWarmPolicy(), (std::map<std::string, bool>{{"B", false}, {"D", false}}));

  int told = 0;
  selection.changes().observe([&](int) { ++told; });
  MicrophoneSelectionActions::toGraveyard(*state, selected, selection);
  EXPECT_EQ(stored().second, (Set{"B", "D", "R", "S"}));
  EXPECT_TRUE(selection.uids().empty());
  EXPECT_EQ(told, 1) << "unchecked in one change";
  MicrophoneSelectionActions::cancel(selection);
  EXPECT_EQ(told, 1) << "an equal set tells nobody";
  selection.toggle("A");
  selection.toggle("A");
  EXPECT_EQ(told, 3);
  EXPECT_TRUE(selection.uids().empty());
}

}  // namespace
}  // namespace tamsel::app
