#include "app/capture/hotkey_monitor.h"

#include <gtest/gtest.h>

#include "app/capture/tests/hotkey_test_support.h"
#include "app/capture/vocabulary_shortcut.h"
#include "common/route_bound_return.h"

namespace tamsel::app::capture {
namespace {

using namespace testing;
using common::DictationKey;
using enum common::DictationKey;

constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
constexpr std::uint64_t capsLock = 0x10000, fn = 0x800000;

class HotkeyMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk.settings);
    monitor = makeMonitor();
    monitor->setHandler(handler);
    monitor->start();
    ASSERT_TRUE(monitor->isRunning());
  }
  void TearDown() override {
    monitor->stop();
    common::DictationKeys::setPickingOverride(std::nullopt);
  }
  std::shared_ptr<HotkeyMonitor> makeMonitor() {
    return HotkeyMonitor::make({.taps = desk.taps,
                                .ownership = ownership,
                                .guard = {desk.clock, desk.main.executor(), desk.accessibility, desk.notifications,
                                          desk.log.sinks(), currentExecutablePath()},
                                .settings = desk.settings,
                                .addVocabularySelection = [this] { ++selectionsAdded; }});
  }
  // True when the tap swallowed the event.
  bool inject(const KeyEvent& event) { return desk.world.injectKey(event).swallowedByTap.has_value(); }
  void setKeys(const std::string& chosen, const std::string& handsFree = "") {
    ASSERT_TRUE(desk.settings->set(chosen, common::DictationKeys::chosenKey));
    ASSERT_TRUE(desk.settings->set(handsFree, common::DictationKeys::handsFreeSwitchKey));
  }

  MemoryDesk desk;
  KeyboardOwnership ownership{desk.folder.path() / "state" / "keyboard-owner.lock", "org.tamsel.test"};
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<HotkeyMonitor> monitor;
  int selectionsAdded = 0;
};

struct Step {
  KeyEvent event;
  bool swallowed;
  std::vector<std::string> calls;
};

TEST_F(HotkeyMonitorTest, FlagsChangesBecomePressesAndReleasesOfTheHeldKey) {
  struct Script {
    const char* what;
    std::string chosen;
    bool downAnswer, upAnswer;
    std::vector<Step> steps;
  };
  for (const Script& script : {
           Script{"a swallowed press makes a swallowed release whatever the handler says", "rightOption", true, false,
                  {{down(rightOption, shift), true, {"down shift=1"}}, {up(rightOption), true, {"up"}}}},
           Script{"a press that passed makes its release pass", "rightOption", false, true,
                  {{down(rightOption), false, {"down shift=0"}}, {up(rightOption), false, {"up"}}}},
           Script{"a second listened key while one is held is not a press; another key's release is not one",
                  "rightOption,leftControl", true, true,
                  {{down(rightOption), true, {"down shift=0"}},
                   {down(leftControl, option | 0x40), false, {}},
                   {up(leftControl, option | 0x40), false, {}},
                   {up(rightOption), true, {"up"}},
                   {down(leftControl), true, {"down shift=0"}},
                   {up(leftControl), true, {"up"}}}},
           Script{"a release with nothing held and other modifier keys are not reported", "function", true, true,
                  {{up(function), false, {}},
                   {{.type = KeyEventType::flagsChanged, .keyCode = 56, .flags = shift | 0x2}, false, {}},
                   {down(rightOption), false, {}},
                   {down(function), true, {"down shift=0"}},
                   {up(function), true, {"up"}}}},
       }) {
    SCOPED_TRACE(script.what);
    setKeys(script.chosen);
    handler->downAnswer = script.downAnswer;
    handler->upAnswer = script.upAnswer;
    for (const auto& step : script.steps) {
      EXPECT_EQ(inject(step.event), step.swallowed) << "key " << step.event.keyCode << " flags " << step.event.flags;
      EXPECT_EQ(handler->take(), step.calls) << "key " << step.event.keyCode << " flags " << step.event.flags;
    }
  }
}

