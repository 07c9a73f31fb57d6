// The route through the Bridge on the in-process desktop: the claim table (sticky claim, a wait for
// a client in the frontmost application, blocked, commit-only clients), the reveal of a scripted
// transcript as marked text and real text, and the final text's shape at the caret.
#include <gtest/gtest.h>

#include "input-method/bridge_helpers.h"
#include "input-method/tests/ime_twin.h"

namespace tamsel::input_method {
namespace {

using common::ImePhase;
using platform::sim::NSNotFound;
using platform::sim::TextRange;
using protocol::TamselToInput;
using testing::ImeTwin;

TEST(RouteClaim, FocusedFieldIsClaimedStickyAndTheReplyCarriesItsApplication) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto client = twin.bridge.controller()->clientID();
  auto routeID = platform::Uuid::random();
  twin.deliver(TamselToInput::SetPhase{7, routeID, true, "dictating"});
  auto replies = twin.sentOf<protocol::InputToTamsel::PhaseReply>();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].reqId, 7u);
  EXPECT_EQ(replies[0].bound, "org.example.editor");
  ASSERT_TRUE(replies[0].selection);
  EXPECT_EQ(replies[0].selection->length, 0);
  EXPECT_EQ(twin.log.count("🟢 setPhase phase=dictating sticky claimed client=" + client), 1u);
  EXPECT_EQ(twin.log.count("INPUT LINK: setPhase dictating → bound=org.example.editor"), 1u);
  // The claim measured where the text goes.
  EXPECT_FALSE(twin.sentOf<protocol::InputToTamsel::CompositionRect>().empty());

  // A generic replay of another route changes nothing; a finalizing replay of this one is an update.
  twin.deliver(TamselToInput::SetPhase{8, platform::Uuid::random(), false, "dictating"});
  EXPECT_EQ(twin.log.count("🚫 BLOCKED generic setPhase replay cannot replace live route=" + routeID.uuidString()), 1u);
  twin.deliver(TamselToInput::SetPhase{9, routeID, false, "finalizing"});
  EXPECT_EQ(twin.log.count("🟡 setPhase phase=finalizing client=" + client + " sticky=" + client), 1u);
  EXPECT_EQ(twin.sentOf<protocol::InputToTamsel::PhaseReply>().back().selection, std::nullopt);
  EXPECT_EQ(std::get<LiveRoute>(twin.bridge.state()).routeID, routeID);
}

TEST(RouteClaim, WithoutAClientTheRouteWaitsInTheFrontmostAppAndIsClaimedThere) {
  ImeTwin twin;
  // No application in front: nothing to wait in.
  auto blocked = platform::Uuid::random();
  EXPECT_EQ(twin.bridge.setPhase(ImePhase::dictating, blocked, true), "");
  EXPECT_EQ(twin.log.count("🚫 BLOCKED setPhase phase=dictating client=- no active client"), 1u);

  ASSERT_TRUE(twin.world.activate(twin.editor));
  auto routeID = platform::Uuid::random();
  EXPECT_EQ(twin.bridge.setPhase(ImePhase::dictating, routeID, true), "");
  EXPECT_EQ(twin.log.count("⏳ setPhase phase=dictating client=- no active client: route=" +
                           routeID.uuidString().substr(0, 8) + " waits for a client in pid " +
                           std::to_string(twin.editor)),
            1u);
  twin.bridge.updateTranscript("Hello there", 0, 0);  // kept by the waiting route
  EXPECT_TRUE(twin.bridge.isIdle());

  ASSERT_TRUE(twin.world.focusField(twin.field));
  ASSERT_FALSE(twin.bridge.isIdle());
  EXPECT_EQ(twin.log.count("claimed waiting route=" + routeID.uuidString().substr(0, 8) +
                           " phase=dictating replayLen=11 frozen=0 alreadyInField=0 heldCommit=false"),
            1u);
  EXPECT_EQ(twin.value(twin.field), u"Hello there");
  EXPECT_EQ(twin.marked(twin.field), (TextRange{0, 11}));
  EXPECT_FALSE(twin.sentOf<protocol::InputToTamsel::CompositionRect>().empty());
  EXPECT_EQ(twin.sentNames().back(), "attach");  // the controller's answer to the claim
}

