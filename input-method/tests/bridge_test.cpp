// The Bridge and the input controller over the in-process desktop: the registry and the choice of
// the controller, activation tables, a vanished field with shown text, the switch away from a waiting
// route, and the loss of the link.
#include "input-method/bridge.h"

#include <gtest/gtest.h>

#include "input-method/tests/ime_twin.h"

namespace tamsel::input_method {
namespace {

using testing::ImeTwin;

ControllerHandle strayController(std::shared_ptr<platform::input_method_kit::IMKTextInput> client = nullptr) {
  return std::make_shared<ControllerRef>(ControllerRef{platform::Uuid::random(), std::move(client)});
}

TEST(BridgeControllers, ActivationsWhileIdleAreRegisteredAndReported) {
  ImeTwin twin;
  EXPECT_EQ(twin.bridge.activeControllerSummary(), "0 [pids ]");
  ASSERT_TRUE(twin.world.focusField(twin.field));
  ASSERT_NE(twin.bridge.controller(), nullptr);
  EXPECT_EQ(twin.bridge.activeControllerSummary(), "1 [pids " + std::to_string(twin.editor) + "]");
  EXPECT_EQ(twin.sentNames(), std::vector<std::string>{"clientActivated"});
  EXPECT_EQ(twin.log.count("🟢 ACTIVATE idle pid=" + std::to_string(twin.editor) + " client=" +
                           twin.bridge.controller()->clientID() + " candidates=1 waiting for sticky owner"),
            1u);
  EXPECT_EQ(twin.bridge.activeBundleID(), "org.example.editor");

  // Moving to the other field deactivates the first controller (idle: revoked) and activates the next.
  auto first = twin.bridge.controller();
  ASSERT_TRUE(twin.world.focusField(twin.secondField));
  EXPECT_EQ(twin.sentNames(), (std::vector<std::string>{"clientActivated", "activationRevoked", "clientActivated"}));
  EXPECT_EQ(twin.log.count("⏭️ DEACTIVATE idle client=" + first->clientID()), 1u);
  EXPECT_NE(twin.bridge.controller(), first);
  EXPECT_EQ(twin.bridge.registeredControllers(), 1u);
}

TEST(BridgeControllers, ChoiceKeepsTheEarliestInTheFrontmostProcessAndDropsDeadLeftovers) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto focused = twin.bridge.controller();
  auto later = strayController();
  twin.bridge.activate(later, twin.editor);
  twin.bridge.activate(focused, twin.editor);  // the same controller again: one entry, its later order
  EXPECT_EQ(twin.bridge.registeredControllers(), 2u);
  EXPECT_EQ(twin.bridge.bestActiveEntry()->controller, later);

  // After a link loss the stray one (no client, so no bundle id) is a dead leftover; the focused one
  // still answers its bundle id and stays.
  twin.bridge.appDisconnected();
  EXPECT_EQ(twin.bridge.linkGeneration(), 1u);
  EXPECT_EQ(twin.bridge.bestLiveActiveController(), focused);
  EXPECT_EQ(twin.log.count("🧹 dropping controller=" + later->clientID() + " pid=" + std::to_string(twin.editor) +
                           ": activated before Tamsel's link was lost and its client answers no application id"),
            1u);
  EXPECT_EQ(twin.bridge.registeredControllers(), 1u);
}

TEST(BridgeLiveRoute, StickyClientKeepsTheRouteAndOthersAreIgnored) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("hello world");
  auto sticky = twin.bridge.controller();
  EXPECT_TRUE(twin.bridge.isStickyRouteAvailable());

  auto other = strayController();
  EXPECT_EQ(twin.bridge.activate(other, twin.editor), Bridge::ActivationEvent::none);
  EXPECT_EQ(twin.log.count("🚫 ACTIVATE ignored pid=" + std::to_string(twin.editor) + " client=" + other->clientID() +
                           " sticky=" + route.stickyClientID),
            1u);
  EXPECT_EQ(twin.bridge.deactivate(other), Bridge::DeactivationEvent::none);
  EXPECT_EQ(twin.log.count("🚫 DEACTIVATE ignored client=" + other->clientID()), 1u);
  EXPECT_EQ(twin.bridge.activate(sticky, twin.editor), Bridge::ActivationEvent::stickyRestored);
  EXPECT_EQ(twin.log.count("🟡 ACTIVATE sticky restored"), 1u);
  EXPECT_EQ(twin.world.field(twin.field)->marked, (platform::sim::TextRange{0, 11}));  // still shown there
}

