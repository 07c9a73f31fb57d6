// The player model's open, install, close and teardown over a scripted engine: the generation
// rules (an overtaken open, a close during prepare, a replaced engine's callbacks), the watch
// accounting as a table of ticks, the checkpoint hook, and the extras' life with the source.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/async/task.h"
#include "player/model/tests/model_rig.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using testing::ModelRig;
using Kind = PlaybackEngineState::Kind;

std::shared_ptr<ByteSource> memorySource(const std::string& name) {
  return std::make_shared<DataByteSource>(name, std::vector<std::byte>(16));
}

// Starts an open as its own main-actor task (so that a test can hold its prepare).
platform::async::Task<void> startOpen(ModelRig& rig, std::shared_ptr<ByteSource> source, std::string title) {
  auto task = platform::async::spawn(rig.actor.executor(), [&rig, source, title]() -> Async<void> {
    co_await rig.model->open(source, title, std::nullopt, 0, true);
  });
  rig.queue.runPending();
  return task;
}

TEST(PlayerModel, StartsEmptyWithTheRememberedVolume) {
  ModelRig rig;
  EXPECT_EQ(rig.model->state().kind, Kind::buffering);
  EXPECT_EQ(rig.model->time(), 0);
  EXPECT_EQ(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->volume(), 1.0F);
  ASSERT_TRUE(rig.defaults->set(0.25, "player.volume"));
  rig.makeModel();
  EXPECT_EQ(rig.model->volume(), 0.25F);
}

TEST(PlayerModel, InstallAppliesSettingsAndStartsTheCounters) {
  ModelRig rig;
  rig.model->setFilled(true);
  rig.model->toggleMute();
  rig.engines.streams = testing::twoTrackStreams();
  rig.open(memorySource("a"), 5, true);
  ASSERT_NE(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->openError(), std::nullopt);
  EXPECT_EQ(rig.model->title(), "Title");
  auto& engine = rig.engine();
  EXPECT_EQ(engine.started, std::make_pair(5.0, true));
  EXPECT_TRUE(engine.isMuted());
  EXPECT_EQ(engine.fills, true);
  EXPECT_EQ(engine.speed, std::nullopt);  // speed 1 is not applied
  EXPECT_TRUE(engine.observed());
  EXPECT_EQ(rig.model->time(), 5);
  EXPECT_EQ(rig.model->openPosition(), 5);
  EXPECT_EQ(rig.model->maxWatched(), 5);
  EXPECT_EQ(rig.model->watchedSeconds(), 0);
  ASSERT_EQ(rig.thumbnailsMade.size(), 1U);
  ASSERT_TRUE(rig.thumbnailsMade[0]->prefetched);
  EXPECT_EQ(rig.thumbnailsMade[0]->prefetched->first, 10);
  engine.now = 7.5;
  EXPECT_EQ(rig.thumbnailsMade[0]->prefetched->second(), 7.5);  // reads the engine's playhead
}

TEST(PlayerModel, TheLaterOfTwoOpensWinsAndTheFirstsFailureIsNotShown) {
  ModelRig rig;
  rig.engines.hold = true;
  auto first = startOpen(rig, memorySource("a"), "A");
  auto second = startOpen(rig, memorySource("b"), "B");
  EXPECT_EQ(rig.model->title(), "B");
  rig.engines.failPrepare = "cannot open A";
  rig.engines.answer();
  ASSERT_TRUE(rig.until([&] { return first.isFinished(); }));
  EXPECT_EQ(rig.model->openError(), std::nullopt);
  EXPECT_EQ(rig.model->engine(), nullptr);
  rig.engines.failPrepare.reset();
  rig.engines.answer();
  ASSERT_TRUE(rig.until([&] { return second.isFinished(); }));
  ASSERT_NE(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->engine()->source()->name(), "b");
  EXPECT_EQ(rig.model->openError(), std::nullopt);
}

