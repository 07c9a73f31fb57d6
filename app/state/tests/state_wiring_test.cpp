// AppState over the facade of the in-process backend and a scripted coordinator: one managed
// dictation runs through its snapshots into the state, the pill and the usage statistics.
#include "app/state/tests/state_test_support.h"

namespace tamsel::app::testing {
namespace {

TEST(StateWiring, ADictationRunsThroughTheStateAndThePill) {
  DrivenMain driven;
  platform::testing::TempFolder folder("state-wiring");
  platform::ManualClock clock;
  platform::session::RecordingNotificationCenter notifications;
  const UsageStatsFile usage(folder.path() / "usage-stats.json", notifications, [] { return UsageStats::Date{}; });
  auto backend = std::make_shared<InProcessRuntimeBackend>(
      driven.main, [&usage](std::string_view text, double seconds) { usage.record(text, seconds); });
  auto coordinatorEvents = platform::async::AsyncStream<Event>::make();
  auto& sink = coordinatorEvents.continuation;
  auto pump = platform::async::spawn(driven.main.executor(), [&backend, events = std::move(coordinatorEvents.stream)]() mutable -> Async<void> {
    while (auto event = co_await events.next()) co_await backend->ingest(std::move(*event));
  });
  ScriptedCoordinator coordinator(driven.main);
  const Event start = started(1, "Mail");
  coordinator.managedStart = std::get<Event::SessionStarted>(start.value).start;
  coordinator.onEnd = [&sink](const Uuid& id) {
    sink.yield({Event::SessionFinalizing{id}});
    sink.yield(committed(1, "hello there"));
  };

  auto shared = platform::UserDefaults::openIn(folder.path(), "group", clock).value();
  auto standard = platform::UserDefaults::openIn(folder.path(), "standard", clock).value();
  SettingsNavigator navigator;
  RecordingPagesOpener pages;
  Lessons lessons({.standard = *standard, .main = driven.main.executor(), .clock = clock, .textLog = {}, .openMainWindow = {}});
  platform::session::RecordingUserNotifications userNotifications;
  ModelReadyNotification modelReady({.notifications = userNotifications, .main = driven.main.executor(), .textLog = {}, .openMainWindow = {}});
  RecordingDictationIndicator indicator;
  indicator.nameOf = [](const DictationSessionID& id) { return shortName(id.rawValue); };
  RecordingParkedOverlay overlay;
  auto facade = std::make_shared<RuntimeFacade>(backend, driven.main, notifications);
  auto state = AppState::make({.runtime = facade, .main = driven.main, .notifications = notifications, .clock = clock,
                               .standardDefaults = standard, .sharedDefaults = shared, .navigator = navigator,
                               .pages = pages, .lessons = lessons, .modelReadyNotification = modelReady,
                               .canary = false, .catalog = nullptr, .textLog = [](std::string_view) {},
                               .usageStats = &usage, .bundle = nullptr, .keychain = nullptr,
                               .indicator = &indicator, .parkedOverlay = &overlay,
                               .preferredLanguages = [] { return std::vector<std::string>{"en"}; }});
  facade->start();
  lessons.beginAfterSetup(*state);  // waits for the model
  sink.yield({Event::ModelReady{"pack-en"}});
  driven.run(backend->start(coordinator));
  ASSERT_TRUE(driven.main.runUntil([&] { return state->modelStatus() == ModelStatus::loaded(); }));
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);
  EXPECT_EQ(state->activePackID(), "pack-en");

  const auto session = driven.run(facade->startManagedDictation());
  ASSERT_TRUE(session) << session.error().description();
  EXPECT_TRUE(state->serviceIsDictating());
  EXPECT_EQ(state->imeSessionState(), AppState::IMESessionState::active);
  sink.yield(metrics(1, 40000, 0.5f));
  sink.yield(transcript(1, 1, "hello"));
  EXPECT_TRUE(driven.main.runUntil([&] { return state->serviceAudioLevel() == 0.5f; }));

  EXPECT_TRUE(driven.run(facade->finishManagedDictation(session->id)));
  ASSERT_TRUE(driven.main.runUntil([&] { return !state->serviceIsDictating() && state->usageStats().dictations == 1; }));
  EXPECT_EQ(state->hotkeyState(), AppState::HotkeyState::idle);
  EXPECT_EQ(indicator.calls.front(), "begin s1");
  EXPECT_EQ(indicator.calls.back(), "end s1 completed");
  EXPECT_EQ(std::ranges::count(indicator.calls, "begin s1"), 1);
  EXPECT_EQ(state->usageStats().words, 2);
  EXPECT_EQ(shared->stringForKey("transcription.selectedModel"), "qwen17b");  // written back at start-up
  EXPECT_EQ(shared->stringArrayForKey("languages.selected"), std::vector<std::string>{"English"});
  sink.finish();
}

}  // namespace
}  // namespace tamsel::app::testing
