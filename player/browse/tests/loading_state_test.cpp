// LoadingState: what shows after first loads, failures, "Try Again" and silent reloads, and that an
// older answer never overwrites a newer one when loads overlap.
#include "player/browse/loading_state.h"

#include <deque>

#include <gtest/gtest.h>

#include "platform/async/continuation.h"
#include "platform/async/main_queue.h"

namespace tamsel::player::browse {
namespace {

using Answer = std::expected<int, std::string>;
using platform::async::CheckedContinuation;

// Loads that wait until the test answers them, oldest first or by number.
struct ScriptedLoads {
  std::vector<CheckedContinuation<Answer>> waiting;
  LoadingState<int>::Load load() {
    return [this]() -> platform::async::Async<Answer> {
      co_return co_await platform::async::withCheckedContinuation<Answer>(
          [this](CheckedContinuation<Answer> continuation) { waiting.push_back(std::move(continuation)); });
    };
  }
};

struct LoadingStateTest : ::testing::Test {
  void settle() { main.runPending(); }
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  ScriptedLoads loads;
  int changes = 0;
  std::shared_ptr<LoadingState<int>> state = LoadingState<int>::make(loads.load(), main, [this] { ++changes; });
  using Shows = LoadingState<int>::Shows;
};

TEST_F(LoadingStateTest, FailureThenTryAgainShowsTheSpinnerUntilTheLoadEnds) {
  state->shown();
  settle();
  ASSERT_EQ(loads.waiting.size(), 1u);
  EXPECT_EQ(state->shows(), Shows::spinner);
  loads.waiting[0].resume(std::unexpected<std::string>("HTTP 500 for GET /Items"));
  settle();
  EXPECT_EQ(state->shows(), Shows::error);
  EXPECT_EQ(*state->error(), "HTTP 500 for GET /Items");
  state->retry();
  EXPECT_EQ(state->shows(), Shows::spinner);  // the old text goes at once
  settle();
  loads.waiting[1].resume(7);
  settle();
  EXPECT_EQ(state->shows(), Shows::content);
  EXPECT_EQ(*state->value(), 7);
  state->shown();  // shown again with a value: no new load
  settle();
  EXPECT_EQ(loads.waiting.size(), 2u);
}

TEST_F(LoadingStateTest, SilentReloadsReplaceOnSuccessAndKeepWhatIsShownOnFailure) {
  state->shown();
  settle();
  loads.waiting[0].resume(std::unexpected<std::string>("offline"));
  settle();
  state->revisionChanged();  // while the error shows: a failed silent reload leaves it
  settle();
  loads.waiting[1].resume(std::unexpected<std::string>("still offline"));
  settle();
  EXPECT_EQ(*state->error(), "offline");
  state->revisionChanged();  // a successful one replaces the error view with the content
  settle();
  loads.waiting[2].resume(1);
  settle();
  EXPECT_EQ(state->shows(), Shows::content);
  state->revisionChanged();  // content shown, reload fails: the content stays, no error text
  settle();
  loads.waiting[3].resume(std::unexpected<std::string>("gone"));
  settle();
  EXPECT_EQ(state->shows(), Shows::content);
  EXPECT_EQ(*state->value(), 1);
}

TEST_F(LoadingStateTest, AnOlderAnswerNeverOverwritesANewerOne) {
  state->shown();
  settle();
  state->revisionChanged();  // a revision during the first load
  settle();
  ASSERT_EQ(loads.waiting.size(), 2u);
  loads.waiting[1].resume(2);  // the later load answers first
  settle();
  EXPECT_EQ(*state->value(), 2);
  loads.waiting[0].resume(1);  // the older answer comes late: dropped
  settle();
  EXPECT_EQ(*state->value(), 2);
  const int told = changes;
  state->detach();  // the view went: a later answer is stored but nobody is told
  state->revisionChanged();
  settle();
  loads.waiting[2].resume(3);
  settle();
  EXPECT_EQ(changes, told);
}

}  // namespace
}  // namespace tamsel::player::browse