TEST(BridgeLiveRoute, VanishedFieldCommitsShownTextAndASwitchAwayEndsTheWaitingRoute) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("hello world");
  twin.sent.clear();

  // The user goes to the chat application: the focus change commits the field's composition.
  ASSERT_TRUE(twin.world.focusField(twin.chatField));
  EXPECT_EQ(twin.value(twin.field), u"hello world");
  EXPECT_EQ(twin.world.field(twin.field)->marked.location, platform::sim::NSNotFound);
  EXPECT_EQ(twin.log.count("🟠 FIELD GONE commitComposition client=" + route.stickyClientID + ": route=" +
                           route.routeID.uuidString().substr(0, 8) +
                           " committed shown text len=11 realized=11 tracked={0,11} clientMarked={0,11}; the route "
                           "waits for a client in pid " + std::to_string(twin.editor)),
            1u);
  EXPECT_TRUE(twin.bridge.isIdle());
  // Another application is in front: the waiting route ends at once, with what reached the field.
  EXPECT_EQ(twin.log.count("🟠 SWITCHED AWAY while route=" + route.routeID.uuidString().substr(0, 8) +
                           " waited for a client: dictation ended realized=11"),
            1u);
  ASSERT_FALSE(twin.sent.empty());
  EXPECT_EQ(twin.sent.front(), (protocol::InputToTamsel{protocol::InputToTamsel::ContextLost{true, 11}}));
  EXPECT_TRUE(twin.bridge.routeRetired());
}

TEST(BridgeLiveRoute, LinkLossCommitsShownTextAndEndsTheRoute) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  twin.showLiveRoute("dictated words");
  twin.bridge.appDisconnected();
  EXPECT_EQ(twin.value(twin.field), u"dictated words");
  EXPECT_EQ(twin.log.count("🟠 app disconnected: ending live route committedLen=14 reachable=true"), 1u);
  EXPECT_TRUE(twin.bridge.isIdle());
  EXPECT_TRUE(twin.bridge.routeRetired());
  twin.bridge.appDisconnected();  // idle: only the generation moves
  EXPECT_EQ(twin.bridge.linkGeneration(), 2u);
  EXPECT_EQ(twin.log.count("app disconnected"), 1u);
}

TEST(BridgeLiveRoute, ShutdownRetirementCommitsOnlyWhenAsked) {
  for (bool commit : {true, false}) {
    ImeTwin twin;
    ASSERT_TRUE(twin.world.focusField(twin.field));
    twin.showLiveRoute("four words right here");
    twin.bridge.retireForShutdown(commit);
    EXPECT_EQ(twin.log.count(std::string("SHUTDOWN retired live route committedLen=") + (commit ? "21" : "0") +
                             " reachable=true"),
              1u);
    EXPECT_EQ(twin.world.field(twin.field)->marked.location == platform::sim::NSNotFound, commit);
    EXPECT_EQ(twin.log.count("SHUTDOWN route live → idle; controllers=1 [pids " + std::to_string(twin.editor) + "]"),
              1u);
    EXPECT_TRUE(twin.bridge.isIdle());
  }
}

TEST(TamselInputController, KeysGoOnToTheClient) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto before = twin.sent.size();
  for (auto type : {platform::sim::KeyEventType::keyDown, platform::sim::KeyEventType::keyUp}) {
    twin.world.injectKey({.type = type, .keyCode = 0, .characters = "a"});
  }
  EXPECT_EQ(twin.value(twin.field), u"a");  // the key reached the field: the input method consumed nothing
  EXPECT_EQ(twin.sent.size(), before);
}

}  // namespace
}  // namespace tamsel::input_method
