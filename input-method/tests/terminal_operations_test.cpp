// Terminal operations through the dispatch and the Bridge on the in-process desktop: the held commit
// of a waiting route, each operation answered once and its repeats from memory (also after a
// reconnect), the clear and the abandon, the submit decision with its route-bound Return, the user
// typing into a route, and a client that knows no ranges.
#include <gtest/gtest.h>

#include "input-method/tests/ime_twin.h"
#include "input-method/tests/scripted_client.h"

namespace tamsel::input_method {
namespace {

using namespace std::chrono_literals;
using platform::sim::NSNotFound;
using platform::sim::TextRange;
using protocol::InputToTamsel;
using protocol::TamselToInput;
using testing::ImeTwin;
using Terminal = protocol::TamselIMETerminalReplyStatus;
using Completion = protocol::TamselIMERouteCompletionReplyStatus;

InputToTamsel terminal(const platform::Uuid& id, Terminal status) {
  return InputToTamsel{InputToTamsel::TerminalReply{id, status}};
}
InputToTamsel completion(const platform::Uuid& id, std::uint64_t revision, Completion status) {
  return InputToTamsel{InputToTamsel::RouteCompletionReply{id, revision, status}};
}

// The replies of one delivery, sent through its own callback (a connection of its own).
std::vector<InputToTamsel> deliverOn(ImeTwin& twin, TamselToInput::Cases message) {
  auto replies = std::make_shared<std::vector<InputToTamsel>>();
  twin.dispatch.handle(TamselToInput{std::move(message)}, [replies](const InputToTamsel& m) { replies->push_back(m); });
  twin.main.runAll();
  return *replies;
}

// A route waiting for a client in the editor, which is in front with no field focused.
platform::Uuid waitingRoute(ImeTwin& twin) {
  EXPECT_TRUE(twin.world.activate(twin.editor));
  auto routeID = platform::Uuid::random();
  twin.bridge.setPhase(common::ImePhase::dictating, routeID, true);
  EXPECT_EQ(twin.bridge.routeWait().waitingRouteID(), routeID);
  return routeID;
}

TEST(HeldCommit, WaitsForAClientInItsAppAndIsSettledThroughTheFirstCallback) {
  ImeTwin twin;
  auto routeID = waitingRoute(twin);
  auto operation = platform::Uuid::random();
  auto first = std::make_shared<std::vector<InputToTamsel>>();
  twin.dispatch.handle(TamselToInput{TamselToInput::CommitText{operation, routeID, "Held words", false, 0}},
                       [first](const InputToTamsel& m) { first->push_back(m); });
  twin.main.runAll();
  EXPECT_EQ(*first, std::vector<InputToTamsel>{terminal(operation, Terminal::deferred)});
  EXPECT_EQ(twin.log.count("⏳ commitText held textLen=10 route=" + routeID.uuidString().substr(0, 8) +
                           ": no client yet; up to 1500 ms for one in its app"),
            1u);
  // A repeat while held: deferred again, no second hold.
  EXPECT_EQ(deliverOn(twin, TamselToInput::CommitText{operation, routeID, "Held words", false, 0}),
            std::vector<InputToTamsel>{terminal(operation, Terminal::deferred)});
  EXPECT_EQ(twin.log.count("⏳ commitText held"), 1u);

  twin.clock.advance(1000ms);
  ASSERT_TRUE(twin.world.focusField(twin.field));
  EXPECT_EQ(twin.log.count("heldCommit=true"), 1u);
  EXPECT_EQ(twin.value(twin.field), u"Held words");
  EXPECT_EQ(twin.marked(twin.field).location, NSNotFound);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(first->back(), terminal(operation, Terminal::accepted));
  EXPECT_TRUE(std::holds_alternative<PendingSubmitDecisionRoute>(twin.bridge.state()));
  twin.clock.advance(1000ms);  // the cancelled expiry does nothing
  EXPECT_EQ(twin.log.count("found no client"), 0u);
  EXPECT_EQ(first->size(), 2u);
}

TEST(HeldCommit, ExpiresAfterItsGraceAndIsRejected) {
  ImeTwin twin;
  auto routeID = waitingRoute(twin);
  auto operation = platform::Uuid::random();
  twin.deliver(TamselToInput::CommitText{operation, routeID, "never shown", false, 0});
  twin.clock.advance(1499ms);
  EXPECT_EQ(twin.sentOf<InputToTamsel::TerminalReply>().size(), 1u);
  twin.clock.advance(1ms);
  EXPECT_EQ(twin.log.count("🟠 commitText held for route=" + routeID.uuidString().substr(0, 8) +
                           " found no client in 1500 ms: refused, the app keeps the text"),
            1u);
  EXPECT_EQ(twin.log.count("🟠 held commit operation=" + operation.uuidString() + " refused: it reached no field"), 1u);
  EXPECT_EQ(twin.sent.back(), terminal(operation, Terminal::rejected));
  // The remembered answer stays rejected.
  EXPECT_EQ(deliverOn(twin, TamselToInput::CommitText{operation, routeID, "never shown", false, 0}),
            std::vector<InputToTamsel>{terminal(operation, Terminal::rejected)});
}

TEST(TerminalMemory, EachOperationIsCarriedOutOnceAndRepeatsAreAnsweredAfterAReconnect) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("hello world");
  auto operation = platform::Uuid::random();
  EXPECT_EQ(deliverOn(twin, TamselToInput::CommitText{operation, route.routeID, "Hello world", false, 0}),
            std::vector<InputToTamsel>{terminal(operation, Terminal::accepted)});
  EXPECT_EQ(twin.value(twin.field), u"Hello world");
  EXPECT_EQ(deliverOn(twin, TamselToInput::ResolveSubmit{operation, route.routeID, 1, false}),
            std::vector<InputToTamsel>{completion(operation, 1, Completion::accepted)});
  EXPECT_TRUE(twin.bridge.isIdle());