TEST_F(HotkeyMonitorTest, TheHandsFreeSwitchIsReportedOnItsPressOnlyAndKeptOffTheDictationKeys) {
  setKeys("rightOption", "");  // right Command by default
  ASSERT_TRUE(inject(down(rightOption)));
  handler->switchAnswer = true;
  EXPECT_TRUE(inject(down(rightCommand, option | 0x40)));
  EXPECT_FALSE(inject(up(rightCommand, option | 0x40))) << "its release is never reported";
  EXPECT_TRUE(inject(up(rightOption)));
  EXPECT_EQ(handler->take(), (std::vector<std::string>{"down shift=0", "rcmd", "up"}));

  // Stored as one of the dictation keys, it moves to the first free key of the fixed order.
  setKeys("rightCommand", "rightCommand");
  handler->switchAnswer = false;
  EXPECT_FALSE(inject(down(rightOption)));
  EXPECT_TRUE(inject(down(rightCommand, option | 0x40)));
  EXPECT_EQ(handler->take(), (std::vector<std::string>{"rcmd", "down shift=0"}));
  inject(up(rightCommand, option | 0x40));
  inject(up(rightOption));
}

TEST_F(HotkeyMonitorTest, KeyDownsGoToEnterEscapeTheShortcutOrOtherKey) {
  handler->enterAnswer = true;
  handler->escapeAnswer = true;
  const std::vector<Step> steps = {
      {keyDown(36, shift), true, {"enter shift=1"}},
      {keyDown(76), true, {"enter shift=0"}},
      {keyDown(53, option), true, {"escape option=1"}},
      {keyDown(0, 0, "a"), false, {"other 0"}},
      {{.type = KeyEventType::keyDown, .keyCode = 36, .autorepeat = true}, false, {}},
      // The add-word shortcut (key 9 with control, option and command) matches with caps lock or
      // fn down, not with shift as well; its repeats pass untouched.
      {keyDown(9, control | option | command), true, {}},
      {keyDown(9, control | option | command | capsLock | fn), true, {}},
      {keyDown(9, control | option | command | shift), false, {"other 9"}},
      {keyDown(9, control | option), false, {"other 9"}},
      {{.type = KeyEventType::keyDown, .keyCode = 9, .flags = control | option | command, .autorepeat = true}, false, {}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(inject(step.event), step.swallowed) << "key " << step.event.keyCode << " flags " << step.event.flags;
    EXPECT_EQ(handler->take(), step.calls) << "key " << step.event.keyCode << " flags " << step.event.flags;
  }
  EXPECT_EQ(selectionsAdded, 2);
  EXPECT_EQ(desk.fieldText(), u"a");

  // A stored shortcut replaces the standard one; turned off, key 9 is just a key.
  ASSERT_TRUE(desk.settings->set(platform::DefaultsDictionary{{"keyCode", 2}, {"modifiers", std::int64_t{command}}},
                                 VocabularyShortcut::key));
  EXPECT_TRUE(inject(keyDown(2, command)));
  EXPECT_FALSE(inject(keyDown(9, control | option | command)));
  ASSERT_TRUE(desk.settings->set(platform::DefaultsDictionary{{"off", true}}, VocabularyShortcut::key));
  EXPECT_FALSE(inject(keyDown(2, command)));
  EXPECT_EQ(selectionsAdded, 3);
}

TEST_F(HotkeyMonitorTest, TheTaggedSyntheticReturnPassesWhileReturnIsSwallowed) {
  handler->enterAnswer = true;
  EXPECT_TRUE(inject(keyDown(36, 0, "\r")));
  const auto tag = common::tamselRouteBoundReturnEventUserData(platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000000").value());
  for (const auto& event : platform::event_tap::returnKeyEvents(tag)) ASSERT_TRUE(desk.taps.post(event));
  desk.main.runPending();
  EXPECT_EQ(handler->take(), (std::vector<std::string>{"enter shift=0"})) << "no handler call for the tagged Return";
  const auto submissions = desk.world.field(desk.field)->submissions;
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].sourceUserData, tag);
  const auto lines = desk.log.unified();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info: Route-bound Return bypassed hotkey handling correlation=3D2C1B0A"),
            lines.end());
}

