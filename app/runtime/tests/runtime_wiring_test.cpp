// The runtime core wired as the runtime singleton wires it: a coordinator whose events are pumped
// into the backend in order, the backend, the facade over it and the usage statistics file, with a
// managed dictation driven from start to committed.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/reports/usage_stats.h"
#include "app/runtime/runtime_facade.h"
#include "app/runtime/tests/runtime_test_support.h"
#include "platform/base/file.h"
#include "platform/session/notification_center.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::testing {
namespace {

TEST(RuntimeWiring, AManagedDictationRunsFromStartToCommitted) {
  DrivenMain driven;
  platform::testing::TempFolder folder("runtime-wiring");
  platform::session::RecordingNotificationCenter notifications;
  const UsageStatsFile usage(folder.path() / "Tamsel" / "usage-stats.json", notifications,
                             [] { return std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + std::chrono::hours(9); });
  auto backend = std::make_shared<InProcessRuntimeBackend>(
      driven.main, [&usage](std::string_view text, double seconds) { usage.record(text, seconds); });

  // The coordinator's event sink and the pump that awaits each event in the backend, in order.
  auto coordinatorEvents = platform::async::AsyncStream<Event>::make();
  auto& sink = coordinatorEvents.continuation;
  auto pump = platform::async::spawn(driven.main.executor(), [&backend, events = std::move(coordinatorEvents.stream)]() mutable -> Async<void> {
    while (auto event = co_await events.next()) {
      auto ingesting = backend->ingest(std::move(*event));
      co_await ingesting;
    }
  });

  ScriptedCoordinator coordinator(driven.main);
  const Event start = started(1, "Mail");
  coordinator.managedStart = std::get<Event::SessionStarted>(start.value).start;
  coordinator.onEnd = [&sink](const Uuid& id) {
    sink.yield({Event::SessionFinalizing{id}});
    sink.yield(committed(1, "hello from the report window"));
  };

  bool usageAnnounced = false;
  notifications.addObserver(std::string(UsageStats::changed), platform::session::deliverOn(driven.queue),
                            [&](const platform::session::Notification&) { usageAnnounced = true; });
  auto facade = std::make_shared<RuntimeFacade>(backend, driven.main, notifications);
  int projections = 0;
  facade->onProjectionChange = [&](RuntimeFacade&) { ++projections; };
  facade->start();
  sink.yield({Event::ModelReady{"pack-en"}});
  driven.run(backend->start(coordinator));
  ASSERT_TRUE(driven.main.runUntil([&] {
    return facade->snapshot() && facade->snapshot()->lifecycle == RuntimeLifecycle::available() &&
           facade->snapshot()->model == RuntimeModelState::ready("pack-en");
  }));

  const auto session = driven.run(facade->startManagedDictation());
  ASSERT_TRUE(session) << session.error().description();
  EXPECT_EQ(session->state, DictationSessionState::listening());
  EXPECT_EQ(facade->snapshot()->sessions.back().id, sid(1));
  // What the coordinator reports while the user speaks, its own start included (changes nothing).
  sink.yield(start);
  sink.yield(metrics(1, 40000, 0.5f));
  sink.yield(transcript(1, 1, "hello from"));
  sink.yield(transcript(1, 2, "hello from the report"));

  const auto finished = driven.run(facade->finishManagedDictation(session->id));
  EXPECT_TRUE(finished) << finished.error().description();
  ASSERT_TRUE(driven.main.runUntil([&] {
    return facade->snapshot()->sessions.back().state == DictationSessionState::committed();
  }));

  const DictationSession& done = facade->snapshot()->sessions.back();
  EXPECT_EQ(done.latestTranscript, (TranscriptRevision{3, "hello from the report window", true}));
  EXPECT_EQ(done.target, (DictationTarget{42, "org.example.Mail", "Mail"}));
  EXPECT_EQ(done.audioLevel, 0.5f);
  EXPECT_EQ(facade->snapshot()->activePackID, "pack-en");
  EXPECT_EQ(coordinator.calls, (std::vector<std::string>{"startManagedDictation", "hotkeyState", "beginFinalizing s1",
                                                         "scheduleEnd s1 commit", "end done s1"}));

  // Every snapshot change was announced; the statistics counted the dictation once (the backend
  // records it right after announcing the commit, so it may land a moment later).
  ASSERT_TRUE(driven.main.runUntil([&] { return usageAnnounced; }));
  const auto names = notifications.postedNames();
  EXPECT_EQ(std::ranges::count(names, std::string(RuntimeFacade::stateChangedNotification)), projections);
  EXPECT_GE(projections, 8);  // attach, lifecycle, model, pack, start, level, two transcripts, ...
  EXPECT_EQ(std::ranges::count(names, std::string(UsageStats::changed)), 1);
  const auto stored = UsageStats::decode(platform::readFileText(usage.path(), platform::file_limits::table).value());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->dictations, 1);
  EXPECT_EQ(stored->words, 5);
  EXPECT_DOUBLE_EQ(stored->talkingSeconds, 2.5);

  sink.finish();
  ASSERT_TRUE(driven.main.runUntil([&] { return pump.isFinished(); }));
  facade.reset();  // its reading is cancelled and ends on the main queue
  driven.settle();
}

}  // namespace
}  // namespace tamsel::app::testing