  // The link is lost and comes back; the application replays what it has not seen answered.
  twin.bridge.appDisconnected();
  EXPECT_EQ(deliverOn(twin, TamselToInput::CommitText{operation, route.routeID, "Hello world", false, 0}),
            (std::vector<InputToTamsel>{terminal(operation, Terminal::duplicate),
                                        completion(operation, 1, Completion::accepted)}));
  EXPECT_EQ(deliverOn(twin, TamselToInput::ResolveSubmit{operation, route.routeID, 1, false}),
            std::vector<InputToTamsel>{completion(operation, 1, Completion::duplicate)});
  EXPECT_EQ(twin.value(twin.field), u"Hello world");  // never inserted twice
  EXPECT_EQ(twin.log.count("🟢 commitText applying"), 1u);
}

TEST(TerminalMemory, StopClearsTheRouteAndIsRefusedOnceTextIsCommitted) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("scratch that");
  auto stop = platform::Uuid::random();
  EXPECT_EQ(deliverOn(twin, TamselToInput::StopDictating{stop, route.routeID}),
            std::vector<InputToTamsel>{terminal(stop, Terminal::accepted)});
  EXPECT_EQ(twin.value(twin.field), u"");
  EXPECT_EQ(twin.marked(twin.field).length, 0);  // the composition is cancelled: no marked text left
  EXPECT_TRUE(twin.bridge.isIdle());

  auto second = twin.showLiveRoute("keep this");
  auto commit = platform::Uuid::random();
  deliverOn(twin, TamselToInput::CommitText{commit, second.routeID, "Keep this", false, 0});
  auto late = platform::Uuid::random();
  EXPECT_EQ(deliverOn(twin, TamselToInput::StopDictating{late, second.routeID}),
            std::vector<InputToTamsel>{terminal(late, Terminal::rejected)});
  EXPECT_EQ(twin.value(twin.field), u"Keep this");
}

