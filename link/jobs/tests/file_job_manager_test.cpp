// The manager and its runner over a real store with the scripted engine: loading, feeding, commits,
// scheduling and the model's release for a pack swap.
#include <gmock/gmock.h>

#include "link/jobs/tests/job_rig.h"
#include "platform/base/file.h"

namespace tamsel::link {
namespace {

using protocol::JobState;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::JobRig;

std::string stateFile(const JobRig& rig, const FileJobRecord& record) {
  return platform::readFileText(rig.store.root() / record.id.description() / "state.json", platform::file_limits::table).value_or("<missing>");
}

std::vector<std::string> uninterruptedTexts(std::int64_t total) {
  JobRig rig;
  auto job = rig.seedDecoded(total);
  rig.start();
  EXPECT_GE(rig.waitFor(job.id.description() + " finished"), 0);
  return rig.windowTexts(job.id, rig.record(job.id).windowsCommitted);
}

TEST(FileJobManager, LoadingMapsUnfinishedRunsBackAndRewritesOnlyTheChangedStates) {
  JobRig rig;
  auto queued = rig.seedDecoded(32000, 1000);
  FileJobRecord running = rig.seedDecoded(32000, 2000);
  running.state = {JobState::Running{}};
  ASSERT_TRUE(rig.store.save(running, std::nullopt));
  FileJobRecord stream = testing::jobRecord({JobState::Running{}}, testing::streamSource(3, 32000), "local/T/app", 3000);
  FileJobRecord finished = testing::jobRecord({JobState::Finished{}}, testing::pathSource(), "local/T/app", 4000);
  finished.endedAt = JobDate::now();
  ASSERT_TRUE(rig.store.create(stream));
  ASSERT_TRUE(rig.store.create(finished));
  const std::string queuedBefore = stateFile(rig, queued), finishedBefore = stateFile(rig, finished);
  const std::string runningBefore = stateFile(rig, running), streamBefore = stateFile(rig, stream);

  rig.engine->holdRuns = true;  // the worker waits in the engine before it changes anything
  rig.start();
  ASSERT_TRUE(rig.engine->waitUntil([&] { return rig.engine->heldRuns.size() == 1; }));
  EXPECT_EQ(stateFile(rig, queued), queuedBefore);
  EXPECT_EQ(stateFile(rig, finished), finishedBefore);
  EXPECT_NE(stateFile(rig, running), runningBefore);
  EXPECT_NE(stateFile(rig, stream), streamBefore);
  std::map<std::string, std::string> states;
  for (const auto& r : rig.records()) states[r.request.clientJobKey] = stateText(r.state);
  EXPECT_EQ(states, (std::map<std::string, std::string>{{queued.request.clientJobKey, "queued"},
                                                        {running.request.clientJobKey, "queued"},
                                                        {stream.request.clientJobKey, "waitingForAudio"},
                                                        {finished.request.clientJobKey, "finished"}}));
  EXPECT_GE(rig.log->indexOf("JOBS loaded 4 from " + rig.store.root().string() +
                             ": [(key: \"finished\", value: 1), (key: \"queued\", value: 2), (key: \"waitingForAudio\", "
                             "value: 1)]"),
            0);
  rig.engine->releaseHeldRuns();
}

TEST(FileJobManager, FeedsAtMostOneSecondAndFinishesInTheSameHopAsTheLastAppend) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::uint32_t restoredWindows;  // the job was checkpointed there before the start
    std::vector<std::string> calls;
    std::uint32_t windows;
  };
  const std::vector<Case> cases = {
      {"exactly 3 s", 48000, 0, {"append 16000", "append 16000", "append 16000", "finish", "close"}, 3},
      {"2.5 s", 40000, 0, {"append 16000", "append 16000", "append 8000", "finish", "close"}, 3},
      {"restored at its end", 48000, 3, {"finish", "close"}, 3},
      {"restored midway", 48000, 1, {"append 16000", "append 16000", "finish", "close"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRig rig;
    FileJobRecord job = rig.seedDecoded(c.total);
    std::optional<std::vector<std::uint8_t>> checkpoint;
    for (std::uint32_t i = 0; i < c.restoredWindows; ++i) {
      protocol::WindowResult w;
      w.index = i;
      w.text = "restored";
      ASSERT_TRUE(rig.store.append(w, job.id));
    }
    if (c.restoredWindows > 0) {
      job.windowsCommitted = c.restoredWindows;
      job.audioResumeFromSample = c.restoredWindows * 16000;
      const std::string text = "window " + std::to_string(c.restoredWindows) + " sample " +
                               std::to_string(job.audioResumeFromSample);
      checkpoint.emplace(text.begin(), text.end());
      ASSERT_TRUE(rig.store.save(job, checkpoint));
    }
    rig.start();
    ASSERT_GE(rig.waitFor("JOBS " + job.id.description() + " finished after " + std::to_string(c.windows) + " windows"), 0);
    rig.stop();
    EXPECT_THAT(rig.engine->calls, ElementsAreArray(c.calls));
    const FileJobRecord done = rig.record(job.id);
    EXPECT_EQ(done.state, JobState{JobState::Finished{}});
    EXPECT_EQ(done.windowsTotalEstimate, c.windows);
    EXPECT_TRUE(done.endedAt);
    EXPECT_FALSE(std::filesystem::exists(rig.store.audioFile(job.id)));  // the decoded audio goes at the end
    auto windows = rig.store.windows(job.id, std::nullopt, 100);
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), c.windows);
    for (std::uint32_t i = 0; i < c.windows; ++i) EXPECT_EQ((*windows)[i].index, i);
  }
}