TEST(PlayerModel, AnOpenOvertakenByCloseLeavesNothing) {
  ModelRig rig;
  rig.engines.hold = true;
  auto opening = startOpen(rig, memorySource("a"), "A");
  rig.model->close();
  rig.engines.answer();
  ASSERT_TRUE(rig.until([&] { return opening.isFinished(); }));
  EXPECT_EQ(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->openError(), std::nullopt);
  EXPECT_EQ(rig.engines.made.size(), 1U);  // made, then dropped unused
  EXPECT_FALSE(rig.engines.made[0]->started);
}

TEST(PlayerModel, AFailedOpenKeepsThePreviousEngine) {
  ModelRig rig;
  rig.open(memorySource("a"));
  const auto playing = rig.model->engine();
  rig.engines.failPrepare = "Invalid data found when processing input";
  rig.open(memorySource("b"));
  EXPECT_EQ(rig.model->openError(), "Invalid data found when processing input");
  EXPECT_EQ(rig.model->engine(), playing);
  EXPECT_FALSE(rig.engine().stopped);
}

TEST(PlayerModel, ReopeningTheSameSourceKeepsHooksAndTheUsersPause) {
  ModelRig rig;
  const auto source = memorySource("a");
  rig.open(source);
  rig.model->setReopenSource([](double) -> Async<std::expected<std::shared_ptr<ByteSource>, std::string>> {
    co_return std::unexpected(std::string("unused"));
  });
  rig.model->togglePlay();  // the user pauses
  ASSERT_TRUE(rig.model->playbackInterruption().routeLost);
  rig.open(source, 3, true);
  EXPECT_TRUE(rig.model->reopenSource());
  EXPECT_TRUE(rig.model->playbackInterruption().routeLost);
  EXPECT_EQ(rig.engine().started, std::make_pair(3.0, false));  // the pause survives
  rig.open(memorySource("b"), 0, true);
  EXPECT_FALSE(rig.model->reopenSource());
  EXPECT_FALSE(rig.model->playbackInterruption().routeLost);
  EXPECT_EQ(rig.engine().started, std::make_pair(0.0, true));
}

TEST(PlayerModel, AReplacedEnginesCallbacksChangeNothing) {
  ModelRig rig;
  rig.open(memorySource("a"));
  auto& old = rig.engine();
  rig.open(memorySource("b"));
  auto& current = rig.engine();
  EXPECT_TRUE(old.stopped);
  old.report(PlaybackEngineState{Kind::playing});
  old.reportTime(4);
  rig.queue.runPending();
  EXPECT_EQ(rig.model->state().kind, Kind::buffering);
  EXPECT_EQ(rig.model->time(), 0);
  current.report(PlaybackEngineState{Kind::ended});
  rig.queue.runPending();
  EXPECT_EQ(rig.model->state().kind, Kind::ended);
  EXPECT_TRUE(rig.model->reachedEnd());
  current.report(PlaybackEngineState::failed("decoder gone"));
  rig.queue.runPending();
  EXPECT_EQ(rig.model->state(), PlaybackEngineState::failed("decoder gone"));
}