TEST(TerminalMemory, AbandonRejectsTheSupersededCommitBeforeItsOwnReply) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("text");
  auto commit = platform::Uuid::random();
  deliverOn(twin, TamselToInput::CommitText{commit, route.routeID, "Text", false, 0});
  auto abandon = platform::Uuid::random();
  TamselToInput::AbandonRoute message{abandon, route.routeID, protocol::TamselIMESupersededDecision{commit, std::nullopt}};
  EXPECT_EQ(deliverOn(twin, message), (std::vector<InputToTamsel>{completion(commit, 0, Completion::rejected),
                                                                   terminal(abandon, Terminal::accepted)}));
  EXPECT_TRUE(twin.bridge.isIdle());
  // Repeats: the superseded decision's rejection again, then the remembered answer.
  EXPECT_EQ(deliverOn(twin, message), (std::vector<InputToTamsel>{completion(commit, 0, Completion::rejected),
                                                                   terminal(abandon, Terminal::duplicate)}));
  EXPECT_EQ(deliverOn(twin, TamselToInput::ResolveSubmit{commit, route.routeID, 1, true}),
            std::vector<InputToTamsel>{completion(commit, 1, Completion::rejected)});
}

TEST(TerminalMemory, AbandonOfALiveRouteLeavesNoMarkedTextBehind) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  twin.world.insertText(twin.field, u"Kept. ", {0, 0});
  auto route = twin.showLiveRoute("never mind");
  ASSERT_EQ(twin.value(twin.field), u"Kept. never mind");
  auto abandon = platform::Uuid::random();
  EXPECT_EQ(deliverOn(twin, TamselToInput::AbandonRoute{abandon, route.routeID, std::nullopt}),
            std::vector<InputToTamsel>{terminal(abandon, Terminal::accepted)});
  EXPECT_EQ(twin.value(twin.field), u"Kept. ");
  EXPECT_EQ(twin.marked(twin.field).length, 0);
  EXPECT_TRUE(twin.bridge.isIdle());
  EXPECT_TRUE(twin.bridge.routeRetired());
}

TEST(RouteReturn, IsRequestedAfterTheDelayForTheExactFieldAndCompletesOnTheReply) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("send it");
  auto operation = platform::Uuid::random();
  EXPECT_EQ(deliverOn(twin, TamselToInput::CommitText{operation, route.routeID, "Send it", true, 100}),
            (std::vector<InputToTamsel>{terminal(operation, Terminal::accepted),
                                        completion(operation, 0, Completion::deferred)}));
  twin.sent.clear();
  twin.clock.advance(99ms);
  EXPECT_TRUE(twin.sentOf<InputToTamsel::RouteReturnRequest>().empty());
  twin.clock.advance(1ms);
  EXPECT_EQ(twin.sentOf<InputToTamsel::RouteReturnRequest>(),
            (std::vector<InputToTamsel::RouteReturnRequest>{{operation, 0}}));
  EXPECT_EQ(twin.log.count("🟢 ROUTE RETURN authorized operation=" + operation.uuidString()), 1u);
  EXPECT_EQ(deliverOn(twin, TamselToInput::RouteReturnReply{operation, 0, protocol::TamselIMERouteReturnReplyStatus::accepted}),
            std::vector<InputToTamsel>{completion(operation, 0, Completion::accepted)});
  EXPECT_TRUE(twin.bridge.isIdle());
}