TEST(FileJobManager, AWindowOutOfOrderFailsTheJobAndWritesNothing) {
  JobRig rig;
  rig.engine->repeatWindow = 1;
  auto job = rig.seedDecoded(64000);
  rig.start();
  ASSERT_GE(rig.waitFor("JOBS " + job.id.description() + " failed at window 2: the engine committed window 1, expected 2"), 0);
  const FileJobRecord failed = rig.record(job.id);
  EXPECT_EQ(failed.state, (JobState{JobState::Failed{"the engine committed window 1, expected 2"}}));
  EXPECT_EQ(failed.windowsCommitted, 2u);
  rig.stop();
  // The reloaded store agrees: two lines, and the checkpoint of window 1.
  auto loaded = rig.store.loadAll([](std::string_view) {});
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(std::string(loaded[0].checkpoint->begin(), loaded[0].checkpoint->end()), "window 2 sample 32000");
  EXPECT_EQ(rig.windowTexts(job.id, 100).size(), 2u);
}

TEST(FileJobManager, EngineFailuresFailTheJobWithTheirText) {
  struct Case {
    const char* name;
    bool refuseRuns;
    std::optional<std::int64_t> failAtWindow;
    std::string text;
    std::uint32_t committed;
  };
  for (const auto& c : {Case{"no run", true, std::nullopt, "The engine could not start: no model loaded", 0},
                        Case{"a feed", false, 1, "the decoder fell over", 1}}) {
    SCOPED_TRACE(c.name);
    JobRig rig;
    rig.engine->refuseRuns = c.refuseRuns;
    rig.engine->failAtWindow = c.failAtWindow;
    auto job = rig.seedDecoded(48000);
    rig.start();
    ASSERT_GE(rig.waitFor("failed at window " + std::to_string(c.committed) + ": " + c.text), 0);
    EXPECT_EQ(rig.record(job.id).state, (JobState{JobState::Failed{c.text}}));
  }
}

TEST(FileJobManager, TheOlderJobRunsToItsEndFirst) {
  JobRig rig;
  auto newer = rig.seedDecoded(32000, 5000);
  auto older = rig.seedDecoded(32000, 4000);
  rig.start();
  const long newerDone = rig.waitFor(newer.id.description() + " finished");
  ASSERT_GE(newerDone, 0);
  const long olderDone = rig.log->indexOf(older.id.description() + " finished");
  const long newerStart = rig.log->indexOf(newer.id.description() + " run from window 0");
  ASSERT_GE(olderDone, 0);
  EXPECT_LT(olderDone, newerStart);
}

