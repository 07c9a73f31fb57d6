// The injection task over a real session: the injected audio replaces the microphone, is paced on
// the session's clock, and ends the session once capture has taken all of it.
#include <gtest/gtest.h>

#include "app/coordination/session.h"
#include "app/coordination/tests/session_rig.h"

namespace tamsel::app::coordination {
namespace {

using testing::run;
using testing::SessionRig;

struct Injected {
  explicit Injected(Session::Injection injection)
      : samples(static_cast<std::int64_t>(injection.samples.size())), rate(injection.rateMultiple) {
    auto p = rig.parameters();
    id = p.id;
    {
      std::lock_guard lock(rig.mutex);
      rig.gate.begin(id, false);
    }
    session = rig.make(p);
    session->inject(std::move(injection));
    started = rig.memory.clock.now();
    run(session->start("en", 200));
  }
  // The silent tail can outlive the session's completion and holds the session on the rig's clock.
  ~Injected() { until([&] { return session.use_count() == 1; }); }
  // Moves the clock `step` at a time, each time once the session's tasks sleep on it and capture has
  // taken every chunk due by then (it runs on its own thread: a sleeping task alone does not say it
  // has caught up), until `done`.
  bool until(const std::function<bool()>& done, int steps = 5000,
             platform::Clock::Duration step = std::chrono::milliseconds(1)) {
    for (int i = 0; i < steps; ++i) {
      if (done()) return true;
      testing::eventually([&] { return done() || (rig.memory.clock.pendingWakes() > 0 && caughtUp()); },
                          std::chrono::seconds(5));
      if (done()) return true;
      rig.memory.clock.advance(step);
    }
    return done();
  }
  // Chunk k is sent k intervals after the start (all at once when unpaced).
  bool caughtUp() const {
    auto due = samples;
    if (rate > 0) {
      const auto chunks = static_cast<std::int64_t>(elapsed() * rate / 0.02 + 1e-9) + 1;
      due = std::min(samples, chunks * static_cast<std::int64_t>(Session::injectionChunk));
    }
    return captured() >= due;
  }
  double elapsed() const { return std::chrono::duration<double>(rig.memory.clock.now() - started).count(); }
  std::int64_t captured() const { return session->diag()->snapshot().capturedSamples; }

  std::int64_t samples;
  double rate;
  SessionRig rig;
  platform::Uuid id;
  std::shared_ptr<Session> session;
  platform::Clock::Instant started;
};

TEST(SessionInjectionTest, InjectedAudioIsCapturedPacedAndEndsTheSessionWithItsMode) {
  struct Case {
    const char* name;
    std::size_t samples;
    double rate;
    std::optional<capture::EndMode> mode;
    double capturedBy;  // clock seconds by which capture has taken every sample (at most)
    bool committed;
  };
  const Case cases[] = {
      {"321 samples unpaced, no mode: a commit", 321, 0, std::nullopt, 0.01, true},
      {"one second at real time", 16000, 1, capture::EndMode::commit(false), 1.0, true},
      {"an empty buffer ends at once", 0, 1, std::nullopt, 0.0, true},
      {"cancel", 3200, 2, capture::EndMode::cancel(), 0.1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Injected injected({testing::speech(c.samples), c.mode, c.rate});
    EXPECT_EQ(injected.rig.memory.engine->registeredCaptureCount(), 0u) << "no microphone";
    EXPECT_EQ(injected.rig.memory.engine->state(), capture::AudioEngine::State::cold);
    ASSERT_TRUE(injected.until([&] { return injected.captured() >= static_cast<std::int64_t>(c.samples); }));
    EXPECT_LE(injected.elapsed(), c.capturedBy + 0.002);
    if (c.rate == 1 && c.samples == 16000) {
      EXPECT_GE(injected.elapsed(), 0.97) << "paced: 20 ms per chunk";
    }
    ASSERT_TRUE(injected.until([&] { return !injected.rig.completed().empty(); }));
    const auto results = injected.rig.completed();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::holds_alternative<SessionResult::Committed>(results[0].value), c.committed);
    EXPECT_EQ(std::holds_alternative<SessionResult::Cancelled>(results[0].value), !c.committed);
    EXPECT_TRUE(injected.until([&] { return !run(injected.session->state()).tasksRunning; })) << "the tail ends too";
  }
}

TEST(SessionInjectionTest, LateWakesDoNotSlowThePace) {
  // Every wake 10 ms late (the clock moves 30 ms at a time past 20 ms chunks): ten chunks are still
  // all taken by 200 ms plus one step, where waits counted from each late wake would take 300 ms.
  Injected injected({testing::speech(3200), capture::EndMode::commit(false), 1});
  ASSERT_TRUE(injected.until([&] { return injected.captured() >= 3200; }, 100, std::chrono::milliseconds(30)));
  EXPECT_LE(injected.elapsed(), 0.2 + 0.03 + 1e-9);
  ASSERT_TRUE(injected.until([&] { return !run(injected.session->state()).tasksRunning; }));
}

TEST(SessionInjectionTest, ASessionThatCompletedBeforeItsEndIsNotEndedAgain) {
  Injected injected({testing::speech(16000), std::nullopt, 1});
  ASSERT_TRUE(injected.until([&] { return injected.captured() >= 3200; }));
  run(injected.session->abort());
  ASSERT_TRUE(injected.until([&] { return !run(injected.session->state()).tasksRunning; }));
  injected.rig.memory.clock.advance(std::chrono::seconds(2));
  const auto results = injected.rig.completed();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SessionResult::Aborted>(results[0].value));
}

}  // namespace
}  // namespace tamsel::app::coordination