TEST(RouteReturn, IsDroppedWhenTheFieldStaysAwayAndAskedForWhenItComesBack) {
  for (bool comesBack : {false, true}) {
    ImeTwin twin;
    ASSERT_TRUE(twin.world.focusField(twin.field));
    auto route = twin.showLiveRoute("send it");
    auto operation = platform::Uuid::random();
    deliverOn(twin, TamselToInput::CommitText{operation, route.routeID, "Send it", true, 100});
    ASSERT_TRUE(twin.world.focusField(twin.chatField));  // the user switches away before the Return
    twin.clock.advance(100ms);
    EXPECT_EQ(twin.log.count("🟡 ROUTE RETURN due operation=" + operation.uuidString() +
                             " but its target is not in front; dropping it unless it is back within 400 ms"),
              1u);
    if (comesBack) {
      twin.clock.advance(200ms);
      ASSERT_TRUE(twin.world.focusField(twin.field));
      EXPECT_EQ(twin.sentOf<InputToTamsel::RouteReturnRequest>(),
                (std::vector<InputToTamsel::RouteReturnRequest>{{operation, 0}}));
      twin.clock.advance(400ms);
      EXPECT_TRUE(std::holds_alternative<PendingReturnRoute>(twin.bridge.state()));  // requested: not dropped
    } else {
      twin.clock.advance(400ms);
      EXPECT_TRUE(twin.sentOf<InputToTamsel::RouteReturnRequest>().empty());
      EXPECT_EQ(twin.log.count("(target still not in front)"), 1u);
      EXPECT_EQ(twin.sent.back(), completion(operation, 0, Completion::accepted));
      EXPECT_TRUE(twin.bridge.isIdle());
    }
    EXPECT_EQ(twin.value(twin.field), u"Send it");
  }
}

TEST(UserTyping, KeyIntoALiveRouteCommitsWhatIsShownAndRetiresTheRoute) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  twin.showLiveRoute("hello world");
  twin.sent.clear();
  twin.world.injectKey({.type = platform::sim::KeyEventType::keyDown, .keyCode = 7, .characters = "x"});
  EXPECT_EQ(twin.value(twin.field), u"hello worldx");
  EXPECT_EQ(twin.marked(twin.field).location, NSNotFound);
  EXPECT_EQ(twin.sentOf<InputToTamsel::KeyEvent>(),
            (std::vector<InputToTamsel::KeyEvent>{{"typed", 7, ""}}));
  EXPECT_EQ(twin.log.count("🟠 user typed into a live route: shown text committed, route retired committedLen=11"), 1u);
  EXPECT_TRUE(twin.bridge.routeRetired());
  twin.bridge.updateTranscript("hello world again", 0, 0);
  EXPECT_EQ(twin.log.count("⏭️ updateTranscript ignored — route retired (external commit)"), 1u);
  // A key with no route of this controller sends nothing.
  twin.world.injectKey({.type = platform::sim::KeyEventType::keyDown, .keyCode = 8, .characters = "y"});
  EXPECT_EQ(twin.sentOf<InputToTamsel::KeyEvent>().size(), 1u);
}

TEST(ClientWithoutRanges, ADictationRunsAndEveryOperationIsAnsweredOnce) {
  ImeTwin twin;
  auto client = std::make_shared<testing::ScriptedClient>();  // no ranges, no text, no application
  auto controller = std::make_shared<ControllerRef>(ControllerRef{platform::Uuid::random(), client});
  twin.bridge.activate(controller, std::nullopt);
  auto routeID = platform::Uuid::random();
  twin.deliver(TamselToInput::SetPhase{1, routeID, true, "dictating"});
  ASSERT_FALSE(twin.bridge.isIdle());
  twin.deliver(TamselToInput::SetMarkedText{"words nobody can place", 0, 0, std::nullopt});
  twin.runFrames(30);
  EXPECT_EQ(twin.log.count("🟠 ANCHOR client reported no selection; composing at its insertion point"), 1u);
  EXPECT_EQ(twin.log.count("📍 COMPOSITION RECT none: marked location unknown"), 1u);
  auto operation = platform::Uuid::random();
  auto replies = deliverOn(twin, TamselToInput::CommitText{operation, routeID, "Words nobody can place", false, 0});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].name(), "terminalReply");
  auto stop = platform::Uuid::random();
  EXPECT_EQ(deliverOn(twin, TamselToInput::StopDictating{stop, routeID}).size(), 1u);
  EXPECT_GT(client->changes, 0);
}

}  // namespace
}  // namespace tamsel::input_method