TEST(FileJobManager, AModelReleaseClosesRunsAndTheJobGoesOnFromItsCheckpoint) {
  const auto expected = uninterruptedTexts(48000);
  ASSERT_EQ(expected.size(), 3u);

  JobRig rig;
  rig.engine->holdFeeds = true;
  auto job = rig.seedDecoded(48000);
  rig.start();
  ASSERT_TRUE(rig.engine->waitUntil([&] { return rig.engine->feedsWaiting == 1; }));
  auto release = platform::async::detached(rig.manager->releaseModel());
  for (int i = 0; i < 1'000'000 && !rig.engine->feedToldToStop(); ++i) std::this_thread::yield();
  rig.engine->openFeeds();  // the feed in flight ends; its window is committed, then the run closes
  release.wait();
  EXPECT_GE(rig.log->indexOf("JOBS model released for a swap: 1 run(s) closed"), 0);
  EXPECT_EQ(rig.engine->releases, 1);
  const std::uint32_t committed = rig.record(job.id).windowsCommitted;
  EXPECT_EQ(committed, 1u);
  EXPECT_EQ(rig.record(job.id).state, JobState{JobState::Running{}});  // states stay through a swap

  testing::await(rig.manager->resumeModel());
  ASSERT_GE(rig.waitFor(job.id.description() + " finished after 3 windows"), 0);
  EXPECT_GE(rig.log->indexOf(job.id.description() + " run from window " + std::to_string(committed) + ", sample " +
                             std::to_string(committed * 16000)),
            0);
  EXPECT_EQ(rig.engine->runsMade, 2);
  EXPECT_EQ(rig.windowTexts(job.id, 3), expected);
}

TEST(FileJobManager, APreemptedFeedShowsAsPreemptedUntilItEnds) {
  JobRig rig;
  rig.engine->holdFeeds = true;
  rig.engine->preemptInFeed = true;
  auto job = rig.seedDecoded(16000);
  rig.start();
  ASSERT_TRUE(rig.engine->waitUntil([&] { return rig.engine->feedsWaiting == 1; }));
  JobState state;
  for (int i = 0; i < 20000 && (state = rig.record(job.id).state) != JobState{JobState::Preempted{}}; ++i) {
    std::this_thread::yield();  // the watcher applies the flag on the manager's executor
  }
  EXPECT_EQ(state, JobState{JobState::Preempted{}});
  rig.engine->openFeeds();
  ASSERT_GE(rig.waitFor(job.id.description() + " finished after 1 windows"), 0);
}

TEST(FileJobManager, ReleasingWithoutRunsStillReleasesTheEngine) {
  JobRig rig;
  rig.start();
  testing::await(rig.manager->resumeModel());  // no release before it: nothing
  testing::await(rig.manager->releaseModel());
  EXPECT_GE(rig.log->indexOf("JOBS model released for a swap: 0 run(s) closed"), 0);
  EXPECT_EQ(rig.engine->releases, 1);
}

TEST(FileJobManager, EstimatesWindows) {
  testing::ScriptedJobEngine engine(320000);
  struct Case {
    std::optional<std::int64_t> total;
    std::uint32_t committed;
    std::int64_t resumeFrom;
    bool completes;
    std::optional<std::uint32_t> estimate;
  };
  // The typical advance is the window here (320000): 60 s fresh is 1 + ceil(640000 / 320000).
  for (const auto& c : {Case{960000, 0, 0, false, 3}, Case{std::nullopt, 2, 100, false, std::nullopt},
                        Case{960000, 4, 900000, true, 4}, Case{100000, 0, 0, false, 1}, Case{960000, 2, 400000, false, 5},
                        Case{960000, 5, 960000, false, 6}}) {
    EXPECT_EQ(engine.estimateWindows(c.total, c.committed, c.resumeFrom, c.completes), c.estimate)
        << c.committed << " committed, from " << c.resumeFrom;
  }
}

}  // namespace
}  // namespace tamsel::link
