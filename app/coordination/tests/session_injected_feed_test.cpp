// The injected feed's shape on the session's clock: 20 ms chunks with a short last one, and the
// 0.8 s silent tail, which still runs when there was nothing to inject.
#include <gtest/gtest.h>

#include "app/coordination/session.h"
#include "app/coordination/tests/session_rig.h"

namespace tamsel::app::coordination {
namespace {

using testing::run;
using testing::SessionRig;

struct Feed {
  explicit Feed(std::size_t samples) {
    session = rig.make();
    session->inject({testing::speech(samples), std::nullopt, 1});
    started = rig.memory.clock.now();
    run(session->start("en", 200));
  }
  // The silent tail outlives the session's completion and holds the session on the rig's clock:
  // it is played out before the rig goes.
  ~Feed() { until([&] { return session.use_count() == 1; }); }
  std::int64_t captured() const { return session->diag()->snapshot().capturedSamples; }
  // Once the session's tasks wait on the clock (or `done` holds): whether `done` holds.
  bool waitsOnClock(const std::function<bool()>& done) {
    testing::eventually([&] { return done() || rig.memory.clock.pendingWakes() > 0; }, std::chrono::seconds(5));
    return done();
  }
  // Moves the clock 1 ms at a time, each time once the tasks wait on it, until `done`.
  bool until(const std::function<bool()>& done, int steps = 5000) {
    for (int i = 0; i < steps; ++i) {
      if (waitsOnClock(done)) return true;
      rig.memory.clock.advance(std::chrono::milliseconds(1));
    }
    return done();
  }
  double elapsed() const { return std::chrono::duration<double>(rig.memory.clock.now() - started).count(); }

  SessionRig rig;
  std::shared_ptr<Session> session;
  platform::Clock::Instant started;
};

TEST(SessionInjectedFeedTest, ThreeHundredTwentyOneSamplesGoOutAs320Then1) {
  Feed feed(321);
  ASSERT_TRUE(testing::eventually([&] { return feed.captured() == 320 && feed.rig.memory.clock.pendingWakes() > 0; }));
  EXPECT_FALSE(feed.waitsOnClock([&] { return feed.captured() > 320; })) << "the last sample waits for its 20 ms";
  feed.rig.memory.clock.advance(std::chrono::milliseconds(20));
  EXPECT_TRUE(testing::eventually([&] { return feed.captured() == 321; }));
  ASSERT_TRUE(feed.until([&] { return !feed.rig.completed().empty(); }));
}

TEST(SessionInjectedFeedTest, AnEmptyBufferEndsAtOnceAndStillFeedsItsSilentTail) {
  Feed feed(0);
  ASSERT_TRUE(feed.until([&] { return !feed.rig.completed().empty(); }));
  // The clock moves whenever anything sleeps on it, the tail included, so a busy machine completes
  // later on it; still well before the tail's end.
  const double completedAt = feed.elapsed();
  EXPECT_LT(completedAt, 0.5) << "it does not wait for its tail";
  EXPECT_TRUE(std::holds_alternative<SessionResult::Committed>(feed.rig.completed()[0].value));
  // The tail's 40 chunks of 20 ms keep the feed on the clock for 0.8 s.
  auto& clock = feed.rig.memory.clock;
  for (int step = 0; step < 2000 && testing::eventually([&] { return clock.pendingWakes() > 0; }, std::chrono::seconds(1)); ++step)
    clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(clock.pendingWakes(), 0u);
  EXPECT_GE(feed.elapsed(), 0.8);
  EXPECT_LE(feed.elapsed(), completedAt + 0.85);
}

}  // namespace
}  // namespace tamsel::app::coordination