TEST(RouteClaim, CommitOnlyApplicationGetsRealTextOnly) {
  ImeTwin twin;
  ASSERT_TRUE(twin.settings->set(platform::DefaultsValue(platform::DefaultsArray{
                                     platform::DefaultsValue(std::string("org.example.editor"))}),
                                 "dictation.commitOnlyApps"));
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("some words");
  EXPECT_TRUE(route.commitOnly);
  EXPECT_EQ(twin.log.count("🟢 commit-only client org.example.editor: real text only, no marked text"), 1u);
  twin.runFrames(200);
  EXPECT_EQ(twin.marked(twin.field).location, NSNotFound);
  EXPECT_EQ(twin.value(twin.field), u"");  // nothing finalized: nothing handed over yet

  auto operation = platform::Uuid::random();
  twin.deliver(TamselToInput::CommitText{operation, route.routeID, "some words", false, 0});
  EXPECT_EQ(twin.value(twin.field), u"some words");
  EXPECT_EQ(twin.marked(twin.field).location, NSNotFound);
}

TEST(LiveText, RevealGrowsMarkedTextAndHandsFinalizedTextOverOnce) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("");
  std::u16string transcript = u"one two three four five. six seven";
  twin.bridge.updateTranscript("one two three four five. six seven", 0, 800);
  std::int64_t lastMarked = 0;
  bool grew = false;
  for (int frame = 0; frame < 120; ++frame) {
    twin.runFrames(1);
    auto field = *twin.world.field(twin.field);
    // The field always holds the revealed part of the transcript, once: committed text, then marked.
    ASSERT_LE(field.value.size(), transcript.size());
    EXPECT_EQ(field.value, transcript.substr(0, field.value.size())) << frame;
    if (field.marked.location != NSNotFound) {
      grew |= field.marked.length > lastMarked && lastMarked > 0;
      lastMarked = field.marked.length;
    }
  }
  EXPECT_TRUE(grew);
  EXPECT_EQ(twin.value(twin.field), transcript);

  // The first sentence becomes final: the animator hands it over as real text once.
  twin.bridge.updateTranscript("one two three four five. six seven", 25, 0);
  twin.runFrames(120);
  auto field = *twin.world.field(twin.field);
  EXPECT_EQ(field.value, transcript);
  EXPECT_EQ(field.marked.location, 25);
  EXPECT_EQ(std::get<LiveRoute>(twin.bridge.state()).animator->committedLen(), 25);
  EXPECT_FALSE(twin.bridge.animationRunning());

  // The final commit inserts only what was not handed over, in place of the marked text.
  twin.deliver(TamselToInput::CommitText{platform::Uuid::random(), route.routeID,
                                         "one two three four five. six seven", false, 0});
  EXPECT_EQ(twin.value(twin.field), transcript);
  EXPECT_EQ(twin.marked(twin.field).location, NSNotFound);
}

TEST(RouteClaim, FieldLeftAndClaimedBackResumesAfterTheTextAlreadyThere) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  auto route = twin.showLiveRoute("hello world");
  // The platform deactivates the field's controller and activates it again (the window lost and
  // regained key focus): the route waits in between, and the same field claims it back with its
  // text already in.
  auto sticky = twin.bridge.controller();
  twin.bridge.deactivate(sticky);
  EXPECT_TRUE(twin.bridge.isIdle());
  EXPECT_EQ(twin.value(twin.field), u"hello world");
  EXPECT_EQ(twin.bridge.activate(sticky, twin.editor), Bridge::ActivationEvent::claimedWaitingRoute);
  EXPECT_EQ(twin.log.count("claimed waiting route=" + route.routeID.uuidString().substr(0, 8) +
                           " phase=dictating replayLen=11 frozen=0 alreadyInField=11 heldCommit=false"),
            1u);
  twin.bridge.updateTranscript("hello world again", 0, 0);
  twin.runFrames(5);
  EXPECT_EQ(twin.value(twin.field), u"hello world again");  // nothing inserted twice
  EXPECT_EQ(twin.marked(twin.field), (TextRange{11, 6}));
}