TEST_F(HotkeyMonitorTest, WithoutAHandlerEveryEventPasses) {
  auto bare = HotkeyMonitor::make({.taps = desk.taps, .ownership = ownership,
                                   .guard = {desk.clock, desk.main.executor(), desk.accessibility, desk.notifications,
                                             desk.log.sinks(), currentExecutablePath()},
                                   .settings = desk.settings});
  monitor->stop();
  bare->start();
  ASSERT_TRUE(bare->isRunning());
  EXPECT_FALSE(inject(down(rightOption)));
  EXPECT_FALSE(inject(keyDown(36, 0, "\r")));
  {
    auto gone = std::make_shared<RecordingHandler>();
    bare->setHandler(gone);
  }
  EXPECT_FALSE(inject(keyDown(53)));
  EXPECT_EQ(desk.world.field(desk.field)->submissions.size(), 1u);
  bare->stop();
}

TEST_F(HotkeyMonitorTest, ThePickingOverrideReplacesTheChosenKeys) {
  setKeys("rightOption");
  common::DictationKeys::setPickingOverride(common::DictationKeyList{leftControl, function});
  EXPECT_FALSE(inject(down(rightOption)));
  EXPECT_TRUE(inject(down(function)));
  EXPECT_TRUE(inject(up(function)));
  EXPECT_EQ(handler->take(), (std::vector<std::string>{"down shift=0", "up"}));
  common::DictationKeys::setPickingOverride(std::nullopt);
  EXPECT_FALSE(inject(down(function)));
  EXPECT_TRUE(handler->take().empty());
}

TEST_F(HotkeyMonitorTest, StopForgetsAHeldKeyAndSwallowsNothingAfterwards) {
  handler->enterAnswer = true;
  ASSERT_TRUE(inject(down(rightOption)));
  monitor->stop();
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_FALSE(inject(up(rightOption)));
  EXPECT_FALSE(inject(keyDown(36, 0, "\r")));
  EXPECT_EQ(handler->take(), (std::vector<std::string>{"down shift=0"})) << "no release is reported at stop";
  monitor->start();
  monitor->start();  // a second start while running does nothing
  EXPECT_TRUE(inject(down(rightOption)));
  EXPECT_EQ(handler->take(), (std::vector<std::string>{"down shift=0"})) << "a new press, not a held key";
  const auto lines = desk.log.unified();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: Keyboard tap started"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: Keyboard tap stopped"), 1);
  EXPECT_EQ(desk.world.field(desk.field)->submissions.size(), 1u);
}

TEST_F(HotkeyMonitorTest, WatchedFlagsChangesAreLoggedWithTheirLateness) {
  setKeys("rightOption", "function");
  handler->downAnswer = false;
  auto late = down(rightOption);
  late.timestamp = desk.uptime() - 0.25;
  late.sourcePid = 77;
  inject(late);
  inject(up(function));
  inject({.type = KeyEventType::flagsChanged, .keyCode = 56, .flags = shift});
  inject(keyDown(61));  // a key-down with a watched code is no flags change
  EXPECT_EQ(desk.log.text(), (std::vector<std::string>{"HOTKEY: key AltGr down, held Alt, from pid 77 (event source 1), 250 ms late",
                                                        "HOTKEY: key Fn up, held nothing, from pid 0 (event source 1), 0 ms late"}));
  EXPECT_EQ(handler->times, (std::vector<double>{desk.uptime() - 0.25}));
  const auto lines = desk.log.unified();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info: dictation key down → swallow=false"), lines.end());
}

TEST_F(HotkeyMonitorTest, AFinalTripTakesTheTapOutAndRefusesANewOne) {
  handler->enterAnswer = true;
  HotkeyMonitor::tripAllGuards(TapGuard::Reason::terminating);
  EXPECT_EQ(desk.main.runPending(), 1u);  // the port-dropped action
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_FALSE(inject(keyDown(36, 0, "\r")));
  monitor->start();
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_FALSE(inject(down(rightOption)));
  EXPECT_TRUE(handler->take().empty());
  const auto text = desk.log.text();
  EXPECT_NE(std::find(text.begin(), text.end(), "KEY WATCH GUARD disarmed: app quitting"), text.end());
  const auto lines = desk.log.unified();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error: Keyboard tap not started: guard tripped (terminating)"), lines.end());
}

