// The dictation key of a Wayland desktop: trigger actions become the flags changes of the key the
// taps' user names first, a repeated press or release is dropped, and the session-bus trigger is
// heard from this user (through gdbus, an independent caller) and refused to another uid.
#include <deque>
#include <future>

#include <gtest/gtest.h>

#include "platform/event_tap/key_trigger_service.h"
#include "platform/event_tap/key_trigger_taps.h"
#include "platform/session/tests/private_bus.h"
#include "platform/testing/child_process.h"

namespace tamsel::platform::event_tap {
namespace {

struct Trigger {
  ManualClock clock{Clock::Instant{std::chrono::seconds(12)}};
  std::deque<std::function<void()>> queued;
  KeyTriggerTaps taps{[this](std::function<void()> work) { queued.push_back(std::move(work)); }, clock};
  std::vector<KeyEvent> seen;
  std::shared_ptr<EventTapPort> port = taps.createTap(flagsChangedMask, [this](const KeyEvent& event) {
    seen.push_back(event);
    return true;
  });
  void run(std::initializer_list<KeyTriggerAction> actions) {
    for (auto action : actions) taps.trigger(action);
    while (!queued.empty()) {
      auto work = std::move(queued.front());
      queued.pop_front();
      work();
    }
  }
};

constexpr auto press = KeyTriggerAction::press;
constexpr auto release = KeyTriggerAction::release;
constexpr auto toggle = KeyTriggerAction::toggle;

TEST(KeyTriggerTaps, ActionsBecomeOnePressAndOneReleaseOfTheFirstDictationKey) {
  struct Case {
    const char* what;
    std::initializer_list<KeyTriggerAction> actions;
    std::vector<bool> downs;  // each delivered event: the key down (true) or up
  };
  const Case cases[] = {
      {"press, release", {press, release}, {true, false}},
      {"a repeated press starts once", {press, press, press, release}, {true, false}},
      {"a release while up is dropped", {release, press, release, release}, {true, false}},
      {"toggle presses, then releases", {toggle, toggle, toggle}, {true, false, true}},
      {"toggle releases a held press", {press, toggle, press}, {true, false, true}},
  };
  for (const auto& c : cases) {
    Trigger trigger;
    // The hands-free key (right Command) follows the dictation key (left Control); Return is no modifier.
    trigger.taps.setSwallowableKeys([] {
      return std::vector<SwallowableKey>{{.keyCode = KeyCodes::returnKey}, {.keyCode = 59}, {.keyCode = 54}};
    });
    trigger.run(c.actions);
    ASSERT_EQ(trigger.seen.size(), c.downs.size()) << c.what;
    for (std::size_t i = 0; i < c.downs.size(); ++i) {
      const auto& event = trigger.seen[i];
      EXPECT_EQ(event.type, KeyEventType::flagsChanged) << c.what;
      EXPECT_EQ(event.keyCode, 59) << c.what;
      EXPECT_EQ(event.flags, c.downs[i] ? EventFlags::control | EventFlags::deviceLeftControl : 0u) << c.what << " " << i;
      EXPECT_DOUBLE_EQ(event.timestamp, 12) << c.what;
    }
    EXPECT_EQ(trigger.taps.modifierFlags(), c.downs.back() ? EventFlags::control | EventFlags::deviceLeftControl : 0u);
  }
}

TEST(KeyTriggerTaps, OnlyTheDictationKeysOwnChangesPressAndRelease) {
  Trigger trigger;
  trigger.taps.setSwallowableKeys([] { return std::vector<SwallowableKey>{{.keyCode = 54}}; });
  trigger.taps.keyChanged(59, true);  // left Control: not the key
  trigger.taps.keyChanged(54, true);
  trigger.taps.keyChanged(54, true);  // the device's second press record of a held key
  trigger.taps.keyChanged(59, false);
  trigger.taps.keyChanged(54, false);
  trigger.run({});
  ASSERT_EQ(trigger.seen.size(), 2u);
  EXPECT_EQ(trigger.seen[0].keyCode, 54);
  EXPECT_EQ(trigger.seen[0].flags, EventFlags::command | EventFlags::deviceRightCommand);
  EXPECT_EQ(trigger.seen[1].flags, 0u);
}

TEST(KeyTriggerTaps, WithoutNamedKeysItIsRightOptionAndADisabledTapHearsNothing) {
  Trigger trigger;
  trigger.run({press});
  ASSERT_EQ(trigger.seen.size(), 1u);
  EXPECT_EQ(trigger.seen[0].keyCode, 61);
  EXPECT_EQ(trigger.seen[0].flags, EventFlags::option | EventFlags::deviceRightOption);
  trigger.port->setEnabled(false);
  trigger.run({release});
  EXPECT_EQ(trigger.seen.size(), 1u);
  trigger.port->setEnabled(true);
  trigger.port->invalidate();
  trigger.port->setEnabled(true);
  trigger.run({press});
  EXPECT_EQ(trigger.seen.size(), 1u);
  EXPECT_FALSE(trigger.port->isEnabled());
  EXPECT_FALSE(trigger.taps.post(returnKeyEvents(7)[0]));  // nothing can be posted into a Wayland key path
  EXPECT_EQ(parseKeyTriggerAction("toggle"), toggle);
  EXPECT_EQ(parseKeyTriggerAction("Press"), std::nullopt);
}

// gdbus's call of the trigger's method, as `uid` when given; its output with its errors.
testing::Finished gdbusCall(const std::string& address, const KeyTriggerName& name, const std::string& method,
                            std::optional<int> uid = std::nullopt) {
  std::vector<std::string> argv;
  if (uid) argv = {"setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid), "--clear-groups"};
  for (const char* part : {"gdbus", "call", "--address"}) argv.emplace_back(part);
  argv.insert(argv.end(), {address, "--dest", name.busName, "--object-path", name.path, "--method",
                           name.interface + "." + method});
  std::string command = "exec";
  for (const auto& part : argv) command += " '" + part + "'";
  return testing::runProgram({"sh", "-c", command + " 2>&1"});
}

TEST(KeyTriggerService, HearsThisUserAndRefusesAnother) {
  if (!testing::hasProgram("gdbus")) GTEST_SKIP() << "needs gdbus (libglib2.0-bin)";
  session::testing::PrivateBus bus;
  auto server = bus.connect();
  auto client = bus.connect();
  ASSERT_TRUE(server && client);
  const auto name = keyTriggerName("org.tamsel-test.Tamsel");
  EXPECT_EQ(name.path, "/org/tamsel_test/Tamsel/DictationKey");
  std::mutex lock;
  std::condition_variable changed;
  std::vector<KeyTriggerAction> heard;
  auto service = KeyTriggerService::serve(server, name, [&](KeyTriggerAction action) {
    std::lock_guard guard(lock);
    heard.push_back(action);
    changed.notify_all();
  });
  ASSERT_TRUE(service) << service.error().description();
  EXPECT_FALSE(KeyTriggerService::serve(client, name, [](KeyTriggerAction) {}));  // the name is taken

  auto pressed = gdbusCall(bus.address(), name, "Press");
  EXPECT_EQ(pressed.status, 0) << pressed.output;
  if (::geteuid() == 0) {
    auto foreign = gdbusCall(bus.address(), name, "Release", 65534);
    EXPECT_NE(foreign.status, 0);
    EXPECT_NE(foreign.output.find("AccessDenied"), std::string::npos) << foreign.output;
  }
  auto unknown = gdbusCall(bus.address(), name, "Hold");
  EXPECT_NE(unknown.status, 0) << unknown.output;
  ASSERT_TRUE(KeyTriggerService::call(*client, name, toggle));
  std::unique_lock wait(lock);
  ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(30), [&] { return heard.size() >= 2; }));
  EXPECT_EQ(heard, (std::vector<KeyTriggerAction>{press, toggle})) << "the other user's release was not heard";
  wait.unlock();
  service->reset();
  EXPECT_FALSE(KeyTriggerService::call(*client, name, press));  // nobody serves it now
}

}  // namespace
}  // namespace tamsel::platform::event_tap