TEST(PlayerModel, WatchAccountingFollowsTheTicks) {
  struct Checkpoint {
    double time;
    std::optional<double> duration;
    bool reachedEnd;
    double watched;
    bool final;
  };
  std::vector<Checkpoint> checkpoints;  // outlives the rig, whose close makes the final one
  ModelRig rig;
  rig.open(memorySource("a"), 10, true);
  auto& engine = rig.engine();
  rig.model->setOnPlaybackCheckpoint([&](double time, std::optional<double> duration, bool end, double watched,
                                          bool final) { checkpoints.push_back({time, duration, end, watched, final}); });
  struct Step {
    const char* what;
    std::optional<Kind> state;   // reported before the tick
    std::optional<double> seek;  // sought before the tick
    double tick;
    double watched;
    double maxWatched;
  };
  const Step steps[] = {
      {"the first tick after install", Kind::playing, {}, 10.1, 0, 10},
      {"a 0.1 s step", {}, {}, 10.2, 0.1, 10.2},
      {"at rate 2: 0.2 s of media", {}, {}, 10.4, 0.3, 10.4},
      {"1.9 s counts", {}, {}, 12.3, 2.2, 12.3},
      {"a 2 s jump does not", {}, {}, 14.3, 2.2, 12.3},
      {"backwards does not", {}, {}, 13.0, 2.2, 12.3},
      {"while paused nothing counts", Kind::paused, {}, 13.1, 2.2, 12.3},
      {"buffering neither", Kind::buffering, {}, 13.2, 2.2, 12.3},
      {"playing again", Kind::playing, {}, 13.3, 2.3, 13.3},
      {"the first tick after a seek", {}, 20.0, 20.05, 2.3, 13.3},
      {"then it counts, raising the furthest", {}, {}, 20.15, 2.4, 20.15},
  };
  for (const Step& step : steps) {
    if (step.state) engine.report(PlaybackEngineState{*step.state});
    if (step.seek) rig.model->seek(*step.seek, std::nullopt);
    engine.reportTime(step.tick);
    rig.queue.runPending();
    EXPECT_EQ(rig.model->time(), step.tick) << step.what;
    EXPECT_NEAR(rig.model->watchedSeconds(), step.watched, 1e-9) << step.what;
    EXPECT_NEAR(rig.model->maxWatched(), step.maxWatched, 1e-9) << step.what;
    ASSERT_FALSE(checkpoints.empty());
    const Checkpoint& last = checkpoints.back();
    EXPECT_EQ(last.time, step.tick) << step.what;
    EXPECT_EQ(last.duration, 10.0) << step.what;
    EXPECT_FALSE(last.reachedEnd) << step.what;
    EXPECT_NEAR(last.watched, step.watched, 1e-9) << step.what;
    EXPECT_FALSE(last.final) << step.what;
  }
  EXPECT_EQ(checkpoints.size(), std::size(steps));
}

TEST(PlayerModel, CloseMakesOneFinalCheckpointWhileTheTitleIsStillThere) {
  std::vector<std::pair<std::optional<double>, bool>> calls;
  ModelRig rig;
  rig.model->flushPlaybackCheckpoint();  // no hook: nothing
  rig.model->setOnPlaybackCheckpoint(
      [&](double, std::optional<double> duration, bool, double, bool final) { calls.emplace_back(duration, final); });
  rig.model->flushPlaybackCheckpoint();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0], std::make_pair(std::optional<double>{}, true));  // no engine, no duration
  rig.open(memorySource("a"));
  rig.engine().reportTime(1);
  rig.queue.runPending();
  rig.model->close();
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[2], std::make_pair(std::optional<double>(10.0), true));
  EXPECT_FALSE(rig.model->onPlaybackCheckpoint());
  EXPECT_EQ(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->state().kind, Kind::buffering);
  EXPECT_EQ(rig.model->title(), "Title");  // close leaves the title and counters readable
}