TEST_F(HotkeyMonitorTest, NoTapWithoutTrustOrWhileAnotherCopyOwnsTheKeyboard) {
  monitor->stop();
  auto second = makeMonitor();
  KeyboardOwnership other{ownership.lockFile(), "org.tamsel.other"};
  auto third = HotkeyMonitor::make({.taps = desk.taps, .ownership = other,
                                    .guard = {desk.clock, desk.main.executor(), desk.accessibility, desk.notifications,
                                              desk.log.sinks(), currentExecutablePath()},
                                    .settings = desk.settings});
  third->start();
  EXPECT_FALSE(third->isRunning());
  desk.world.setTrusted(MemoryDesk::pid, false);
  second->start();
  EXPECT_FALSE(second->isRunning());
  const auto lines = desk.log.unified();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info: Keyboard tap not started: org.tamsel.test " + std::to_string(::getpid()) + " owns the keyboard"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error: Failed to create the keyboard tap — accessibility permission needed"),
            lines.end());
}

}  // namespace
}  // namespace tamsel::app::capture

namespace tamsel::app::capture {
namespace {

// The taps of a key path that claims keys in advance: it keeps what the monitor says it may swallow.
class ClaimingTaps final : public platform::event_tap::EventTaps {
 public:
  explicit ClaimingTaps(platform::event_tap::EventTaps& inner) : inner_(inner) {}
  std::shared_ptr<platform::event_tap::EventTapPort> createTap(std::uint64_t mask, Callback callback) override {
    return inner_.createTap(mask, std::move(callback));
  }
  bool post(const KeyEvent& event) override { return inner_.post(event); }
  double uptime() const override { return inner_.uptime(); }
  std::uint64_t modifierFlags() const override { return inner_.modifierFlags(); }
  void setSwallowableKeys(platform::event_tap::SwallowableKeys keys) override { keys_ = std::move(keys); }
  platform::event_tap::SwallowableKeys keys_;

 private:
  platform::event_tap::EventTaps& inner_;
};

TEST(HotkeyMonitorClaims, TheDictationKeysTheShortcutAndTheSubmitKeysReadAnewFromTheSettingsAndTheHandler) {
  using platform::event_tap::SwallowableKey;
  MemoryDesk desk;
  ClaimingTaps taps(desk.taps);
  KeyboardOwnership ownership{desk.folder.path() / "state" / "keyboard-owner.lock", "org.tamsel.test"};
  auto monitor = HotkeyMonitor::make({.taps = taps,
                                      .ownership = ownership,
                                      .guard = {desk.clock, desk.main.executor(), desk.accessibility, desk.notifications,
                                                desk.log.sinks(), currentExecutablePath()},
                                      .settings = desk.settings});
  auto handler = std::make_shared<RecordingHandler>();
  monitor->setHandler(handler);
  monitor->start();
  ASSERT_TRUE(monitor->isRunning());
  ASSERT_TRUE(taps.keys_);
  const std::vector<SwallowableKey> standard{{.keyCode = 61},
                                             {.keyCode = 54},
                                             {.keyCode = 9, .modifiers = 0x1C0000, .anyModifiers = false},
                                             {.keyCode = 36},
                                             {.keyCode = 76},
                                             {.keyCode = 53}};
  EXPECT_EQ(taps.keys_(), standard);
  // No dictation live nor finalizing: Return, keypad Enter and Escape are left to the applications.
  handler->submitClaimed = false;
  EXPECT_EQ(taps.keys_(), std::vector<SwallowableKey>(standard.begin(), standard.begin() + 3));
  handler->submitClaimed = true;
  ASSERT_TRUE(desk.settings->set(std::string("leftControl,rightOption"), common::DictationKeys::chosenKey));
  ASSERT_TRUE(desk.settings->set(platform::DefaultsValue(platform::DefaultsDictionary{{"off", true}}), VocabularyShortcut::key));
  auto changed = taps.keys_();
  const std::vector<SwallowableKey> expected{{.keyCode = 59}, {.keyCode = 61}, {.keyCode = 54},
                                             {.keyCode = 36}, {.keyCode = 76}, {.keyCode = 53}};
  EXPECT_EQ(changed, expected);
  monitor->stop();
}

}  // namespace
}  // namespace tamsel::app::capture
