// The transport as its routing table (each operation with the local engine and with no output),
// the seek clamps, frame steps, the hold-to-seek ramp on the manual clock, and volume and mute.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "player/model/tests/model_rig.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using testing::ModelRig;
using namespace std::chrono_literals;

std::shared_ptr<ByteSource> memorySource() { return std::make_shared<DataByteSource>("a", std::vector<std::byte>(16)); }

TEST(PlayerTransport, RoutesEachOperationToTheOutputThatIsThere) {
  struct Case {
    const char* operation;
    std::function<void(PlayerModel&)> call;
    // With an engine: what the engine saw.
    std::function<bool(const testing::ScriptedEngine&)> engineSaw;
    // With no output: what the model kept.
    std::function<bool(const PlayerModel&)> kept;
  };
  const Case cases[] = {
      {"togglePlay", [](PlayerModel& m) { m.togglePlay(); },
       [](const testing::ScriptedEngine& e) { return e.pauses == 1; },
       [](const PlayerModel& m) { return m.toggles().count == 0 && m.playbackInterruption().routeLost == false; }},
      {"seek", [](PlayerModel& m) { m.seek(4, true); },
       [](const testing::ScriptedEngine& e) { return e.seeks.back() == std::make_pair(4.0, std::optional(true)); },
       [](const PlayerModel& m) { return m.time() == 0 && !m.playbackInterruption().routeLost; }},
      {"step", [](PlayerModel& m) { m.step(1); }, [](const testing::ScriptedEngine& e) { return e.seeks.size() == 1; },
       [](const PlayerModel& m) { return m.playbackInterruption().routeLost; }},
      {"setSpeed", [](PlayerModel& m) { m.setSpeed(2); }, [](const testing::ScriptedEngine& e) { return e.speed == 2.0F; },
       [](const PlayerModel& m) { return m.speed() == 2.0F; }},
      {"setVolume", [](PlayerModel& m) { m.setVolume(0.5F); },
       [](const testing::ScriptedEngine& e) { return e.volume() == 0.5F; },
       [](const PlayerModel& m) { return m.volume() == 0.5F; }},
      {"toggleMute", [](PlayerModel& m) { m.toggleMute(); }, [](const testing::ScriptedEngine& e) { return e.isMuted(); },
       [](const PlayerModel& m) { return m.isMuted(); }},
      {"setFilled", [](PlayerModel& m) { m.setFilled(true); },
       [](const testing::ScriptedEngine& e) { return e.fills == true; }, [](const PlayerModel& m) { return m.filled(); }},
      {"beginRamp", [](PlayerModel& m) { m.beginRamp(true); },
       [](const testing::ScriptedEngine& e) { return !e.seeks.empty(); },
       [](const PlayerModel& m) { return m.rampRate() == 0 && m.pendingWork() == 0; }},
  };
  for (const Case& c : cases) {
    {
      ModelRig rig;
      rig.open(memorySource(), 0, true);
      c.call(*rig.model);
      rig.queue.runPending();
      EXPECT_TRUE(c.engineSaw(rig.engine())) << c.operation << " with the local engine";
      rig.model->endRamp();
    }
    {
      ModelRig rig;
      c.call(*rig.model);
      rig.queue.runPending();
      EXPECT_TRUE(c.kept(*rig.model)) << c.operation << " with no output";
    }
  }
}

TEST(PlayerTransport, TogglingCountsAndAPauseSurvivesAReinstall) {
  ModelRig rig;
  rig.open(memorySource(), 0, true);
  rig.model->togglePlay();
  EXPECT_EQ(rig.model->toggles(), (PlayerModel::Toggle{1, false}));
  EXPECT_TRUE(rig.model->playbackInterruption().routeLost);
  rig.run([&]() -> Async<void> { co_await rig.model->selectAudio(2); });
  EXPECT_EQ(rig.engine().started, std::make_pair(0.0, false));
  rig.model->togglePlay();
  EXPECT_EQ(rig.model->toggles(), (PlayerModel::Toggle{2, true}));
  EXPECT_EQ(rig.engine().plays, 1);
  EXPECT_FALSE(rig.model->playbackInterruption().routeLost);
}

