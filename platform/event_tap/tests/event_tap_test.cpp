#include "platform/event_tap/event_tap_memory.h"

#include <deque>

#include <gtest/gtest.h>

namespace tamsel::platform::event_tap {
namespace {

struct Desk {
  ManualClock clock{Clock::Instant{std::chrono::seconds(50)}};
  sim::DeskWorld world{clock};
  std::deque<std::function<void()>> queued;
  EventTapsMemory taps{world, 4242, [this](std::function<void()> work) { queued.push_back(std::move(work)); }};
  std::int32_t pid = world.launchApplication("org.example.chat", "Chat");
  std::int64_t field = *world.addField(*world.addWindow(pid, "Chat", {0, 0, 500, 300}), {});
  Desk() { world.focusField(field); }
  void runQueued() {
    while (!queued.empty()) {
      auto work = std::move(queued.front());
      queued.pop_front();
      work();
    }
  }
};

TEST(EventTapsMemory, SwallowsWhatTheCallbackClaimsAndSeesTheTagOfAPostedReturn) {
  Desk desk;
  std::vector<KeyEvent> seen;
  auto port = desk.taps.createTap(keyDownMask | flagsChangedMask, [&](const KeyEvent& event) {
    seen.push_back(event);
    // Swallow Return unless it carries a tag, as the dictation-key tap does.
    return event.keyCode == KeyCodes::returnKey && event.sourceUserData == 0;
  });
  ASSERT_TRUE(port && port->isEnabled());
  EXPECT_TRUE(desk.world.injectKey({.keyCode = KeyCodes::returnKey}).swallowedByTap.has_value());
  for (const auto& event : returnKeyEvents(0x4245450012345678)) ASSERT_TRUE(desk.taps.post(event));
  EXPECT_TRUE(desk.world.field(desk.field)->submissions.empty()) << "posted events wait for the queue";
  desk.runQueued();
  auto field = *desk.world.field(desk.field);
  ASSERT_EQ(field.submissions.size(), 1u);
  EXPECT_EQ(field.submissions[0].sourceUserData, 0x4245450012345678);
  ASSERT_EQ(seen.size(), 2u);  // the key-up is outside the mask
  EXPECT_EQ(seen[1].sourceUserData, 0x4245450012345678);
  EXPECT_EQ(seen[1].sourcePid, 4242);
  EXPECT_EQ(seen[1].sourceStateID, EventSourceState::privateState);
  EXPECT_DOUBLE_EQ(seen[1].timestamp, 50);
}

TEST(EventTapsMemory, TheModifierFlagsAreThoseOfTheLatestFlagsChange) {
  Desk desk;
  auto port = desk.taps.createTap(flagsChangedMask, [](const KeyEvent&) { return false; });
  EXPECT_EQ(desk.taps.modifierFlags(), 0u);
  const auto both = EventFlags::option | EventFlags::deviceRightOption | EventFlags::control | EventFlags::deviceLeftControl;
  (void)desk.world.injectKey({.type = KeyEventType::flagsChanged, .keyCode = 61, .flags = both});
  EXPECT_EQ(desk.taps.modifierFlags(), both);
  (void)desk.world.injectKey({.type = KeyEventType::keyDown, .keyCode = 0, .flags = both});  // not a flags change
  (void)desk.world.injectKey({.type = KeyEventType::flagsChanged, .keyCode = 59, .flags = EventFlags::option | EventFlags::deviceRightOption});
  EXPECT_EQ(desk.taps.modifierFlags(), EventFlags::option | EventFlags::deviceRightOption);
}

TEST(EventTapsMemory, ADisabledOrInvalidatedTapSeesNothingAndAnUntrustedProcessGetsNone) {
  Desk desk;
  int calls = 0;
  auto port = desk.taps.createTap(keyDownMask, [&](const KeyEvent&) { return ++calls, true; });
  port->setEnabled(false);
  EXPECT_EQ(desk.world.injectKey({.characters = "a"}).field, desk.field);
  port->setEnabled(true);
  desk.world.injectKey({.characters = "b"});
  port->invalidate();
  port->setEnabled(true);
  EXPECT_FALSE(port->isEnabled());
  desk.world.injectKey({.characters = "c"});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(desk.world.field(desk.field)->value, u"ac");
  desk.world.setTrusted(4242, false);
  EXPECT_EQ(desk.taps.createTap(keyDownMask, [](const KeyEvent&) { return false; }), nullptr);
}

}  // namespace
}  // namespace tamsel::platform::event_tap