TEST(RouteClaim, StickyClientActivatedAgainGetsItsDisplayReplayed) {
  ImeTwin twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  twin.showLiveRoute("almost done");
  twin.deliver(protocol::TamselToInput::SetPhase{2, std::get<LiveRoute>(twin.bridge.state()).routeID, false, "finalizing"});
  // The client lost the composition on its own; the platform activates the same controller again.
  twin.world.setMarkedText(twin.field, u"", {0, 0}, {0, 11});
  ASSERT_EQ(twin.value(twin.field), u"");
  EXPECT_EQ(twin.bridge.activate(twin.bridge.controller(), twin.editor), Bridge::ActivationEvent::stickyRestored);
  EXPECT_EQ(twin.log.count("phase=finalizing replaying display"), 1u);
  EXPECT_EQ(twin.log.count("🟡 renderCurrentDisplay phase=finalizing text=almost done"), 1u);
  EXPECT_EQ(twin.value(twin.field), u"almost done");
  EXPECT_EQ(twin.marked(twin.field), (TextRange{0, 11}));
}

struct ShapeCase {
  const char* before;
  const char* after;
  const char* dictated;
  bool submit;            // without submit the application sends one space after the text
  const char16_t* field;  // the whole field after the commit
};

class FinalShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FinalShape, FinalTextJoinsTheTextAroundTheCaret) {
  const auto& shape = GetParam();
  ImeTwin twin;
  std::string before = shape.before;
  std::string after = shape.after;
  auto initial = utf16(before + after);
  ASSERT_TRUE(twin.world.focusField(twin.field));
  twin.world.insertText(twin.field, initial, {0, 0});
  auto caret = static_cast<std::int64_t>(utf16(before).size());
  twin.world.setMarkedText(twin.field, u"", {0, 0}, {caret, 0});
  twin.world.setMarkedText(twin.field, u"", {0, 0}, {NSNotFound, 0});
  ASSERT_EQ(twin.world.field(twin.field)->selection, (TextRange{caret, 0}));
  twin.deliver(TamselToInput::SetInsertionContext{before, after, caret});
  auto route = twin.showLiveRoute(shape.dictated);
  const std::string sent = std::string(shape.dictated) + (shape.submit ? "" : " ");
  twin.deliver(TamselToInput::CommitText{platform::Uuid::random(), route.routeID, sent, shape.submit, 0});
  EXPECT_EQ(twin.value(twin.field), shape.field) << utf8(twin.value(twin.field));
  EXPECT_EQ(twin.marked(twin.field).location, NSNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheCaret, FinalShape,
    ::testing::Values(ShapeCase{"hello", "", "World.", true, u"hello world."},
                      ShapeCase{"", "", "Hello there.", true, u"Hello there."},
                      ShapeCase{"Done. ", "", "Next one.", true, u"Done. Next one."},
                      ShapeCase{"say ", " now", "Hello.", true, u"say hello now"},
                      // One space between the text and what follows the caret, none before a closing mark.
                      ShapeCase{"Meet me at ", "tomorrow.", "hello world", false, u"Meet me at hello world tomorrow."},
                      ShapeCase{"Meet me at ", "tomorrow.", "hello world", true, u"Meet me at hello world tomorrow."},
                      ShapeCase{"Meet me at", "tomorrow.", "hello world", false, u"Meet me at hello world tomorrow."},
                      ShapeCase{"Meet me at", " tomorrow.", "hello world", false, u"Meet me at hello world tomorrow."},
                      ShapeCase{"Meet me at", " tomorrow.", "hello world", true, u"Meet me at hello world tomorrow."},
                      ShapeCase{"Meet me (at", ")", "hello world", false, u"Meet me (at hello world)"},
                      ShapeCase{"Meet me (at", ")", "hello world", true, u"Meet me (at hello world)"},
                      ShapeCase{"Meet me at", "", "hello world", false, u"Meet me at hello world "},
                      ShapeCase{"Meet me at", "", "hello world", true, u"Meet me at hello world"}));

}  // namespace
}  // namespace tamsel::input_method