TEST(PlayerTransport, SeeksAreClampedToTheTitle) {
  const struct {
    std::optional<double> duration;
    double to;
    double landed;
  } cases[] = {{10, -5, 0}, {10, 12, 10}, {std::nullopt, 1000, 1000}, {10, 3.5, 3.5}};
  for (const auto& c : cases) {
    ModelRig rig;
    rig.open(memorySource());
    rig.engine().length = c.duration;
    rig.model->seek(c.to, std::nullopt);
    EXPECT_EQ(rig.engine().seeks.back().first, c.landed) << c.to;
    EXPECT_EQ(rig.model->time(), c.landed) << c.to;
  }
}

TEST(PlayerTransport, TheBufferedPositionLiesWithinTheTitle) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::optional<double> duration, read, buffered;
  } cases[] = {{10, 4, 4},   {10, 12, 10},  {10, -1, 0},  {10, std::nullopt, std::nullopt},
               {std::nullopt, 5, std::nullopt}, {10, nan, std::nullopt}};
  for (const auto& c : cases) {
    ModelRig rig;
    EXPECT_EQ(rig.model->buffered(), std::nullopt);  // no engine
    rig.open(memorySource());
    rig.engine().length = c.duration;
    rig.engine().bufferedTo = c.read;
    EXPECT_EQ(rig.model->buffered(), c.buffered) << c.read.value_or(-99);
  }
}

TEST(PlayerTransport, FrameStepsAimAQuarterFrameIn) {
  const struct {
    std::optional<double> frame;
    int frames;
    double landed;
  } cases[] = {{0.04, 1, 5.05}, {std::nullopt, 1, 5 + 1.0 / 24 + 1.0 / 96}, {0.04, -1, 4.97}};
  for (const auto& c : cases) {
    ModelRig rig;
    rig.open(memorySource(), 5, true);
    auto& engine = rig.engine();
    engine.frame = c.frame;
    rig.model->step(c.frames);
    EXPECT_EQ(engine.pauses, 1);
    EXPECT_NEAR(engine.seeks.back().first, c.landed, 1e-12) << c.frames;
    EXPECT_EQ(engine.seeks.back().second, std::nullopt);
  }
}

TEST(PlayerTransport, TheRampSpeedsUpInPassesOfAThirdOfASecond) {
  ModelRig rig;
  rig.open(memorySource(), 0, true);
  auto& engine = rig.engine();
  engine.length = 30;
  engine.report(PlaybackEngineState{PlaybackEngineState::Kind::playing});
  rig.queue.runPending();
  rig.model->beginRamp(true);
  rig.model->beginRamp(false);  // ignored while one runs
  const double expected[] = {0.6, 1.2, 1.8, 2.4, 3.6, 4.8, 6.0, 7.2, 9.6, 12.0};
  std::vector<double> rates;
  for (std::size_t pass = 0; pass < std::size(expected); ++pass) {
    ASSERT_TRUE(rig.until([&] { return engine.seeks.size() == pass + 1; })) << "pass " << pass;
    rates.push_back(rig.model->rampRate());
    EXPECT_NEAR(engine.seeks[pass].first, expected[pass], 1e-9) << "pass " << pass;
    EXPECT_EQ(engine.seeks[pass].second, false) << "each pass pauses";
    rig.clock.advance(300ms);
  }
  EXPECT_EQ(rates, (std::vector<double>{2, 2, 2, 2, 4, 4, 4, 4, 8, 8}));
  rig.model->endRamp();
  EXPECT_EQ(rig.model->rampRate(), 0);
  EXPECT_EQ(engine.plays, 1);  // it was playing when the ramp began
  rig.settle();
  EXPECT_EQ(engine.seeks.size(), std::size(expected));
}

TEST(PlayerTransport, VolumeIsClampedStoredAndUnmutes) {
  const struct {
    float set;
    bool muted;
    float volume;
    bool mutedAfter;
  } cases[] = {{1.5F, false, 1.0F, false}, {-1, false, 0, false}, {0.3F, true, 0.3F, false}, {0, true, 0, true}};
  for (const auto& c : cases) {
    ModelRig rig;
    rig.open(memorySource());
    if (c.muted) rig.model->toggleMute();
    rig.model->setVolume(c.set);
    EXPECT_EQ(rig.model->volume(), c.volume) << c.set;
    EXPECT_EQ(rig.model->isMuted(), c.mutedAfter) << c.set;
    EXPECT_EQ(rig.engine().isMuted(), c.mutedAfter) << c.set;
    EXPECT_EQ(rig.defaults->doubleForKey("player.volume"), c.volume) << c.set;
    rig.makeModel();
    EXPECT_EQ(rig.model->volume(), c.volume) << "remembered: " << c.set;
  }
}

}  // namespace
}  // namespace tamsel::player
