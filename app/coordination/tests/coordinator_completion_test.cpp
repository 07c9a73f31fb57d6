// The coordinator after a completion: nothing of the session is kept, the key works again at once,
// waiters wake in order, and a commit that never went through the key's finalizing still seals a gate.
#include <gtest/gtest.h>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/tests/coordinator_rig.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using Completion = TamselManagedSessionCompletion;

// Holds the key past the push-to-talk delay and releases it: a committed dictation.
std::shared_ptr<Session> holdAndRelease(CoordinatorRig& rig) {
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  auto session = rig.speaking();
  rig.advance(std::chrono::milliseconds(310));
  EXPECT_EQ(rig.coordinator->hotkeyState().which(), Case::pushToTalk);
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  return session;
}

TEST(ResidentCoordinatorCompletion, EachCompletionForgetsTheSessionAndTheNextPressStartsAnother) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  std::vector<platform::Uuid> seen;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto session = holdAndRelease(rig);
    ASSERT_TRUE(session);
    seen.push_back(session->id());
    EXPECT_EQ(coordinator.finalizingSession(), session);

    // Two waiters, registered in order, wake in that order once the completion is handled.
    std::vector<int> woke;
    auto first = platform::async::spawn(rig.main.executor(), [&]() -> Async<void> {
      co_await coordinator.waitForCompletion(session->id());
      woke.push_back(1);
    });
    auto second = platform::async::spawn(rig.main.executor(), [&]() -> Async<void> {
      co_await coordinator.waitForCompletion(session->id());
      woke.push_back(2);
    });
    rig.main.runPending();
    EXPECT_TRUE(woke.empty());

    const auto completion = rig.completion(session->id());
    ASSERT_TRUE(completion);
    EXPECT_TRUE(std::holds_alternative<Completion::Committed>(completion->value));
    ASSERT_TRUE(rig.pump([&] { return first.isFinished() && second.isFinished() && !coordinator.keepsSession(session->id()); }));
    EXPECT_EQ(woke, (std::vector<int>{1, 2}));
    EXPECT_FALSE(coordinator.finalizingSession());
    EXPECT_TRUE(coordinator.liveSessionIDs().empty());
    EXPECT_FALSE(coordinator.hasSessionPresentations());

    // A waiter for a session already handled returns at once.
    auto late = platform::async::spawn(rig.main.executor(), coordinator.waitForCompletion(session->id()));
    EXPECT_TRUE(rig.pump([&] { return late.isFinished(); }));
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  EXPECT_EQ(rig.eventsOf<TamselResidentCoordinatorEvent::SessionCompleted>().size(), 3u);
  EXPECT_TRUE(rig.sink.linesStartingWith("SESSION: finalizing session=").empty()) << "no watchdog";
}

TEST(ResidentCoordinatorCompletion, StopWakesEveryWaiter) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto session = rig.speaking();
  ASSERT_TRUE(session);
  auto waiting = platform::async::spawn(rig.main.executor(), coordinator.waitForCompletion(session->id()));
  rig.main.runPending();
  EXPECT_FALSE(waiting.isFinished());
  rig.stop();
  EXPECT_TRUE(waiting.isFinished());
  EXPECT_FALSE(coordinator.keepsSession(session->id()));
}

// A commit asked of the session alone, without the key's finalizing, still has a gate to seal, so
// an applied commit completes committed instead of failed with its route abandoned.
TEST(ResidentCoordinatorCompletion, ACommitEndedWithoutFinalizingCompletesCommitted) {
  CoordinatorRig rig;
  rig.stt->result.text = "hello";
  auto& coordinator = rig.started();
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto session = rig.speaking();
  ASSERT_TRUE(session);
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  ASSERT_EQ(coordinator.hotkeyState().which(), Case::locked);

  coordinator.scheduleEnd(session, ResidentDictationCoordinator::SessionEndAction::commit(false));
  const auto completion = rig.completion(session->id());
  ASSERT_TRUE(completion);
  EXPECT_EQ(*completion, (Completion{Completion::Committed{session->id(), "hello", false}}));
  EXPECT_FALSE(rig.presentationHas("abandonRoute"));
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(session->id()); }));
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle) << "the gesture's session completed";
}

}  // namespace
}  // namespace tamsel::app::coordination