TEST(PlayerModel, ChapterIndexWalksFromTheLastChapter) {
  ModelRig rig;
  rig.engines.streams = testing::twoTrackStreams();
  rig.open(memorySource("a"));
  EXPECT_EQ(rig.model->chapterIndex(3), std::nullopt);  // no chapters
  rig.model->adoptServerExtras({{0, "a"}, {300, "b"}, {600, "c"}}, nullptr);
  const std::pair<double, std::optional<std::size_t>> cases[] = {
      {299.9995, 1}, {299.998, 0}, {10'000, 2}, {0, 0}};
  for (const auto& [at, index] : cases) EXPECT_EQ(rig.model->chapterIndex(at), index) << at;
  rig.model->close();
  rig.open(memorySource("b"));
  rig.model->adoptServerExtras({{5, "late"}, {50, "later"}}, nullptr);
  EXPECT_EQ(rig.model->chapterIndex(2), std::nullopt);
}

// A model that goes without close() still stops its thumbnail source, whose worker would otherwise
// keep itself alive.
TEST(PlayerModel, AModelThatGoesStopsItsThumbnails) {
  ModelRig rig;
  rig.open(memorySource("a"));
  ASSERT_EQ(rig.thumbnailsMade.size(), 1U);
  rig.settle();
  rig.model.reset();
  EXPECT_EQ(rig.thumbnailsMade[0]->stops, 1);
}

TEST(PlayerModel, ExtrasBelongToTheSource) {
  ModelRig rig;
  auto trickplay = std::make_shared<testing::RecordingThumbnails>();
  rig.model->adoptServerExtras({}, trickplay);  // no engine: stopped and dropped
  EXPECT_EQ(trickplay->stops, 1);
  EXPECT_EQ(rig.model->thumbnails(), nullptr);

  const auto source = memorySource("a");
  rig.open(source);
  ASSERT_EQ(rig.thumbnailsMade.size(), 1U);
  rig.model->adoptServerExtras({{0, "one"}}, nullptr);
  EXPECT_TRUE(rig.model->chapters().empty());  // a single server chapter says nothing
  trickplay = std::make_shared<testing::RecordingThumbnails>();
  rig.model->adoptServerExtras({{0, "one"}, {60, "two"}}, trickplay);
  EXPECT_EQ(rig.model->chapters().size(), 2U);
  EXPECT_EQ(rig.thumbnailsMade[0]->stops, 1);  // local thumbnails replaced
  EXPECT_EQ(rig.model->thumbnails(), trickplay);
  rig.model->setSegments({{MediaSegment::Kind::intro, 0, 30}});

  rig.engine().now = 4.2;
  rig.engine().pause();
  rig.run([&]() -> Async<void> { co_await rig.model->selectAudio(2); });  // same source again
  EXPECT_EQ(rig.engine().audioStream(), 2);
  EXPECT_EQ(rig.engine().started, std::make_pair(4.2, false));  // where and as the old one was
  EXPECT_EQ(rig.model->thumbnails(), trickplay);
  EXPECT_EQ(rig.model->chapters().size(), 2U);
  EXPECT_EQ(rig.model->segments().size(), 1U);

  rig.engines.streams = {StreamInfo{.index = 0, .kind = StreamInfo::Kind::audio, .codec = "aac"}};
  rig.open(memorySource("b"));  // another source, without video: no local thumbnails
  EXPECT_EQ(trickplay->stops, 1);
  EXPECT_EQ(rig.model->thumbnails(), nullptr);
  EXPECT_TRUE(rig.model->chapters().empty());
  EXPECT_TRUE(rig.model->segments().empty());
}

TEST(PlayerModel, EpisodeActionsQualitiesAndSilentEqualStores) {
  std::vector<PlayerModelField> told;  // outlives the rig, whose close still tells
  ModelRig rig;
  rig.model->changes().observe([&](PlayerModelField field) { told.push_back(field); });
  rig.model->setEpisodeNav(nullptr, [] {});
  EXPECT_FALSE(rig.model->hasPreviousEpisode());
  EXPECT_TRUE(rig.model->hasNextEpisode());
  const std::vector<Quality> menu = Quality::choices(8'000'000);
  rig.model->setQualities(menu, menu[0]);
  EXPECT_EQ(std::ranges::count(told, PlayerModelField::qualities), 1);
  told.clear();
  rig.model->setQualities(menu, menu[0]);
  rig.model->setEpisodeNav(nullptr, [] {});
  EXPECT_TRUE(told.empty());
  rig.model->setUpNext(UpNext{"Next", "S1E2", std::nullopt, [] {}});
  EXPECT_EQ(told, std::vector<PlayerModelField>{PlayerModelField::upNext});  // no equality: always told
}

}  // namespace
}  // namespace tamsel::player
